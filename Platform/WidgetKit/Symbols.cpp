#include "Platform/WidgetKit/Symbols.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mox {

namespace {

// Every outline is drawn in a unit square (0,0)-(1,1), y downwards.

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Five bars of an audio level meter, tallest in the middle, with rounded ends.
void waveform(cairo_t* cr) {
  constexpr std::array<double, 5> heights{0.34, 0.68, 0.96, 0.58, 0.26};
  constexpr double barWidth = 0.12;
  constexpr double step = 0.19;
  const double first = 0.5 - step * 2;
  cairo_set_line_width(cr, barWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t i = 0; i < heights.size(); ++i) {
    const double x = first + step * static_cast<double>(i);
    const double half = (heights[i] - barWidth) / 2;
    cairo_move_to(cr, x, 0.5 - half);
    cairo_line_to(cr, x, 0.5 + half);
  }
  cairo_stroke(cr);
}

// An eighth note: a slanted oval head, a stem rising from its right side, a flag.
void musicNote(cairo_t* cr) {
  cairo_save(cr);
  cairo_translate(cr, 0.36, 0.76);
  cairo_rotate(cr, -0.38);
  cairo_scale(cr, 0.21, 0.15);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_rectangle(cr, 0.5, 0.1, 0.075, 0.64);
  cairo_fill(cr);
  cairo_move_to(cr, 0.5, 0.1);
  cairo_curve_to(cr, 0.62, 0.16, 0.84, 0.24, 0.8, 0.52);
  cairo_curve_to(cr, 0.76, 0.4, 0.66, 0.34, 0.575, 0.32);
  cairo_line_to(cr, 0.575, 0.1);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Two upright bars with softened corners.
void pause(cairo_t* cr) {
  roundedRect(cr, 0.24, 0.14, 0.17, 0.72, 0.05);
  roundedRect(cr, 0.59, 0.14, 0.17, 0.72, 0.05);
  cairo_fill(cr);
}

// A dial with two hands, one up and one to the right.
void clock(cairo_t* cr) {
  cairo_set_line_width(cr, 0.085);
  cairo_arc(cr, 0.5, 0.5, 0.4, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 0.075);
  cairo_move_to(cr, 0.5, 0.23);
  cairo_line_to(cr, 0.5, 0.5);
  cairo_line_to(cr, 0.69, 0.5);
  cairo_stroke(cr);
}

void missing(cairo_t* cr) {
  const double dash[] = {0.12, 0.08};
  cairo_set_line_width(cr, 0.07);
  cairo_set_dash(cr, dash, 2, 0);
  roundedRect(cr, 0.12, 0.12, 0.76, 0.76, 0.12);
  cairo_stroke(cr);
}

}  // namespace

bool isKnownSymbol(std::string_view name) {
  return name == "waveform" || name == "music.note" || name == "pause" || name == "clock";
}

void drawSymbol(cairo_t* cr, std::string_view name, double x, double y, double width,
                double height) {
  const double side = std::min(width, height);
  if (side <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + (width - side) / 2, y + (height - side) / 2);
  cairo_scale(cr, side, side);
  cairo_new_path(cr);
  if (name == "waveform") {
    waveform(cr);
  } else if (name == "music.note") {
    musicNote(cr);
  } else if (name == "pause") {
    pause(cr);
  } else if (name == "clock") {
    clock(cr);
  } else {
    missing(cr);
  }
  cairo_restore(cr);
}

}  // namespace mox
