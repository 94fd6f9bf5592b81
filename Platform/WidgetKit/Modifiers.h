#pragma once
// The modifiers a widget applies to its views, kept in the order they were applied
// (the first in a view's list is the innermost). Environment-like modifiers (font,
// colours, line limit, privacy) apply to the view and everything inside it, with the
// innermost value winning; padding and frame change the view's layout.
#include <limits>
#include <optional>
#include <variant>

#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/Font.h"
#include "Platform/WidgetKit/Text.h"
#include "Platform/WidgetKit/ViewModifiers.h"

namespace mox {

struct FontModifier {
  Font font;
  friend bool operator==(const FontModifier&, const FontModifier&) = default;
};
struct ForegroundStyleModifier {
  Color color;
  friend bool operator==(const ForegroundStyleModifier&, const ForegroundStyleModifier&) = default;
};
struct LineLimitModifier {
  std::optional<int> lines;  // none: no limit
  friend bool operator==(const LineLimitModifier&, const LineLimitModifier&) = default;
};
struct PrivacySensitiveModifier {
  bool sensitive;
  friend bool operator==(const PrivacySensitiveModifier&,
                         const PrivacySensitiveModifier&) = default;
};
struct TintModifier {
  Color color;
  friend bool operator==(const TintModifier&, const TintModifier&) = default;
};
struct AccessibilityLabelModifier {
  Text label;
  friend bool operator==(const AccessibilityLabelModifier&,
                         const AccessibilityLabelModifier&) = default;
};
struct PaddingModifier {
  double length;  // on all four edges
  friend bool operator==(const PaddingModifier&, const PaddingModifier&) = default;
};
struct FrameModifier {
  std::optional<double> maxWidth;  // infinity: take all the width offered
  Alignment alignment;
  friend bool operator==(const FrameModifier&, const FrameModifier&) = default;
};
struct ActivityBackgroundTintModifier {
  Color color;
  friend bool operator==(const ActivityBackgroundTintModifier&,
                         const ActivityBackgroundTintModifier&) = default;
};
struct ActivitySystemActionForegroundColorModifier {
  Color color;
  friend bool operator==(const ActivitySystemActionForegroundColorModifier&,
                         const ActivitySystemActionForegroundColorModifier&) = default;
};

using Modifier =
    std::variant<FontModifier, ForegroundStyleModifier, LineLimitModifier, PrivacySensitiveModifier,
                 TintModifier, AccessibilityLabelModifier, PaddingModifier, FrameModifier,
                 ActivityBackgroundTintModifier, ActivitySystemActionForegroundColorModifier>;

// The modifier's name as a widget writes it ("font", "foregroundStyle", ...).
const char* name(const Modifier& modifier);

inline constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace mox
