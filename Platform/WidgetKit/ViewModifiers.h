#pragma once
// The modifier calls every view element offers (Text, Label, VStack, ...). Each returns
// a View holding the element with the modifier appended; the definitions are in View.h,
// which every user of a modifier includes.
#include <optional>

namespace mox {

enum class HorizontalAlignment { leading, center, trailing };
// Alignment of a frame's content. Only the horizontal part matters to the layouts here.
enum class Alignment { leading, center, trailing };

class Color;
class Font;
class LocalizedStringKey;
class String;
class Text;
class View;

// Gives each element type (Text, Label, ...) the modifier calls; each returns a View
// holding the element and the modifier. Defined in View.h.
template <class Self>
class ViewModifiers {
 public:
  View font(Font font) const;
  View foregroundStyle(Color color) const;
  View lineLimit(std::optional<int> lines) const;
  View privacySensitive(bool sensitive = true) const;
  View tint(Color color) const;
  View accessibilityLabel(Text label) const;
  View accessibilityLabel(String label) const;
  View accessibilityLabel(LocalizedStringKey label) const;
  View padding(double length) const;
  View frame(std::optional<double> maxWidth, Alignment alignment = Alignment::center) const;
  View activityBackgroundTint(Color color) const;
  View activitySystemActionForegroundColor(Color color) const;

  friend bool operator==(const ViewModifiers&, const ViewModifiers&) { return true; }
};

}  // namespace mox
