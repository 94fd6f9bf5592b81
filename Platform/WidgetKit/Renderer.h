#pragma once
// Draws a widget's views into pictures, the way the system shows them: the lock-screen
// card and the island's expanded, compact and minimal shapes. Layout is in points; a
// picture has `scale` pixels per point. Text is shaped with the system fonts (with
// fallback for every script and colour emoji); the symbols are drawn by our own code.
//
// A Renderer keeps the font machinery warm between pictures. It is not thread-safe:
// use one per thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/DynamicIsland.h"
#include "Platform/WidgetKit/Text.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

struct RenderOptions {
  double scale = 2.0;  // pixels per point, 1 to 4
  // Draw privacy-sensitive content as placeholders, as the system does where it hides
  // sensitive content.
  bool redacted = false;
  StringsTable strings;  // where localizable texts are looked up
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

// One thing painted, in points from the picture's top-left corner. Kept with the
// picture so that tests and people can see what went where without reading pixels.
struct DrawnItem {
  enum class Kind { background, text, redaction, symbol, progressTrack, progressFill, keyline };
  Kind kind = Kind::background;
  Rect frame;
  Color color = Color::white;
  std::string text;         // text, redaction: the text (not painted when redacted)
  int lineCount = 0;        // text, redaction
  bool ellipsized = false;  // text: cut to fit its width or line limit
  int unknownGlyphs = 0;    // text: characters no installed font has (drawn as boxes)
  std::string symbol;       // symbol: its name
  bool knownSymbol = true;  // symbol: false when drawn as the missing-symbol box
  double fraction = 0;      // progressFill: the fraction drawn (clamped to 0...1)
};

struct Pixel {
  uint8_t red, green, blue, alpha;  // not premultiplied
};

class Picture {
 public:
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

  int width() const;   // pixels
  int height() const;  // pixels
  double scale() const;
  Pixel pixel(int x, int y) const;
  const std::vector<DrawnItem>& items() const;

  std::string pngData() const;
  // Writes the PNG to `path` atomically and synced (Platform/Foundation/AtomicFile.h):
  // a reader never sees a partial file, and a link at `path` is replaced, not followed.
  // Returns an error message on failure.
  std::optional<std::string> writePNG(const std::filesystem::path& path) const;

  struct Impl;
  explicit Picture(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class Renderer {
 public:
  // Sizes of the presentations, in points. The lock-screen card and the expanded
  // island grow in height with their content.
  static constexpr double lockScreenWidth = 364;
  static constexpr double lockScreenCornerRadius = 22;
  static constexpr double expandedWidth = 372;
  static constexpr double compactWidth = 250;
  static constexpr double compactHeight = 37;
  static constexpr double minimalSize = 37;

  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The lock-screen card: the view laid out at the card's width, on the background
  // its activityBackgroundTint names.
  Picture lockScreen(const View& content, const RenderOptions& options = {});
  // One island presentation on the black island shape, outlined in the keyline tint.
  Picture island(const DynamicIsland& island, IslandPresentation presentation,
                 const RenderOptions& options = {});

 private:
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
};

const char* name(IslandPresentation presentation);

}  // namespace mox
