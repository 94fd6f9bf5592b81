#pragma once
// QR codes of addresses (libqrencode), drawn with Cairo. Any thread.
#include <cairo.h>

#include <optional>
#include <string_view>
#include <vector>

namespace mox {

struct QRCode {
  int width = 0;                // modules per side
  std::vector<bool> modules;    // row by row; true: dark
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y * width + x)]; }

  // Error correction M (15%), bytes as given. Nothing when the text does not fit.
  static std::optional<QRCode> encode(std::string_view text);

  // The quiet zone every reader needs around the code, in modules.
  static constexpr int kQuietZone = 4;
  // Draws the code with its quiet zone, dark on white, in the square (x, y, side), with
  // whole-pixel modules centred in it (sharp edges scan best).
  void draw(cairo_t* cr, double x, double y, double side) const;
};

}  // namespace mox
