#pragma once
// The view tree a widget returns: plain values, built fresh for every rendering, that
// the renderer draws and the inspector writes out. Each node is one element (a stack,
// a label, a text, a progress bar, a symbol, or nothing) plus its modifiers in the
// order they were applied.
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/String.h"
#include "Platform/WidgetKit/Modifiers.h"
#include "Platform/WidgetKit/Text.h"

namespace mox {

class View;

// An absent view: an optional slot whose condition was false. Takes no space, and a
// stack leaves no gap for it.
struct EmptyView : ViewModifiers<EmptyView> {
  friend bool operator==(const EmptyView&, const EmptyView&) = default;
};

// Children top to bottom, aligned horizontally, `spacing` points between present ones.
struct VStack : ViewModifiers<VStack> {
  VStack(HorizontalAlignment align, double gap, std::vector<View> views);
  HorizontalAlignment alignment;
  double spacing;
  std::vector<View> children;
  friend bool operator==(const VStack&, const VStack&);
};

// A symbol followed by a title.
struct Label : ViewModifiers<Label> {
  Label(String text, String image) : title(std::move(text)), systemImage(std::move(image)) {}
  Text title;
  String systemImage;
  friend bool operator==(const Label&, const Label&) = default;
};

// A linear bar filled to value / total.
struct ProgressView : ViewModifiers<ProgressView> {
  explicit ProgressView(double current, double limit = 1.0) : value(current), total(limit) {}
  double value;
  double total;
  // value / total as given (not clamped); 0 when total is not positive.
  double fractionCompleted() const { return total > 0 ? value / total : 0.0; }
  friend bool operator==(const ProgressView&, const ProgressView&) = default;
};

// A symbol by name ("waveform", "music.note", "pause", "clock").
struct Image : ViewModifiers<Image> {
  struct SystemName {
    String name;
  };
  explicit Image(SystemName symbol) : systemName(std::move(symbol.name)) {}
  String systemName;
  friend bool operator==(const Image&, const Image&) = default;
};

// Image(systemName: "waveform") reads as Image(systemName("waveform")).
inline Image::SystemName systemName(String name) {
  return {std::move(name)};
}

class View : public ViewModifiers<View> {
 public:
  using Element = std::variant<EmptyView, VStack, Label, Text, ProgressView, Image>;

  View() = default;
  template <class E>
  requires std::is_constructible_v<Element, E&&> &&
      (!std::is_same_v<std::decay_t<E>, View>)View(E&& element)
      : element_(std::forward<E>(element)) {}  // NOLINT: any element is a view

  const Element& element() const { return element_; }
  template <class E>
  const E* as() const {
    return std::get_if<E>(&element_);
  }
  bool isEmpty() const { return std::holds_alternative<EmptyView>(element_); }

  // Innermost first.
  const std::vector<Modifier>& modifiers() const { return modifiers_; }
  // The first modifier of type M (innermost), if any.
  template <class M>
  const M* modifier() const {
    for (const Modifier& m : modifiers_) {
      if (const M* found = std::get_if<M>(&m)) return found;
    }
    return nullptr;
  }

  View appending(Modifier modifier) const& {
    View copy = *this;
    copy.modifiers_.push_back(std::move(modifier));
    return copy;
  }
  View appending(Modifier modifier) && {
    modifiers_.push_back(std::move(modifier));
    return std::move(*this);
  }

  friend bool operator==(const View& a, const View& b) {
    return a.element_ == b.element_ && a.modifiers_ == b.modifiers_;
  }

 private:
  Element element_;
  std::vector<Modifier> modifiers_;
};

inline VStack::VStack(HorizontalAlignment align, double gap, std::vector<View> views)
    : alignment(align), spacing(gap), children(std::move(views)) {}
inline bool operator==(const VStack& a, const VStack& b) {
  return a.alignment == b.alignment && a.spacing == b.spacing && a.children == b.children;
}

namespace detail {
template <class Self>
View with(const ViewModifiers<Self>& self, Modifier modifier) {
  if constexpr (std::is_same_v<Self, View>) {
    return static_cast<const View&>(self).appending(std::move(modifier));
  } else {
    return View(static_cast<const Self&>(self)).appending(std::move(modifier));
  }
}
}  // namespace detail
template <class Self>
View ViewModifiers<Self>::font(Font font) const {
  return detail::with(*this, FontModifier{font});
}
template <class Self>
View ViewModifiers<Self>::foregroundStyle(Color color) const {
  return detail::with(*this, ForegroundStyleModifier{color});
}
template <class Self>
View ViewModifiers<Self>::lineLimit(std::optional<int> lines) const {
  return detail::with(*this, LineLimitModifier{lines});
}
template <class Self>
View ViewModifiers<Self>::privacySensitive(bool sensitive) const {
  return detail::with(*this, PrivacySensitiveModifier{sensitive});
}
template <class Self>
View ViewModifiers<Self>::tint(Color color) const {
  return detail::with(*this, TintModifier{color});
}
template <class Self>
View ViewModifiers<Self>::accessibilityLabel(Text label) const {
  return detail::with(*this, AccessibilityLabelModifier{std::move(label)});
}
template <class Self>
View ViewModifiers<Self>::accessibilityLabel(String label) const {
  return detail::with(*this, AccessibilityLabelModifier{Text(std::move(label))});
}
template <class Self>
View ViewModifiers<Self>::accessibilityLabel(LocalizedStringKey label) const {
  return detail::with(*this, AccessibilityLabelModifier{Text(std::move(label))});
}
template <class Self>
View ViewModifiers<Self>::padding(double length) const {
  return detail::with(*this, PaddingModifier{length});
}
template <class Self>
View ViewModifiers<Self>::frame(std::optional<double> maxWidth, Alignment alignment) const {
  return detail::with(*this, FrameModifier{maxWidth, alignment});
}
template <class Self>
View ViewModifiers<Self>::activityBackgroundTint(Color color) const {
  return detail::with(*this, ActivityBackgroundTintModifier{color});
}
template <class Self>
View ViewModifiers<Self>::activitySystemActionForegroundColor(Color color) const {
  return detail::with(*this, ActivitySystemActionForegroundColorModifier{color});
}

}  // namespace mox
