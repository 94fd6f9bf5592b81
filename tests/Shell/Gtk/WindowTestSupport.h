#pragma once
// For tests on a real display (Xvfb): the GLib main loop run until a state holds, the
// program's shown windows, and pictures of them. Main thread.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace mox::test {

// Runs the main context's pending work and checks `done` after each round, until it holds
// or `limit` has passed; whether it holds.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));
// Runs the main context for `period` (what a closed window leaves behind, at teardown).
void runMainLoopFor(std::chrono::milliseconds period);

// The shown top-level window (of that widget name, when one is given) once it has a size,
// or null.
GtkWindow* shownWindow(const char* name = nullptr);
// Whether a top-level window of that widget name is visible (shown, or about to be).
bool isVisible(const char* name);

// A picture, 0xAARRGGBB a pixel (premultiplied, as Cairo keeps it), row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  // The window as GTK draws it, with the page of a web view in it laid over: WebKit draws
  // the page outside GTK's own rendering. Empty when the window cannot be drawn.
  static Picture of(GtkWindow* window);

  // The share of pixels of this colour (0xRRGGBB), 0 for an empty picture.
  double shareOf(uint32_t colour) const;
  bool save(const std::filesystem::path& file) const;
};

}  // namespace mox::test
