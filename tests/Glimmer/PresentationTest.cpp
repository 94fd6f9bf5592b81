// The presentation model of the Now Playing activity: which elements appear for which
// context, their texts, styles, modifier order and accessibility labels.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "GlimmerTestSupport.h"
#include "Platform/WidgetKit/Inspection.h"

namespace mox {
namespace {

using fixture::Activity;
using fixture::present;
using Position = DynamicIslandExpandedRegionPosition;

// Both are written as n / 255.0 because the tests compare colours with plain equality, so an
// expected channel must come out as the same double as the model's. 14, 183 and 255 are 0E, B7 and
// FF in the hex form checked further down.
constexpr Color accent{Color::RGBColorSpace::sRGB, 14.0 / 255.0, 183.0 / 255.0, 255.0 / 255.0};
constexpr Color navy{Color::RGBColorSpace::sRGB, 9.0 / 255.0, 14.0 / 255.0, 24.0 / 255.0};
const Color muted = Color::white.opacity(0.82);

// Slot indices of the details block.
enum Slot { title, artist, singer, status, progress };

// The root of the lock screen has to be a VStack, since the result of the cast is dereferenced
// unchecked. The reference points into p, so p must outlive it; the same goes for the next three
// helpers.
const VStack& lockStack(const ActivityPresentations& p) {
  return *p.lockScreen.as<VStack>();
}
// Child 0 of the lock stack is the room label, child 1 the details block.
const View& lockDetails(const ActivityPresentations& p) {
  return lockStack(p).children.at(1);
}
const View& islandDetails(const ActivityPresentations& p) {
  return p.dynamicIsland.region(Position::bottom)->content;
}
// The enum value is used directly as the child index. That works because an absent slot keeps its
// place as an empty view instead of being removed, so progress is child 4 even when the artist is
// missing.
const View& slot(const View& details, Slot s) {
  return details.as<VStack>()->children.at(s);
}
// A view of another kind gives a marker string instead of a null dereference, so a mismatch shows
// up as a readable failure in the comparison.
std::string shown(const View& view) {
  if (const auto* text = view.as<Text>()) return text->resolved({}).utf8();
  return "<not a text>";
}
// An empty result means either no label modifier or a label that resolves to nothing; callers
// treat the two alike.
std::string labelOf(const View& view) {
  const auto* label = view.modifier<AccessibilityLabelModifier>();
  return label ? label->label.resolved({}).utf8() : "";
}
std::string symbolOf(const View& view) {
  const auto* image = view.as<Image>();
  return image ? image->systemName.utf8() : "<not an image>";
}

TEST(Presentation, StatusTextAndCompactSymbolFollowStaleThenPaused) {
  struct Row {
    bool paused, stale;
    const char* status;
    const char* compactSymbol;
  };
  // All four combinations of the two flags, so the last row settles which one wins when both are
  // set.
  const Row rows[] = {
      {false, false, "Now Playing", "music.note"},
      {true, false, "Paused", "pause"},
      {false, true, "Last updated in Booth", "clock"},
      {true, true, "Last updated in Booth", "clock"},  // stale wins over paused
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "paused=" << row.paused << " stale=" << row.stale);
    Activity activity;
    activity.paused = row.paused;
    activity.stale = row.stale;
    const auto p = present(activity);
    EXPECT_EQ(shown(slot(lockDetails(p), status)), row.status);
    const View& trailing = p.dynamicIsland.region(Position::trailing)->content;
    EXPECT_EQ(shown(trailing), row.status);
    // The compact trailing and minimal views show symbols, so the status words reach them only as
    // accessibility labels. The compact symbol changes with the state, while the minimal one stays
    // the waveform in every row.
    EXPECT_EQ(symbolOf(p.dynamicIsland.compactTrailing()), row.compactSymbol);
    EXPECT_EQ(labelOf(p.dynamicIsland.compactTrailing()), row.status);
    EXPECT_EQ(symbolOf(p.dynamicIsland.minimal()), "waveform");
    EXPECT_EQ(labelOf(p.dynamicIsland.minimal()), row.status);
  }
}

TEST(Presentation, SlotsAppearOnlyWhenTheirConditionHolds) {
  struct Row {
    const char* artist;
    const char* singer;
    std::optional<int64_t> progress;
    bool stale;
    std::vector<Slot> lock;  // slots present on the lock screen, in order
  };
  // The bar depends on whether progress has a value, not on its size: 0 still shows it and nullopt
  // does not. Title and status are expected in every row, and staleness removes only the bar.
  const Row rows[] = {
      {"ABBA", "Maja", 42, false, {title, artist, singer, status, progress}},
      {"", "Maja", 42, false, {title, singer, status, progress}},
      {"ABBA", "", 42, false, {title, artist, status, progress}},
      {"", "", std::nullopt, false, {title, status}},
      {" ", " ", std::nullopt, false, {title, artist, singer, status}},  // a blank is text
      {"ABBA", "Maja", 0, false, {title, artist, singer, status, progress}},
      {"ABBA", "Maja", 100, false, {title, artist, singer, status, progress}},
      {"ABBA", "Maja", 50, true, {title, artist, singer, status}},  // stale hides the bar
      {"", "", std::nullopt, true, {title, status}},
  };
  for (const Row& row : rows) {
    // -1 merely stands for "no progress" in the failure message; it is never given to the
    // activity.
    SCOPED_TRACE(::testing::Message()
                 << "artist='" << row.artist << "' singer='" << row.singer
                 << "' progress=" << row.progress.value_or(-1) << " stale=" << row.stale);
    Activity activity;
    activity.artist = row.artist;
    activity.singer = row.singer;
    activity.progress = row.progress;
    activity.stale = row.stale;
    const auto p = present(activity);
    // Both blocks are checked against the same row; the flag says whether the block carries the
    // status line. The pointers refer into p, which lives for the whole iteration.
    for (const auto& [details, showsStatus] :
         {std::pair{&lockDetails(p), true}, std::pair{&islandDetails(p), false}}) {
      // From here on this vector hides the function of the same name, so the presentation has to
      // be built before it.
      std::vector<Slot> present;
      const auto& children = details->as<VStack>()->children;
      // The count is five whichever slots are shown. Checking it first also keeps each index below
      // within the range of Slot.
      ASSERT_EQ(children.size(), 5u);
      for (size_t i = 0; i < children.size(); ++i) {
        if (!children[i].isEmpty()) present.push_back(static_cast<Slot>(i));
      }
      // The island's expectation is derived from the lock screen's by dropping status: the first
      // row becomes title, artist, singer, progress.
      std::vector<Slot> expected = row.lock;
      if (!showsStatus) std::erase(expected, status);
      EXPECT_EQ(present, expected) << (showsStatus ? "lock screen" : "island bottom");
    }
  }
}

TEST(Presentation, ProgressIsPassedThroughAsValueOverHundred) {
  // 150 and -5 lie outside the range of a percentage and must come through unclamped, giving
  // fractions of 1.5 and -0.05.
  for (int64_t value : {int64_t{0}, int64_t{37}, int64_t{100}, int64_t{150}, int64_t{-5}}) {
    SCOPED_TRACE(value);
    Activity activity;
    activity.progress = value;
    const auto p = present(activity);
    for (const View* details : {&lockDetails(p), &islandDetails(p)}) {
      const auto* bar = slot(*details, progress).as<ProgressView>();
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(bar->value, static_cast<double>(value));
      EXPECT_EQ(bar->total, 100.0);
      EXPECT_DOUBLE_EQ(bar->fractionCompleted(), static_cast<double>(value) / 100.0);
    }
  }
}

TEST(Presentation, DetailsSlotsCarryTheirStylesInOrder) {
  // The default activity has to fill all five slots, that is, have an artist, a singer and a
  // progress value and not be stale; otherwise some rows below would meet an empty view.
  const auto p = present(Activity{});
  const View& details = lockDetails(p);
  EXPECT_EQ(details.modifiers(),
            (std::vector<Modifier>{FrameModifier{infinity, Alignment::leading}}));
  EXPECT_EQ(details.as<VStack>()->alignment, HorizontalAlignment::leading);
  EXPECT_EQ(details.as<VStack>()->spacing, 4);

  struct Row {
    Slot slot;
    std::vector<Modifier> modifiers;
  };
  const Row rows[] = {
      {title,
       {FontModifier{Font::headline}, ForegroundStyleModifier{Color::white}, LineLimitModifier{2}}},
      {artist, {FontModifier{Font::caption}, ForegroundStyleModifier{muted}, LineLimitModifier{1}}},
      {singer,
       {FontModifier{Font::caption}, ForegroundStyleModifier{muted}, LineLimitModifier{1},
        PrivacySensitiveModifier{true}}},
      {status, {FontModifier{Font::caption2}, ForegroundStyleModifier{accent}}},
      {progress,
       {TintModifier{accent},
        AccessibilityLabelModifier{Text(LocalizedStringKey("Song progress"))}}},
  };
  // The modifier lists are compared as vectors, so the order counts as well as the content: the
  // same modifiers applied in another order fail.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    EXPECT_EQ(slot(details, row.slot).modifiers(), row.modifiers);
    // The island's bottom region is the same block without the status line.
    if (row.slot != status) {
      EXPECT_EQ(slot(islandDetails(p), row.slot), slot(details, row.slot));
    }
  }
  EXPECT_EQ(slot(details, title).as<Text>()->verbatim(), String("Dancing Queen"));
  // The artist is plain text, whereas the singer line keeps its key and its argument apart until
  // it is resolved. Comparing the key therefore checks both the format and the inserted name.
  EXPECT_FALSE(slot(details, artist).as<Text>()->isLocalized());
  const Text& singerText = *slot(details, singer).as<Text>();
  ASSERT_TRUE(singerText.isLocalized());
  EXPECT_EQ(singerText.key(), LocalizedStringKey("Sung by %@", {String("Maja")}));
}

TEST(Presentation, LockScreenWrapsRoomLabelAndDetails) {
  const auto p = present(Activity{});
  EXPECT_EQ(p.lockScreen.modifiers(),
            (std::vector<Modifier>{PaddingModifier{16}, ActivityBackgroundTintModifier{navy},
                                   ActivitySystemActionForegroundColorModifier{Color::white}}));
  const VStack& stack = lockStack(p);
  EXPECT_EQ(stack.alignment, HorizontalAlignment::leading);
  EXPECT_EQ(stack.spacing, 8);
  ASSERT_EQ(stack.children.size(), 2u);
  const View& room = stack.children[0];
  ASSERT_NE(room.as<Label>(), nullptr);
  EXPECT_EQ(room.as<Label>()->systemImage, String("waveform"));
  EXPECT_EQ(room.modifiers(),
            (std::vector<Modifier>{FontModifier{Font::caption.weight(Font::Weight::semibold)},
                                   LineLimitModifier{1}, ForegroundStyleModifier{accent}}));
}

TEST(Presentation, ColoursAreExactFractionsOf255) {
  const auto p = present(Activity{});
  const Color shownAccent =
      p.lockScreen.as<VStack>()->children[0].modifier<ForegroundStyleModifier>()->color;
  const Color shownNavy = p.lockScreen.modifier<ActivityBackgroundTintModifier>()->color;
  // Exact equality is intended: hex has only 256 steps per channel, so a slightly rounded fraction
  // could still print the right code. 255.0 / 255.0 is exactly 1.0.
  EXPECT_EQ(shownAccent.red(), 14.0 / 255.0);
  EXPECT_EQ(shownAccent.green(), 183.0 / 255.0);
  EXPECT_EQ(shownAccent.blue(), 1.0);
  EXPECT_EQ(shownAccent.alpha(), 1.0);
  EXPECT_EQ(shownAccent.hex(), "#0EB7FF");
  EXPECT_EQ(shownNavy.red(), 9.0 / 255.0);
  EXPECT_EQ(shownNavy.green(), 14.0 / 255.0);
  EXPECT_EQ(shownNavy.blue(), 24.0 / 255.0);
  EXPECT_EQ(shownNavy.hex(), "#090E18");
  EXPECT_EQ(shownNavy.colorSpace(), Color::RGBColorSpace::sRGB);
  EXPECT_EQ(p.dynamicIsland.keylineTintColor(), accent);
  EXPECT_EQ(muted.alpha(), 0.82);
}

TEST(Presentation, RoomLabelFallsBackOnlyWhenEmpty) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "Karaoke Booth"}, {"   ", "   "}, {"Booth 7", "Booth 7"}};
  Activity named;
  // Built with the fixture's own room and then compared as a whole with the island of each row, so
  // a room name leaking into any compared part of it would fail.
  const DynamicIsland reference = present(named).dynamicIsland;
  for (const auto& [room, label] : rows) {
    SCOPED_TRACE(room);
    Activity activity;
    activity.room = room;
    const auto p = present(activity);
    const Label& shownLabel = *lockStack(p).children[0].as<Label>();
    // The title is verbatim in every row, the fallback included, so a room name is never looked up
    // as a localisation key.
    EXPECT_FALSE(shownLabel.title.isLocalized());
    EXPECT_EQ(shownLabel.title.verbatim().utf8(), label);
    EXPECT_EQ(p.dynamicIsland, reference) << "the room never shows in the island";
  }
}

TEST(Presentation, SingerLineShowsTheKeyTextAndInsertsTheSingerLiterally) {
  const std::pair<const char*, const char*> rows[] = {
      {"Maja", "Sung by Maja"},
      {"%@ and 100%", "Sung by %@ and 100%"},  // the argument is not a format
      {"李小龙 🎤", "Sung by 李小龙 🎤"},
  };
  for (const auto& [singerName, line] : rows) {
    Activity activity;
    activity.singer = singerName;
    // The temporary presentation lives until the end of the full expression, and shown returns its
    // string by value, so no reference outlives it.
    EXPECT_EQ(shown(slot(lockDetails(present(activity)), singer)), line);
  }
}

// Contexts covering the state space, for the rules that hold in all of them.
std::vector<Activity> allContexts() {
  // Two rooms, two values for the people, three progress values and four flag combinations give 2
  // * 2 * 3 * 4 = 48 contexts.
  std::vector<Activity> out;
  for (const char* room : {"", "Booth 3"}) {
    for (const char* people : {"", "x"}) {
      for (std::optional<int64_t> progress :
           {std::optional<int64_t>{}, std::optional<int64_t>{0}, std::optional<int64_t>{100}}) {
        for (int flags = 0; flags < 4; ++flags) {
          Activity a;
          a.room = room;
          // Artist and singer are set or empty together here; the cases where only one is missing
          // are rows of the slot test above.
          a.artist = a.singer = people;
          a.progress = progress;
          // Bit 0 is paused and bit 1 is stale, so flags = 3 sets both.
          a.paused = flags & 1;
          a.stale = flags & 2;
          out.push_back(a);
        }
      }
    }
  }
  return out;
}

TEST(Presentation, OnlyTheSingerLineIsPrivacySensitive) {
  for (const Activity& activity : allContexts()) {
    const auto p = present(activity);
    std::vector<std::string> sensitive;
    auto collect = [&](const View& view) {
      if (view.modifier<PrivacySensitiveModifier>()) sensitive.push_back(shown(view));
    };
    fixture::visit(p.lockScreen, collect);
    fixture::visit(p.dynamicIsland, collect);
    // A singer is expected twice, once from the lock screen and once from the island's bottom
    // region. With an empty singer nothing at all may be marked, and a marked view that is not a
    // text would fail through shown's marker string.
    const std::vector<std::string> expected =
        activity.singer.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>(2, "Sung by " + activity.singer);
    EXPECT_EQ(sensitive, expected);
  }
}

TEST(Presentation, IslandShapeHoldsForEveryContext) {
  // Taken from the default activity as the reference for every context: neither the room, the
  // people, the progress nor the flags may change this view. Its label is the fixed key, not the
  // room's name.
  const View compactLeading = present(Activity{}).dynamicIsland.compactLeading();
  EXPECT_EQ(symbolOf(compactLeading), "waveform");
  EXPECT_EQ(compactLeading.modifiers(),
            (std::vector<Modifier>{
                ForegroundStyleModifier{accent},
                AccessibilityLabelModifier{Text(LocalizedStringKey("Karaoke Booth"))}}));
  for (const Activity& activity : allContexts()) {
    SCOPED_TRACE(::testing::Message() << "room='" << activity.room << "' paused=" << activity.paused
                                      << " stale=" << activity.stale);
    const DynamicIsland island = present(activity).dynamicIsland;
    // Stops the test before the indexed accesses below if a region is missing.
    ASSERT_EQ(island.expanded().size(), 3u);
    const Position order[] = {Position::leading, Position::trailing, Position::bottom};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(island.expanded()[i].position, order[i]);
      EXPECT_EQ(island.expanded()[i].priority, 0.0);
    }
    // The expanded leading region must be the very same view as the compact one, modifiers and
    // label included.
    EXPECT_EQ(island.expanded()[0].content, compactLeading) << "expanded leading";
    EXPECT_EQ(island.compactLeading(), compactLeading);
    EXPECT_EQ(symbolOf(island.minimal()), "waveform");
    const View& trailing = island.expanded()[1].content;
    EXPECT_EQ(trailing.modifiers(), (std::vector<Modifier>{FontModifier{Font::caption},
                                                           ForegroundStyleModifier{accent}}));
    // Every presentation has something for assistive technologies to read: a label,
    // or, for the trailing text, the text itself.
    for (const View* view : {&island.compactLeading(), &island.compactTrailing(), &island.minimal(),
                             &island.expanded()[0].content}) {
      EXPECT_FALSE(labelOf(*view).empty());
    }
    EXPECT_FALSE(shown(trailing).empty());
    EXPECT_EQ(island.keylineTintColor(), accent);
    // No status line below: the status is the trailing text.
    EXPECT_TRUE(slot(island.expanded()[2].content, status).isEmpty());
  }
}

TEST(Presentation, InspectionListsModifiersInOrderWithLabels) {
  const auto p = present(Activity{});
  const boost::json::object tree = inspect(p);
  const auto& details = tree.at("lockScreen").at("children").at(1);
  // The tree mirrors the view hierarchy, so the Slot indices apply here too: 2 is the singer and 4
  // the progress bar.
  const auto& singerNode = details.at("children").at(2);
  std::vector<std::string> names;
  for (const auto& m : singerNode.at("modifiers").as_array()) {
    names.emplace_back(m.at("modifier").as_string());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"font", "foregroundStyle", "lineLimit", "privacySensitive"}));
  EXPECT_EQ(singerNode.at("content"), "Sung by Maja");
  EXPECT_EQ(singerNode.at("style").at("privacySensitive"), true);
  EXPECT_EQ(details.at("children").at(4).at("accessibilityLabel"), "Song progress");
  const auto& island = tree.at("dynamicIsland");
  EXPECT_EQ(island.at("compactLeading").at("accessibilityLabel"), "Karaoke Booth");
  EXPECT_EQ(island.at("compactTrailing").at("accessibilityLabel"), "Now Playing");
  EXPECT_EQ(island.at("minimal").at("accessibilityLabel"), "Now Playing");
  EXPECT_EQ(island.at("keylineTint").at("hex"), "#0EB7FF");

  // Two separate causes of absence in one activity: the empty artist removes slot 1 and staleness
  // removes the bar in slot 4. Both keep their place in the array, so the indices of the other
  // slots do not shift.
  Activity stale;
  stale.stale = true;
  stale.artist = "";
  const auto staleTree = inspect(present(stale));
  const auto& staleDetails = staleTree.at("lockScreen").at("children").at(1).at("children");
  EXPECT_TRUE(staleDetails.at(1).is_null()) << "an absent slot is null";
  EXPECT_TRUE(staleDetails.at(4).is_null());
}

}  // namespace
}  // namespace mox
