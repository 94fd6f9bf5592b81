/*
 * Turns the widget model into Boost.JSON values by walking it from the top down. The public
 * overloads for presentations and islands hand each view to the private recursive one, which
 * starts from a default Environment, folds in the view's own modifiers and passes the result to
 * the children of a stack, so each node can report its effective style. The strings table travels
 * along unchanged to resolve localizable texts. The functions keep no state between calls and only
 * read the model.
 */
#include "Platform/WidgetKit/Inspection.h"

#include <boost/json/array.hpp>
#include <cmath>
#include <cstdint>

#include "Platform/WidgetKit/Environment.h"

namespace mox {

namespace json = boost::json;

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one matching the type a
// variant holds. There is no catch-all lambda in the visits below, so a new modifier or element
// type fails to compile until it is handled here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* name(HorizontalAlignment alignment) {
  switch (alignment) {
    case HorizontalAlignment::leading:
      return "leading";
    case HorizontalAlignment::center:
      return "center";
    case HorizontalAlignment::trailing:
      return "trailing";
  }
  // Reached only by a value outside the enumerators. With no default case above, the compiler can
  // warn when a new enumerator is not named.
  return "center";
}

const char* name(Alignment alignment) {
  switch (alignment) {
    case Alignment::leading:
      return "leading";
    case Alignment::center:
      return "center";
    case Alignment::trailing:
      return "trailing";
  }
  return "center";
}

// JSON has no infinity or NaN, so these become strings; an unbounded frame width, for example, is
// written as "infinity". The 9.0e15 bound stays below 2^53, where a double still holds every whole
// number exactly, so the cast loses nothing: 8.0 gives 8, while 0.5 stays a double.
json::value number(double value) {
  if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
  if (std::isnan(value)) return "nan";
  // Whole numbers read better as integers ("spacing": 8, not 8E0).
  if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return static_cast<int64_t>(value);
  }
  return value;
}

json::object inspect(const Font& font) {
  json::object out;
  out["style"] = name(font.textStyle());
  // The key is left out when no weight was asked for. A plain headline therefore shows none here,
  // although layout draws it semibold.
  if (font.explicitWeight()) out["weight"] = name(*font.explicitWeight());
  return out;
}

// A localized text lists its key and raw arguments, any other its verbatim string. Both also carry
// the resolved content, so a missing translation can be told from a wrong key.
json::object inspect(const Text& text, const StringsTable& strings) {
  json::object out;
  if (text.isLocalized()) {
    out["key"] = text.key().key();
    json::array arguments;
    for (const String& argument : text.key().arguments()) arguments.emplace_back(argument.utf8());
    out["arguments"] = std::move(arguments);
  } else {
    out["verbatim"] = text.verbatim().utf8();
  }
  out["content"] = text.resolved(strings).utf8();
  return out;
}

json::object inspect(const Modifier& modifier, const StringsTable& strings) {
  json::object out;
  out["modifier"] = name(modifier);
  std::visit(
      Overloaded{
          [&](const FontModifier& m) { out["font"] = inspect(m.font); },
          [&](const ForegroundStyleModifier& m) { out["color"] = inspect(m.color); },
          [&](const LineLimitModifier& m) {
            // No limit is written as null rather than dropped, which keeps it distinct from a
            // number. Both branches are wrapped because the conditional needs one common type.
            out["lines"] = m.lines ? json::value(*m.lines) : json::value(nullptr);
          },
          [&](const PrivacySensitiveModifier& m) { out["sensitive"] = m.sensitive; },
          [&](const TintModifier& m) { out["color"] = inspect(m.color); },
          [&](const AccessibilityLabelModifier& m) { out["label"] = inspect(m.label, strings); },
          [&](const PaddingModifier& m) { out["length"] = number(m.length); },
          [&](const FrameModifier& m) {
            out["maxWidth"] = m.maxWidth ? number(*m.maxWidth) : json::value(nullptr);
            out["alignment"] = name(m.alignment);
          },
          [&](const ActivityBackgroundTintModifier& m) { out["color"] = inspect(m.color); },
          [&](const ActivitySystemActionForegroundColorModifier& m) {
            out["color"] = inspect(m.color);
          },
      },
      modifier);
  return out;
}

// Writes the inherited values in force at a node. The tint key appears only when withTint is set,
// which just progress views do; there, null means that no tint was set and layout falls back to
// its own accent colour.
json::object style(const Environment& environment, bool withTint) {
  json::object out;
  out["font"] = inspect(environment.font);
  out["foreground"] = inspect(environment.foreground);
  out["lineLimit"] = environment.lineLimit ? json::value(*environment.lineLimit) : nullptr;
  if (withTint) {
    out["tint"] = environment.tint ? json::value(inspect(*environment.tint)) : nullptr;
  }
  out["privacySensitive"] = environment.privacySensitive;
  return out;
}

json::value inspect(const View& view, const Environment& parent, const StringsTable& strings,
                    bool asChild) {
  // Only a bare empty child collapses to null. One that carries modifiers stays an object so that
  // they are still listed, and an empty root gives an object with the element "Empty".
  if (asChild && view.isEmpty() && view.modifiers().empty()) return nullptr;
  // This must come before the visit: the style output and the recursion into children both read
  // the merged environment, not the parent's.
  const Environment environment = parent.applying(view);
  json::object out;
  std::visit(Overloaded{
                 [&](const EmptyView&) { out["element"] = "Empty"; },
                 [&](const VStack& stack) {
                   out["element"] = "VStack";
                   out["alignment"] = name(stack.alignment);
                   out["spacing"] = number(stack.spacing);
                   json::array children;
                   for (const View& child : stack.children) {
                     children.push_back(inspect(child, environment, strings, true));
                   }
                   out["children"] = std::move(children);
                 },
                 [&](const Label& label) {
                   out["element"] = "Label";
                   out["content"] = label.title.resolved(strings).utf8();
                   out["title"] = inspect(label.title, strings);
                   out["systemImage"] = label.systemImage.utf8();
                   out["style"] = style(environment, false);
                 },
                 [&](const Text& text) {
                   out["element"] = "Text";
                   out["content"] = text.resolved(strings).utf8();
                   out["text"] = inspect(text, strings);
                   out["style"] = style(environment, false);
                 },
                 [&](const ProgressView& progress) {
                   out["element"] = "ProgressView";
                   out["value"] = number(progress.value);
                   out["total"] = number(progress.total);
                   out["fractionCompleted"] = number(progress.fractionCompleted());
                   out["style"] = style(environment, true);
                 },
                 [&](const Image& image) {
                   out["element"] = "Image";
                   out["systemName"] = image.systemName.utf8();
                   out["style"] = style(environment, false);
                 },
             },
             view.element());
  // Lists only what was applied to this view itself. Inherited values show up in the style
  // instead.
  json::array modifiers;
  for (const Modifier& modifier : view.modifiers()) modifiers.push_back(inspect(modifier, strings));
  out["modifiers"] = std::move(modifiers);
  // Taken from the view's own modifiers, not from the environment, so a label on a stack is not
  // repeated on its children.
  if (const auto* label = view.modifier<AccessibilityLabelModifier>()) {
    out["accessibilityLabel"] = label->label.resolved(strings).utf8();
  }
  return out;
}

}  // namespace

json::object inspect(const Color& color) {
  json::object out;
  out["colorSpace"] = "sRGB";
  out["red"] = color.red();
  out["green"] = color.green();
  out["blue"] = color.blue();
  out["opacity"] = color.alpha();
  out["hex"] = color.hex();
  return out;
}

// Starts with nothing inherited and with asChild off, so the result is always an object, never
// null.
json::value inspect(const View& view, const StringsTable& strings) {
  return inspect(view, Environment{}, strings, false);
}

json::object inspect(const DynamicIsland& island, const StringsTable& strings) {
  json::object out;
  json::array regions;
  // Regions keep the order in which the island holds them, without sorting by priority. Each
  // content is inspected as a root of its own and inherits nothing from the island or from other
  // regions.
  for (const DynamicIslandExpandedRegion& region : island.expanded()) {
    json::object r;
    r["position"] = name(region.position);
    r["priority"] = number(region.priority);
    r["content"] = inspect(region.content, strings);
    regions.push_back(std::move(r));
  }
  out["expanded"] = std::move(regions);
  out["compactLeading"] = inspect(island.compactLeading(), strings);
  out["compactTrailing"] = inspect(island.compactTrailing(), strings);
  out["minimal"] = inspect(island.minimal(), strings);
  out["keylineTint"] =
      island.keylineTintColor() ? json::value(inspect(*island.keylineTintColor())) : nullptr;
  return out;
}

json::object inspect(const ActivityPresentations& presentations, const StringsTable& strings) {
  json::object out;
  out["lockScreen"] = inspect(presentations.lockScreen, strings);
  out["dynamicIsland"] = inspect(presentations.dynamicIsland, strings);
  return out;
}

}  // namespace mox
