#pragma once
// The style a view inherits from the modifiers around it: font, colours, line limit
// and privacy. Modifiers apply outermost first, so the innermost one wins, and a child
// starts from its parent's environment.
#include <optional>
#include <variant>

#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/Font.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

struct Environment {
  Font font = Font::body;
  Color foreground = Color::white;  // activities are drawn in the dark appearance
  std::optional<int> lineLimit;
  std::optional<Color> tint;  // none: the platform's accent
  bool privacySensitive = false;

  // This environment with the view's own modifiers applied.
  Environment applying(const View& view) const {
    Environment out = *this;
    const auto& modifiers = view.modifiers();
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
      if (const auto* m = std::get_if<FontModifier>(&*it)) out.font = m->font;
      if (const auto* m = std::get_if<ForegroundStyleModifier>(&*it)) out.foreground = m->color;
      if (const auto* m = std::get_if<LineLimitModifier>(&*it)) out.lineLimit = m->lines;
      if (const auto* m = std::get_if<TintModifier>(&*it)) out.tint = m->color;
      if (const auto* m = std::get_if<PrivacySensitiveModifier>(&*it)) {
        out.privacySensitive = m->sensitive;
      }
    }
    return out;
  }
};

}  // namespace mox
