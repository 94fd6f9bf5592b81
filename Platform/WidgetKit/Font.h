#pragma once
// Text styles by role. Point sizes are the renderer's business (Renderer.cpp maps
// them); the model only keeps the role and an explicit weight when one was asked for.
#include <optional>

namespace mox {

class Font {
 public:
  enum class TextStyle { body, headline, caption, caption2 };
  enum class Weight { regular, medium, semibold, bold };

  static const Font body;
  static const Font headline;
  static const Font caption;
  static const Font caption2;

  // The same style with an explicit weight.
  constexpr Font weight(Weight weight) const { return Font(style_, weight); }

  constexpr TextStyle textStyle() const { return style_; }
  // The weight asked for with weight(_:), if any.
  constexpr std::optional<Weight> explicitWeight() const { return weight_; }

  friend constexpr bool operator==(const Font&, const Font&) = default;

 private:
  constexpr explicit Font(TextStyle style, std::optional<Weight> weight = std::nullopt)
      : style_(style), weight_(weight) {}
  TextStyle style_;
  std::optional<Weight> weight_;
};

inline constexpr Font Font::body{Font::TextStyle::body};
inline constexpr Font Font::headline{Font::TextStyle::headline};
inline constexpr Font Font::caption{Font::TextStyle::caption};
inline constexpr Font Font::caption2{Font::TextStyle::caption2};

const char* name(Font::TextStyle style);
const char* name(Font::Weight weight);

}  // namespace mox
