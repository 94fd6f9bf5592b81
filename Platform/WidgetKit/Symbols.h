#pragma once
// The symbols a widget may name, drawn from our own vector outlines: "waveform",
// "music.note", "pause" and "clock". Any other name draws a dashed placeholder box, so
// a missing symbol shows up in a picture instead of vanishing.
#include <cairo.h>

#include <string_view>

namespace mox {

bool isKnownSymbol(std::string_view name);

// Draws the symbol into the largest square centred in the box (user-space units), in
// the current source. Leaves the cairo state as it found it.
void drawSymbol(cairo_t* cr, std::string_view name, double x, double y, double width,
                double height);

}  // namespace mox
