/*
 * Encodes text with libqrencode into a square grid of modules and paints that grid with Cairo. The
 * grid is copied out of the library's memory, so a code can be kept and drawn repeatedly.
 */
#include "Platform/Shell/Plugins/QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace mox {

std::optional<QRCode> QRCode::encode(std::string_view text) {
  // QRcode_encodeData takes the bytes as they are (no mode guessing, NULs allowed).
  const std::string bytes(text);
  // Version 0 lets the library pick the smallest symbol that fits. The deleter frees its result on
  // both return paths.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    return std::nullopt;
  }
  QRCode result;
  result.width = code->width;
  result.modules.resize(static_cast<size_t>(code->width * code->width));
  for (size_t i = 0; i < result.modules.size(); ++i) {
    result.modules[i] = (code->data[i] & 1) != 0;  // bit 0: dark module
  }
  return result;
}

void QRCode::draw(cairo_t* cr, double x, double y, double side) const {
  const int total = width + 2 * kQuietZone;
  // Rounded down to whole pixels: a width of 25 makes 33 modules with the quiet zone, so a side of
  // 200 gives 6 pixels each, 198 drawn, and a margin of 1 on either side.
  const double module = std::max(1.0, std::floor(side / total));
  const double drawn = module * total;
  const double left = std::round(x + (side - drawn) / 2);
  const double top = std::round(y + (side - drawn) / 2);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, left, top, drawn, drawn);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The dark modules gather in one path, painted by the single fill after the loops.
  for (int row = 0; row < width; ++row) {
    for (int column = 0; column < width; ++column) {
      if (dark(column, row)) {
        cairo_rectangle(cr, left + (column + kQuietZone) * module, top + (row + kQuietZone) * module,
                        module, module);
      }
    }
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace mox
