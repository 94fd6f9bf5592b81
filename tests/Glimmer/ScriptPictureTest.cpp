// Texts of every script, and texts made to break the drawing, checked in pixels: the
// ink has to stay in the card and in the boxes the layout gave each text, every line
// starts at the leading (left) edge whatever its own direction, and line limits hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "GlimmerTestSupport.h"
#include "Platform/WidgetKit/Renderer.h"

namespace mox {
namespace {

using fixture::Activity;
using fixture::present;
using Kind = DrawnItem::Kind;

constexpr Pixel navy{9, 14, 24, 255};

bool isBackground(Pixel p) {
  constexpr int tolerance = 6;
  return std::abs(p.red - navy.red) <= tolerance && std::abs(p.green - navy.green) <= tolerance &&
         std::abs(p.blue - navy.blue) <= tolerance && p.alpha == 255;
}

// Pixel bounds [x0, x1) × [y0, y1) of ink (anything but the card's background).
struct Ink {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  bool empty() const { return x1 <= x0; }
};

Ink inkIn(const Picture& picture, int fromY, int toY, int fromX = 0, int toX = INT32_MAX) {
  Ink ink;
  toX = std::min(toX, picture.width());
  toY = std::min(toY, picture.height());
  for (int y = std::max(0, fromY); y < toY; ++y) {
    for (int x = std::max(0, fromX); x < toX; ++x) {
      if (isBackground(picture.pixel(x, y))) continue;
      ink.x0 = std::min(ink.x0, x);
      ink.x1 = std::max(ink.x1, x + 1);
      ink.y0 = std::min(ink.y0, y);
      ink.y1 = std::max(ink.y1, y + 1);
    }
  }
  return ink;
}

class ScriptPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { renderer = std::make_unique<Renderer>(); }
  static void TearDownTestSuite() { renderer.reset(); }

  static Picture lock(const Activity& activity) {
    return renderer->lockScreen(present(activity).lockScreen);
  }

  static const DrawnItem* item(const Picture& picture, Kind kind, size_t nth = 0) {
    for (const DrawnItem& drawn : picture.items()) {
      if (drawn.kind == kind && nth-- == 0) return &drawn;
    }
    return nullptr;
  }

  static inline std::unique_ptr<Renderer> renderer;
};

// Pixels of ink that lie in no drawn item's box (widened by a pixel for antialiasing),
// nor in the card's rounded corners: a mark that escaped its line, or text drawn where
// the layout did not put it.
int strayInk(const Picture& card) {
  const double s = card.scale();
  const int corner = static_cast<int>(Renderer::lockScreenCornerRadius * s);
  int stray = 0;
  for (int y = 0; y < card.height(); ++y) {
    for (int x = 0; x < card.width(); ++x) {
      const bool inCorner =
          (x < corner || x >= card.width() - corner) && (y < corner || y >= card.height() - corner);
      if (inCorner) {
        // Outside the rounded shape nothing at all; inside it only the background.
        const Pixel p = card.pixel(x, y);
        if (p.alpha != 0 && p.alpha != 255) continue;  // the shape's own edge
        if (p.alpha == 0 || isBackground(p)) continue;
      } else if (isBackground(card.pixel(x, y))) {
        continue;
      }
      bool covered = false;
      for (const DrawnItem& drawn : card.items()) {
        if (drawn.kind == Kind::background) continue;
        const Rect& f = drawn.frame;
        covered = covered || (x + 1 >= f.x * s - 1 && x <= f.maxX() * s + 1 && y + 1 >= f.y * s - 1 &&
                              y <= f.maxY() * s + 1);
      }
      stray += covered ? 0 : 1;
    }
  }
  return stray;
}

TEST_F(ScriptPictureTest, EveryTextStaysInItsBoxAndStartsAtTheLeadingEdge) {
  const std::string combining = "a" + [] {
    std::string marks;
    for (int i = 0; i < 109; ++i) marks += "\u0301";
    return marks;
  }();
  std::string huge;
  while (huge.size() < 300 * 1024) huge += "karaoke ";
  struct Case {
    const char* why;
    std::string room;
    std::string title;
    std::string artist;
  };
  const Case cases[] = {
      {"Arabic room", "غرفة الكاريوكي", "Bohemian Rhapsody", "Queen"},
      {"Hebrew title, Arabic artist", "Booth 3", "ירושלים של זהב", "فيروز"},
      {"Devanagari", "कमरा", "ये दोस्ती हम नहीं तोड़ेंगे", "किशोर कुमार"},
      {"Thai", "ห้องสาม", "ลอยกระทง ลอยกระทง", "สุนทราภรณ์"},
      {"a letter with 109 combining accents", "Booth 3", combining, combining},
      {"a NUL and other controls inside", std::string("Bo\0oth", 6),
       std::string("Take\0On\x01Me", 10), "a\x7f" "b"},
      {"a 300 KB title", "Booth 3", huge, huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Activity activity;
    activity.room = c.room;
    activity.title = c.title;
    activity.artist = c.artist;
    const Picture card = lock(activity);
    const double s = card.scale();
    EXPECT_EQ(strayInk(card), 0);

    // The room label: its ink starts right beside the symbol, whatever the script.
    const DrawnItem* symbol = item(card, Kind::symbol);
    const DrawnItem* room = item(card, Kind::text, 0);
    ASSERT_NE(symbol, nullptr);
    ASSERT_NE(room, nullptr);
    const Ink label = inkIn(card, static_cast<int>(room->frame.y * s),
                            static_cast<int>(room->frame.maxY() * s),
                            static_cast<int>((symbol->frame.maxX() + 1) * s));
    ASSERT_FALSE(label.empty());
    EXPECT_LE(label.x0, (symbol->frame.maxX() + 8) * s) << "the label is cut off from its symbol";

    // Title and artist start at the card's leading padding.
    for (size_t nth : {size_t{1}, size_t{2}}) {
      const DrawnItem* text = item(card, Kind::text, nth);
      ASSERT_NE(text, nullptr);
      const Ink ink = inkIn(card, static_cast<int>(text->frame.y * s),
                            static_cast<int>(text->frame.maxY() * s));
      ASSERT_FALSE(ink.empty()) << nth;
      EXPECT_LE(ink.x0, 20 * s) << nth;
    }
  }
}

TEST_F(ScriptPictureTest, NulDrawsTheWholeText) {
  // A control character is drawn as the space the app's sanitiser would make of it.
  Activity withNul;
  withNul.title = std::string("Take\0On Me, and the rest of the title", 37);
  Activity withSpace;
  withSpace.title = "Take On Me, and the rest of the title";
  const Picture a = lock(withNul);
  const Picture b = lock(withSpace);
  const DrawnItem* titleA = item(a, Kind::text, 1);
  const DrawnItem* titleB = item(b, Kind::text, 1);
  ASSERT_NE(titleA, nullptr);
  ASSERT_NE(titleB, nullptr);
  const double s = a.scale();
  const Ink inkA = inkIn(a, static_cast<int>(titleA->frame.y * s),
                         static_cast<int>(titleA->frame.maxY() * s));
  const Ink inkB = inkIn(b, static_cast<int>(titleB->frame.y * s),
                         static_cast<int>(titleB->frame.maxY() * s));
  EXPECT_EQ(a.height(), b.height());
  EXPECT_NEAR(inkA.x1, inkB.x1, 1);
}

TEST_F(ScriptPictureTest, LineLimitsHoldAtAnyLength) {
  // Two lines of title and one of artist, however long the texts: the card is as tall
  // as it is for texts that just overflow.
  Activity overflowing;
  overflowing.title = overflowing.artist = std::string(400, 'w');
  const int expected = lock(overflowing).height();
  for (size_t bytes : {size_t{4} << 10, size_t{240} << 10, size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    Activity activity;
    activity.title = activity.artist = std::string(bytes, 'w');
    EXPECT_EQ(lock(activity).height(), expected);
  }
}

}  // namespace
}  // namespace mox
