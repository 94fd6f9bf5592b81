// Names and text resolution of the view model.
#include <cmath>
#include <cstdio>

#include "Platform/WidgetKit/DynamicIsland.h"
#include "Platform/WidgetKit/Renderer.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

namespace {

// Out-of-range components are clamped before scaling, so each channel fills exactly two hex
// digits. Rounding is to nearest: 0.11 gives 28.05, hence 28 (1C).
int byte(double component) {
  const double clamped = component < 0 ? 0 : (component > 1 ? 1 : component);
  return static_cast<int>(std::lround(clamped * 255.0));
}

// Merges the lambdas into one callable, from which std::visit picks by the modifier's type. With
// no catch-all lambda, a new Modifier alternative stops name() compiling until it has one.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Opacity is appended only below 1: components 0.11, 0.11, 0.12 give "#1C1C1F", and with opacity
// 0.35 "#1C1C1F59". The longer form and its terminating null fill the ten bytes exactly.
std::string Color::hex() const {
  char buffer[10];
  if (opacity_ >= 1.0) {
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", byte(red_), byte(green_), byte(blue_));
  } else {
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", byte(red_), byte(green_), byte(blue_),
                  byte(opacity_));
  }
  return buffer;
}

const char* name(Font::TextStyle style) {
  switch (style) {
    case Font::TextStyle::body:
      return "body";
    case Font::TextStyle::headline:
      return "headline";
    case Font::TextStyle::caption:
      return "caption";
    case Font::TextStyle::caption2:
      return "caption2";
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // when a new style is not handled.
  return "body";
}

const char* name(Font::Weight weight) {
  switch (weight) {
    case Font::Weight::regular:
      return "regular";
    case Font::Weight::medium:
      return "medium";
    case Font::Weight::semibold:
      return "semibold";
    case Font::Weight::bold:
      return "bold";
  }
  return "regular";
}

const char* name(const Modifier& modifier) {
  return std::visit(
      Overloaded{
          [](const FontModifier&) { return "font"; },
          [](const ForegroundStyleModifier&) { return "foregroundStyle"; },
          [](const LineLimitModifier&) { return "lineLimit"; },
          [](const PrivacySensitiveModifier&) { return "privacySensitive"; },
          [](const TintModifier&) { return "tint"; },
          [](const AccessibilityLabelModifier&) { return "accessibilityLabel"; },
          [](const PaddingModifier&) { return "padding"; },
          [](const FrameModifier&) { return "frame"; },
          [](const ActivityBackgroundTintModifier&) { return "activityBackgroundTint"; },
          [](const ActivitySystemActionForegroundColorModifier&) {
            return "activitySystemActionForegroundColor";
          },
      },
      modifier);
}

const char* name(DynamicIslandExpandedRegionPosition position) {
  switch (position) {
    case DynamicIslandExpandedRegionPosition::leading:
      return "leading";
    case DynamicIslandExpandedRegionPosition::trailing:
      return "trailing";
    case DynamicIslandExpandedRegionPosition::center:
      return "center";
    case DynamicIslandExpandedRegionPosition::bottom:
      return "bottom";
  }
  return "leading";
}

const char* name(IslandPresentation presentation) {
  switch (presentation) {
    case IslandPresentation::expanded:
      return "expanded";
    case IslandPresentation::compact:
      return "compact";
    case IslandPresentation::minimal:
      return "minimal";
  }
  return "expanded";
}

// A key absent from the table serves as its own format, so untranslated text still appears.
// Arguments fill each %@ in order: "%@ of %@" with "2" and "5" gives "2 of 5". Only the format is
// scanned, so a percent sign inside an argument stays literal.
String StringsTable::resolve(const LocalizedStringKey& key) const {
  const auto entry = entries_.find(key.key());
  const std::string& format = entry == entries_.end() ? key.key() : entry->second;
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone % at the end, or one before any other character, falls through and is copied
    // unchanged.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        // With too few arguments the placeholder disappears; surplus arguments are ignored.
        if (next < key.arguments().size()) out += key.arguments()[next].utf8();
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return String(out);
}

// Verbatim text skips the table, so its percent signs are not interpreted.
String Text::resolved(const StringsTable& table) const {
  return isLocalized() ? table.resolve(key()) : verbatim();
}

}  // namespace mox
