#pragma once
// Colours as a widget names them: components in a named colour space plus an opacity.
// Components are kept exactly as given (no rounding to 8 bits); the renderer rounds
// only when it writes pixels.
#include <string>

namespace mox {

class Color {
 public:
  enum class RGBColorSpace { sRGB };

  constexpr Color(RGBColorSpace space, double red, double green, double blue, double opacity = 1.0)
      : space_(space), red_(red), green_(green), blue_(blue), opacity_(opacity) {}

  static const Color white;
  static const Color black;

  // The same colour with its opacity multiplied by `opacity`.
  constexpr Color opacity(double opacity) const {
    return Color(space_, red_, green_, blue_, opacity_ * opacity);
  }

  constexpr RGBColorSpace colorSpace() const { return space_; }
  constexpr double red() const { return red_; }
  constexpr double green() const { return green_; }
  constexpr double blue() const { return blue_; }
  constexpr double alpha() const { return opacity_; }

  // "#RRGGBB", plus "AA" when not opaque; components rounded to 8 bits.
  std::string hex() const;

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  RGBColorSpace space_;
  double red_;
  double green_;
  double blue_;
  double opacity_;
};

inline constexpr Color Color::white{Color::RGBColorSpace::sRGB, 1.0, 1.0, 1.0};
inline constexpr Color Color::black{Color::RGBColorSpace::sRGB, 0.0, 0.0, 0.0};

}  // namespace mox
