// Pictures of the Now Playing activity, checked without depending on exact font
// metrics: sizes, sampled colours, the bar's filled share measured in pixels, what
// was cut, and that nothing leaves its shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "GlimmerTestSupport.h"
#include "Platform/WidgetKit/Renderer.h"

namespace mox {
namespace {

using fixture::Activity;
using fixture::present;
using Kind = DrawnItem::Kind;

// Expected backgrounds and accent, all fully opaque. Navy belongs to the lock screen card and
// black to the island, so a sample has to be compared with the colour of its own surface.
constexpr Pixel navy{9, 14, 24, 255};
constexpr Pixel black{0, 0, 0, 255};
constexpr Pixel accent{14, 183, 255, 255};

// Each channel is compared on its own, alpha included, and the default tolerance of 0 asks for an
// exact match. With a tolerance of 24 against the accent, a red of 38 passes (38 - 14 = 24) and 39
// does not.
bool near(Pixel a, Pixel b, int tolerance = 0) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

RenderOptions scaled(double scale) {
  RenderOptions options;
  options.scale = scale;
  return options;
}

RenderOptions redactedIf(bool redacted) {
  RenderOptions options;
  options.redacted = redacted;
  return options;
}

std::string describe(Pixel p) {
  return "rgba(" + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
         std::to_string(p.blue) + "," + std::to_string(p.alpha) + ")";
}

class PictureTest : public ::testing::Test {
 protected:
  // One renderer for the suite: building the font machinery is the slow part.
  static void SetUpTestSuite() { renderer = std::make_unique<Renderer>(); }
  static void TearDownTestSuite() { renderer.reset(); }

  // The presentations are built anew for each call, so a picture depends on the activity and
  // options given here; the renderer is what the calls share.
  static Picture lock(const Activity& activity, const RenderOptions& options = {}) {
    return renderer->lockScreen(present(activity).lockScreen, options);
  }
  static Picture island(const Activity& activity, IslandPresentation presentation,
                        const RenderOptions& options = {}) {
    return renderer->island(present(activity).dynamicIsland, presentation, options);
  }

  // Returns the first match in the order of the picture's items, and an empty text matches any
  // item of that kind. The pointer leads into the picture, so callers that read the item keep the
  // picture in a named variable.
  static const DrawnItem* find(const Picture& picture, Kind kind, const std::string& text = "") {
    for (const DrawnItem& item : picture.items()) {
      if (item.kind == kind && (text.empty() || item.text == text)) return &item;
    }
    return nullptr;
  }

  // The share of the bar's middle row painted in the accent colour.
  static double filledFraction(const Picture& picture) {
    const DrawnItem* track = find(picture, Kind::progressTrack);
    // A missing bar gives -1, which no expected share between 0 and 1 can match, so a bar that
    // vanished is not mistaken for one at zero progress.
    if (track == nullptr) return -1;
    const double s = picture.scale();
    // Frames are in points and pixels are points times the scale. The row and both ends are
    // converted before sampling, and the columns run over the half-open range from `from` to `to`.
    const int y = static_cast<int>((track->frame.y + track->frame.height / 2) * s);
    const int from = static_cast<int>(std::lround(track->frame.x * s));
    const int to = static_cast<int>(std::lround(track->frame.maxX() * s));
    int filled = 0;
    for (int x = from; x < to; ++x) filled += near(picture.pixel(x, y), accent, 24) ? 1 : 0;
    return static_cast<double>(filled) / (to - from);
  }

  static inline std::unique_ptr<Renderer> renderer;
};

TEST_F(PictureTest, SizesFollowTheScaleAndTheLayoutDoesNot) {
  // At scale 1 a pixel is a point, so this picture's height serves as the layout height that the
  // scaled cards are compared with.
  const Picture base = lock(Activity{}, scaled(1));
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    const RenderOptions options = scaled(scale);
    const auto px = [scale](double points) {
      return static_cast<int>(std::lround(points * scale));
    };
    const Picture card = lock(Activity{}, options);
    EXPECT_EQ(card.width(), px(364));
    // The base height is already a whole number of pixels, and its rounding error grows with the
    // scale, hence a tolerance of one point. A layout of 150.4 points could give 150 here and 451
    // at scale 3, against an expected 450.
    EXPECT_NEAR(card.height(), base.height() * scale, scale);
    const Picture compact = island(Activity{}, IslandPresentation::compact, options);
    EXPECT_EQ(compact.width(), px(250));
    EXPECT_EQ(compact.height(), px(37));
    const Picture minimal = island(Activity{}, IslandPresentation::minimal, options);
    EXPECT_EQ(minimal.width(), px(37));
    EXPECT_EQ(minimal.height(), px(37));
    const Picture expanded = island(Activity{}, IslandPresentation::expanded, options);
    EXPECT_EQ(expanded.width(), px(372));
    // Only a lower bound is checked for the expanded island's height, unlike the fixed sizes
    // above: 84 points, or 252 pixels at scale 3.
    EXPECT_GE(expanded.height(), px(84));
  }
  // Fewer lines, smaller card.
  Activity sparse;
  sparse.artist = sparse.singer = "";
  // No progress differs from a progress of 0, which still draws an empty bar, as
  // BarFillMatchesProgress expects.
  sparse.progress.reset();
  EXPECT_LT(lock(sparse).height(), lock(Activity{}).height());
}

TEST_F(PictureTest, BackgroundsAreNavyCardAndBlackIsland) {
  const Picture card = lock(Activity{});
  const double s = card.scale();
  // Six points down lies within the card's 16-point padding, and the middle column is far from the
  // rounded corners, so the sample meets background and no text.
  const Pixel top = card.pixel(card.width() / 2, static_cast<int>(6 * s));
  EXPECT_TRUE(near(top, navy)) << describe(top);
  EXPECT_EQ(card.pixel(0, 0).alpha, 0) << "the card has rounded corners";
  EXPECT_EQ(card.pixel(card.width() - 1, card.height() - 1).alpha, 0);

  for (auto presentation :
       {IslandPresentation::expanded, IslandPresentation::compact, IslandPresentation::minimal}) {
    SCOPED_TRACE(name(presentation));
    const Picture shape = island(Activity{}, presentation);
    // Between the two sides of the top row: nothing but the island.
    const Pixel middle =
        shape.pixel(shape.width() / 2, static_cast<int>(4 * shape.scale()) +
                                           (presentation == IslandPresentation::expanded ? 0 : 4));
    // The row is 4 points down, and compact and minimal go another 4 pixels lower, an offset that
    // does not grow with the scale.
    EXPECT_TRUE(near(middle, black)) << describe(middle);
    EXPECT_EQ(shape.pixel(0, 0).alpha, 0);
  }
}

TEST_F(PictureTest, BarFillMatchesProgress) {
  // Both ends and an uneven value between them. For 0 the track must still be there, since a
  // missing one would measure -1. On a bar 332 points wide at scale 1, the tolerance of 0.015 is
  // about 5 pixels.
  for (int64_t progress : {int64_t{0}, int64_t{37}, int64_t{100}}) {
    SCOPED_TRACE(progress);
    Activity activity;
    activity.progress = progress;
    const double expected = static_cast<double>(progress) / 100.0;
    EXPECT_NEAR(filledFraction(lock(activity)), expected, 0.015);
    EXPECT_NEAR(filledFraction(island(activity, IslandPresentation::expanded)), expected, 0.015);
  }
  // The default progress of 42 stays set, so it is staleness alone that removes the bar.
  Activity stale;
  stale.stale = true;
  EXPECT_EQ(find(lock(stale), Kind::progressTrack), nullptr);
  // Out of range values are passed through by the model; the bar stays within itself.
  Activity over;
  over.progress = 250;
  // The share is counted within the track's frame and so cannot exceed 1; a progress of 250 has to
  // read as a full bar, not as 2.5.
  EXPECT_NEAR(filledFraction(lock(over)), 1.0, 0.015);
}

TEST_F(PictureTest, LineLimitsCutWithAnEllipsis) {
  const std::string longText =
      "A song title so long that it cannot possibly fit on two lines of the lock screen card, "
      "not even in the widest phone there is, so it must be cut";
  Activity activity;
  activity.title = longText;
  activity.artist = longText;
  // The prefix makes the room's text differ from longText, which keeps the room out of the search
  // for title and artist below.
  activity.room = "Room: " + longText;
  activity.singer = "Maja";
  for (bool onIsland : {false, true}) {
    SCOPED_TRACE(onIsland ? "island" : "lock screen");
    const Picture picture =
        onIsland ? island(activity, IslandPresentation::expanded) : lock(activity);
    const DrawnItem* title = nullptr;
    const DrawnItem* artist = nullptr;
    // Title and artist carry the same text, so only their order tells them apart: the first match
    // is taken as the title and the next as the artist.
    for (const DrawnItem& item : picture.items()) {
      if (item.kind != Kind::text || item.text != longText) continue;
      (title == nullptr ? title : artist) = &item;
    }
    // The ASSERT forms leave the test at once, which keeps the lines below from reading through a
    // null pointer.
    ASSERT_NE(title, nullptr);
    ASSERT_NE(artist, nullptr);
    EXPECT_TRUE(title->ellipsized);
    EXPECT_EQ(title->lineCount, 2);
    EXPECT_TRUE(artist->ellipsized);
    EXPECT_EQ(artist->lineCount, 1);
    // The view puts "Sung by " before the name. This short line has to survive whole between
    // neighbours that are cut.
    const DrawnItem* singer = find(picture, Kind::text, "Sung by Maja");
    ASSERT_NE(singer, nullptr);
    EXPECT_FALSE(singer->ellipsized);
  }
  const Picture card = lock(activity);
  const DrawnItem* room = find(card, Kind::text, activity.room);
  ASSERT_NE(room, nullptr);
  EXPECT_TRUE(room->ellipsized);
  EXPECT_EQ(room->lineCount, 1);

  // The opposite case: a title that fits must not be marked as cut, nor take up its second line.
  Activity brief;
  brief.title = "Hi";
  const Picture briefCard = lock(brief);
  const DrawnItem* shortTitle = find(briefCard, Kind::text, "Hi");
  ASSERT_NE(shortTitle, nullptr);
  EXPECT_FALSE(shortTitle->ellipsized);
  EXPECT_EQ(shortTitle->lineCount, 1);
}

TEST_F(PictureTest, HardLineBreaksDoNotEscapeTheLineLimit) {
  Activity activity;
  // Two newlines and a paragraph separator would make four lines if each break were obeyed. The
  // item keeps the text with its breaks, which is why find can look it up by the original title.
  activity.title = "one\ntwo\nthree\u2029four";
  const Picture card = lock(activity);
  const DrawnItem* title = find(card, Kind::text, activity.title);
  ASSERT_NE(title, nullptr);
  EXPECT_LE(title->lineCount, 2);
}

TEST_F(PictureTest, NothingIsDrawnOutsideTheCard) {
  // A run of 300 wide letters without a space offers no place to break between words. The title
  // joins two such runs, so it has one ordinary break as well.
  const std::string wide(300, 'W');
  Activity activity;
  activity.room = wide;
  activity.title = wide + " " + wide;
  activity.artist = wide;
  activity.singer = wide;
  activity.progress = 100;
  const Picture card = lock(activity);
  const double s = card.scale();
  const double width = card.width() / s;
  const double height = card.height() / s;
  for (const DrawnItem& item : card.items()) {
    // The background covers the whole card, so the padding rule cannot apply to it.
    if (item.kind == Kind::background) continue;
    SCOPED_TRACE(item.text + item.symbol);
    // The limits are the 16-point padding on each side: on a card 364 points wide, items must lie
    // between 16 and 348. The 1e-6 absorbs floating-point error.
    EXPECT_GE(item.frame.x, 16 - 1e-6);
    EXPECT_GE(item.frame.y, 16 - 1e-6);
    EXPECT_LE(item.frame.maxX(), width - 16 + 1e-6);
    EXPECT_LE(item.frame.maxY(), height - 16 + 1e-6);
  }
  // The 16-point padding holds only the background (corners aside, which are rounded).
  const int pad = static_cast<int>(16 * s);
  const int corner = static_cast<int>(Renderer::lockScreenCornerRadius * s);
  // Stray pixels are counted and checked once at the end, so a failure reports one number and not
  // a message for every pixel.
  int stray = 0;
  for (int y = 0; y < card.height(); ++y) {
    for (int x = 0; x < card.width(); ++x) {
      const bool inBand = x < pad || y < pad || x >= card.width() - pad || y >= card.height() - pad;
      // The corner squares are left out because rounding makes pixels there transparent or
      // blended, and the exact comparison with navy would count them as stray.
      const bool inCorner =
          (x < corner || x >= card.width() - corner) && (y < corner || y >= card.height() - corner);
      if (inBand && !inCorner && !near(card.pixel(x, y), navy)) ++stray;
    }
  }
  EXPECT_EQ(stray, 0);

  for (auto presentation :
       {IslandPresentation::expanded, IslandPresentation::compact, IslandPresentation::minimal}) {
    const Picture shape = island(activity, presentation);
    // The background is included this time, so the bounds are the edges of the shape itself and
    // not an inner padding.
    for (const DrawnItem& item : shape.items()) {
      EXPECT_GE(item.frame.x, 0);
      EXPECT_LE(item.frame.maxX(), shape.width() / shape.scale() + 1e-6) << name(presentation);
      EXPECT_LE(item.frame.maxY(), shape.height() / shape.scale() + 1e-6) << name(presentation);
    }
  }
}

TEST_F(PictureTest, EveryScriptAndEmojiHasAFont) {
  const char* texts[] = {
      "Калинка", "月亮代表我的心", "上を向いて歩こう", "아리랑", "نسم علينا الهوى",
      "ये दोस्ती", "ירושלים של זהב", "ลอยกระทง",         "Ελλάδα", "🎤🎶👩‍🎤🇯🇵",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Activity activity;
    activity.title = text;
    activity.singer = text;
    const Picture card = lock(activity);
    const DrawnItem* title = find(card, Kind::text, text);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->unknownGlyphs, 0);
    // The singer's line mixes the Latin prefix with the script under test in one item, so both
    // have to find their glyphs within the same text.
    const DrawnItem* singer = find(card, Kind::text, std::string("Sung by ") + text);
    ASSERT_NE(singer, nullptr);
    EXPECT_EQ(singer->unknownGlyphs, 0);
  }
}

// Each text is drawn where it belongs whatever direction it takes: its ink begins at the
// leading (left) edge of its box and reaches the box's far end, so nothing was moved off
// the box or cut by it. The texts are those whose direction the shaper's Unicode data and
// ICU's judge differently (recent emoji lead an Arabic text; rare marks, letters of recent
// scripts and Siyaq numbers lead a Latin one), with ordinary ones and mixed titles beside.
TEST_F(PictureTest, EveryTextLinesUpAtItsLeadingEdgeWhateverItsDirection) {
  const char* const texts[] = {
      "🎤 فيروز",                       // a familiar emoji before Arabic
      "🪩 قاعة الديسكو",  // recent emoji before Arabic
      "🥳 يا ليل يا عين",
      "🫠 ירושלים של זהב",  // and before Hebrew
      "\u07FDBohemian Rhapsody",          // an NKo mark the shaper holds right-to-left
      "\u0890Dancing Queen",              // an Arabic format sign, the same
      "\U0001EC71 Take On Me",            // a Siyaq number that ICU holds right-to-left
      "\u1AC0Wonderwall",                 // a recent combining mark
      "Despacito — يا ليل يا عين",        // mixed, Latin first
      "يا ليل يا عين — Despacito",        // mixed, Arabic first
      "Dancing Queen",
      "نسم علينا الهوى",
  };
  // Adds up the differences of the three colour channels and ignores alpha. A pixel that is off by
  // 20 in each channel sums to 60 and is still background; one more step in any channel makes it
  // ink, which leaves out the faintest antialiasing.
  const auto isInk = [](Pixel p, Pixel background) {
    return std::abs(p.red - background.red) + std::abs(p.green - background.green) +
               std::abs(p.blue - background.blue) >
           60;
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Activity activity;
    activity.room = text;
    activity.title = text;
    // Holds the picture itself next to the colour its ink is measured against, so the items stay
    // valid throughout the inner loops.
    struct Drawn {
      const char* where;
      Picture picture;
      Pixel background;
    };
    const Drawn drawn[] = {{"lock screen", lock(activity), navy},
                           {"island", island(activity, IslandPresentation::expanded), black}};
    for (const Drawn& d : drawn) {
      SCOPED_TRACE(d.where);
      const double s = d.picture.scale();
      int boxes = 0;
      for (const DrawnItem& item : d.picture.items()) {
        if (item.kind != Kind::text || item.text != text) {
          continue;
        }
        ++boxes;
        const Rect& f = item.frame;
        ASSERT_GT(f.width, 10) << "the text takes its width";
        // The box and a little around it: ink moved off the box, or cut by it, is missing.
        const int from = std::max(0, static_cast<int>(std::floor((f.x - 3) * s)));
        const int to = std::min(d.picture.width(), static_cast<int>(std::ceil((f.maxX() + 3) * s)));
        // Starting values for an empty search: left begins past the last column and right before
        // the first, so right stays negative when no ink is found.
        int left = to;
        int right = -1;
        const int top = static_cast<int>(std::floor(f.y * s));
        const int bottom = std::min(d.picture.height(), static_cast<int>(std::ceil(f.maxY() * s)));
        for (int y = top; y < bottom; ++y) {
          for (int x = from; x < to; ++x) {
            if (isInk(d.picture.pixel(x, y), d.background)) {
              left = std::min(left, x);
              right = std::max(right, x);
            }
          }
        }
        // Records the failure and goes on to the next box, since comparing the untouched starting
        // values with the frame would only add misleading failures.
        if (right < 0) {
          ADD_FAILURE() << "nothing of the text was drawn";
          continue;
        }
        // Within a few points of the box's two ends (side bearings, the overhang allowed).
        EXPECT_NEAR(left / s, f.x, 4) << "ink begins away from the leading edge";
        // `right` is the last inked column, so one is added to get the end of the ink. For a box
        // ending at 116 points at scale 2, a last column of 231 gives 232 / 2 = 116.
        EXPECT_NEAR((right + 1) / s, f.maxX(), 4) << "ink ends away from the box's end";
      }
      // Without this count, a text that matched no item would pass with nothing checked.
      EXPECT_GE(boxes, 1);
    }
  }
}

TEST_F(PictureTest, RedactionHidesOnlyTheSinger) {
  for (bool redacted : {false, true}) {
    SCOPED_TRACE(redacted);
    const RenderOptions options = redactedIf(redacted);
    // The braced list keeps both pictures alive for the whole loop, so the item pointers found
    // inside it stay valid.
    for (const Picture& picture :
         {lock(Activity{}, options), island(Activity{}, IslandPresentation::expanded, options)}) {
      const DrawnItem* singer =
          find(picture, redacted ? Kind::redaction : Kind::text, "Sung by Maja");
      ASSERT_NE(singer, nullptr);
      // The redaction item keeps the text it hides, so the same sentence is searched under both
      // kinds: it must appear as one and be absent as the other.
      EXPECT_EQ(find(picture, redacted ? Kind::text : Kind::redaction, "Sung by Maja"), nullptr);
      EXPECT_NE(find(picture, Kind::text, "Dancing Queen"), nullptr);
      EXPECT_NE(find(picture, Kind::text, "ABBA"), nullptr);
    }
  }
  // The items only record what was drawn; comparing the encoded images shows that redaction
  // changes the pixels too.
  EXPECT_NE(lock(Activity{}, redactedIf(true)).pngData(), lock(Activity{}).pngData());
}

TEST_F(PictureTest, SymbolsAreDrawnInTheAccent) {
  struct Row {
    bool paused, stale;
    const char* symbol;
  };
  // In the last row the activity is both paused and stale, and the clock has to win over the pause
  // symbol.
  const Row rows[] = {{false, false, "music.note"}, {true, false, "pause"}, {true, true, "clock"}};
  std::vector<int> inkPerSymbol;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    Activity activity;
    activity.paused = row.paused;
    activity.stale = row.stale;
    // The literal 3s and the 9 in the sampling below depend on this scale and have to change with
    // it.
    const Picture compact = island(activity, IslandPresentation::compact, scaled(3));
    std::vector<const DrawnItem*> symbols;
    for (const DrawnItem& item : compact.items()) {
      if (item.kind == Kind::symbol) symbols.push_back(&item);
    }
    // The order of the items matters here: the waveform comes first, then the symbol that follows
    // the activity's state. The ASSERT guards both indexes.
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0]->symbol, "waveform");
    EXPECT_EQ(symbols[1]->symbol, row.symbol);
    for (const DrawnItem* symbol : symbols) {
      EXPECT_TRUE(symbol->knownSymbol);
      int ink = 0;
      const Rect& f = symbol->frame;
      for (int y = static_cast<int>(f.y * 3); y < static_cast<int>(f.maxY() * 3); ++y) {
        for (int x = static_cast<int>(f.x * 3); x < static_cast<int>(f.maxX() * 3); ++x) {
          ink += near(compact.pixel(x, y), accent, 24) ? 1 : 0;
        }
      }
      // Frame area in points times 9, for 3 by 3 pixels a point, gives the box's pixels. A box of
      // 20 by 20 points has 3600, so the ink must lie between 288 and 2520: more than a trace,
      // less than a filled block.
      const double share = ink / (f.width * f.height * 9);
      EXPECT_GT(share, 0.08) << symbol->symbol;
      EXPECT_LT(share, 0.7) << symbol->symbol;
      // The waveform is the same in each row, so only the state symbol's ink is kept. Each
      // completed row adds one count, in the order of the rows, which the indexes after the loop
      // rely on.
      if (symbol == symbols[1]) inkPerSymbol.push_back(ink);
    }
  }
  // Three different outlines.
  EXPECT_NE(inkPerSymbol[0], inkPerSymbol[1]);
  EXPECT_NE(inkPerSymbol[1], inkPerSymbol[2]);
  EXPECT_NE(inkPerSymbol[0], inkPerSymbol[2]);
}

TEST_F(PictureTest, ReusedPixelMemoryStartsClear) {
  // Pixel memory goes back to the renderer when a picture is dropped; the next
  // picture must not show what the last one drew.
  for (int round = 0; round < 3; ++round) {
    { const Picture big = lock(Activity{}, scaled(3)); }
    // The large card has gone out of scope by now, so its memory can be used again. The compact
    // picture is dropped at the end of each round in turn, which gives later rounds memory from
    // both sizes.
    const Picture compact = island(Activity{}, IslandPresentation::compact, scaled(3));
    // The corners lie outside the rounded shape, so no drawing covers them and anything left in
    // the memory would show there.
    EXPECT_EQ(compact.pixel(0, 0).alpha, 0);
    EXPECT_EQ(compact.pixel(compact.width() - 1, compact.height() - 1).alpha, 0);
  }
}

TEST_F(PictureTest, PngDataIsAPng) {
  const std::string png = island(Activity{}, IslandPresentation::minimal).pngData();
  ASSERT_GT(png.size(), 8u);
  // The length is given explicitly so that exactly the eight bytes of the PNG signature are
  // compared. The hex escape ends at the P, which is not a hex digit.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace mox
