// The widget platform underneath Glimmer: string lookup, inherited style, and the
// layout rules (padding, frames, stacks) the presentations rely on.
#include <gtest/gtest.h>

#include "Platform/WidgetKit/Environment.h"
#include "Platform/WidgetKit/Inspection.h"
#include "Platform/WidgetKit/Renderer.h"
#include "Platform/WidgetKit/View.h"

namespace mox {
namespace {

// Feeds small view trees to the widget platform and compares what comes out: resolved strings, the
// JSON that inspect() gives for inherited style, and the frames and pixels of rendered pictures.
// The string and style tests need no renderer; the layout tests share a fixture that holds one and
// picks the single item of a kind out of a picture. Table rows run through one loop, with a trace
// that names the failing row.
TEST(WidgetKit, LocalizableTextIsLookedUpThenFilledIn) {
  const StringsTable none;
  // The doubled percent sign belongs to the template: "%@ von %@ (100%%)" filled with 1 and 2
  // reads "1 von 2 (100%)".
  const StringsTable german(std::map<std::string, std::string>{{"Sung by %@", "Gesungen von %@"},
                                                               {"%@ of %@", "%@ von %@ (100%%)"}});
  struct Row {
    const StringsTable* table;
    LocalizedStringKey key;
    const char* shown;
  };
  // Also covers the odd inputs: a text absent from the table is used as it stands, a placeholder
  // without an argument becomes empty, and a lone percent sign at the end is kept.
  const Row rows[] = {
      {&none, LocalizedStringKey("Sung by %@", {"Ann"}), "Sung by Ann"},
      {&german, LocalizedStringKey("Sung by %@", {"Ann"}), "Gesungen von Ann"},
      {&german, LocalizedStringKey("%@ of %@", {"1", "2"}), "1 von 2 (100%)"},
      {&none, LocalizedStringKey("%@ and %@", {"only one"}), "only one and "},
      {&none, LocalizedStringKey("Song progress"), "Song progress"},
      {&none, LocalizedStringKey("trailing %"), "trailing %"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key.key());
    EXPECT_EQ(Text(row.key).resolved(*row.table).utf8(), row.shown);
  }
  // The table does hold this text, but a Text made from a String bypasses it, and the placeholder
  // stays unfilled.
  EXPECT_EQ(Text(String("Sung by %@")).resolved(german).utf8(), "Sung by %@")
      << "verbatim text is never looked up";
}

TEST(WidgetKit, InnermostStyleWins) {
  const View tree = VStack(HorizontalAlignment::leading, 0,
                           {
                               Text(String("inherits")),
                               Text(String("own")).font(Font::headline).font(Font::caption2),
                           })
                        .font(Font::caption)
                        .foregroundStyle(Color::black)
                        .lineLimit(3);
  // The first child sets no style and so shows what the stack passes down; the second shows which
  // of its own two fonts counts.
  const auto json = inspect(tree);
  const auto& children = json.at("children").as_array();
  EXPECT_EQ(children[0].at("style").at("font").at("style"), "caption");
  EXPECT_EQ(children[0].at("style").at("lineLimit"), 3);
  EXPECT_EQ(children[0].at("style").at("foreground").at("hex"), "#000000");
  // The later caption2 wraps around headline from outside, so it only supplies what the inside has
  // left unset.
  EXPECT_EQ(children[1].at("style").at("font").at("style"), "headline")
      << "the first modifier applied is the innermost";
}

class LayoutTest : public ::testing::Test {
 protected:
  // Reports a failure when there is no match or more than one, but still returns. The result
  // refers into `picture`, which must outlive it.
  const DrawnItem& only(const Picture& picture, DrawnItem::Kind kind) {
    const DrawnItem* found = nullptr;
    for (const DrawnItem& item : picture.items()) {
      if (item.kind == kind) {
        EXPECT_EQ(found, nullptr) << "more than one";
        found = &item;
      }
    }
    EXPECT_NE(found, nullptr);
    // Static, so that the returned reference stays valid when nothing was found.
    static const DrawnItem none;
    return found ? *found : none;
  }
  Renderer renderer;
};

TEST_F(LayoutTest, PaddingFrameAndStackPlaceTheirContent) {
  const double width = Renderer::lockScreenWidth;
  struct Row {
    const char* name;
    View view;
    bool fromRight;  // `inset` is measured from the card's right edge to the text's end
    double inset;
    double y;
  };
  // Nested paddings add up, 10 + 5 = 15. A trailing frame inside padding 16 ends 16 short of the
  // right edge. Were empty slots counted, the last row's text would start at 14, not 0.
  const Row rows[] = {
      {"plain", Text(String("x")), false, 0, 0},
      {"padding", Text(String("x")).padding(10), false, 10, 10},
      {"padding twice", Text(String("x")).padding(10).padding(5), false, 15, 15},
      {"frame trailing", Text(String("x")).frame(infinity, Alignment::trailing), true, 0, 0},
      {"frame trailing in padding",
       Text(String("x")).frame(infinity, Alignment::trailing).padding(16), true, 16, 16},
      {"frame hugs without a maximum", Text(String("x")).frame(std::nullopt, Alignment::trailing),
       false, 0, 0},
      {"stack spacing skips empty slots",
       VStack(HorizontalAlignment::leading, 7, {View(), View(), Text(String("x"))}), false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Picture picture = renderer.lockScreen(row.view);
    const DrawnItem& text = only(picture, DrawnItem::Kind::text);
    if (row.fromRight) {
      // Measured at the text's right edge, so the row does not depend on how wide the font draws
      // "x".
      EXPECT_NEAR(width - text.frame.maxX(), row.inset, 1e-6);
    } else {
      EXPECT_NEAR(text.frame.x, row.inset, 1e-6);
    }
    EXPECT_NEAR(text.frame.y, row.y, 1e-6);
  }
  // Two present children: the second starts after the first plus the spacing.
  const Picture stacked = renderer.lockScreen(
      VStack(HorizontalAlignment::leading, 7, {Text(String("a")), View(), Text(String("b"))}));
  std::vector<Rect> frames;
  for (const DrawnItem& item : stacked.items()) {
    if (item.kind == DrawnItem::Kind::text) frames.push_back(item.frame);
  }
  ASSERT_EQ(frames.size(), 2u);
  // The empty view between the two adds no second gap: the distance is 7, not 14.
  EXPECT_NEAR(frames[1].y, frames[0].maxY() + 7, 1e-6);
}

TEST_F(LayoutTest, UnknownSymbolDrawsAPlaceholder) {
  const Picture picture =
      renderer.island(DynamicIsland([] { return std::vector<DynamicIslandExpandedRegion>{}; },
                                    [] { return Image(systemName("star.fill")); },
                                    [] { return View(); }, [] { return View(); }),
                      IslandPresentation::compact);
  // The other regions are empty, so this is the only symbol in the picture.
  const DrawnItem& symbol = only(picture, DrawnItem::Kind::symbol);
  EXPECT_EQ(symbol.symbol, "star.fill");
  EXPECT_FALSE(symbol.knownSymbol);
  int ink = 0;
  const double s = picture.scale();
  // Frames are in layout units and pixels are finer by the scale: at scale 2, a frame starting at
  // y = 10 is read from pixel row 20.
  for (int y = static_cast<int>(symbol.frame.y * s); y < symbol.frame.maxY() * s; ++y) {
    for (int x = static_cast<int>(symbol.frame.x * s); x < symbol.frame.maxX() * s; ++x) {
      // Counts pixels whose red is above the middle of its range; one is enough to show that
      // something was drawn.
      ink += picture.pixel(x, y).red > 128 ? 1 : 0;
    }
  }
  EXPECT_GT(ink, 0) << "a missing symbol is visible, not silently dropped";
}

}  // namespace
}  // namespace mox
