// The system side: who may start activities, what it keeps, when content turns stale,
// what the widget host is told, and the user's setting on disk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LiveActivityWorld.h"

namespace mox::testing {
namespace {

// Drives the activity system, the on-disk setting and the version parser through their public
// calls and checks what comes back. The system tests run on a fixture that installs a virtual-time
// queue, a fresh system and a recording host, so a request goes to the installed system and its
// drawings end up in the host's event list. Updates and ends are coroutines: a test starts one,
// then turns the queue with runUntilIdle or advance before it looks at the outcome. The settings
// tests use a scratch folder instead and make new objects on the same path to stand for a restart
// or another process.
State song(const String& title, std::optional<int64_t> progress = {}) {
  return State(title, "Artist", "Singer", false, progress);
}

using ActivitySystemTest = LiveActivityWorld;

// Each row spoils one condition and leaves the others good, so the error can come from that
// condition alone.
TEST_F(ActivitySystemTest, RequestIsRefusedForEachReason) {
  struct Case {
    const char* why;
    OperatingSystemVersion version;
    bool enabled;
    UIApplicationState appState;
    std::optional<PushType> pushType;
    // Compared exactly: a refusal for some other reason fails the row too.
    ActivityAuthorizationError expected;
  };
  const Case cases[] = {
      {"platform before 16.2",
       {16, 1, 9},
       true,
       UIApplicationState::active,
       {},
       ActivityAuthorizationError::unsupported},
      {"switched off by the user",
       {17, 0, 0},
       false,
       UIApplicationState::active,
       {},
       ActivityAuthorizationError::denied},
      {"app inactive",
       {17, 0, 0},
       true,
       UIApplicationState::inactive,
       {},
       ActivityAuthorizationError::visibility},
      {"app in the background",
       {17, 0, 0},
       true,
       UIApplicationState::background,
       {},
       ActivityAuthorizationError::visibility},
      {"remote pushes asked for",
       {17, 0, 0},
       true,
       UIApplicationState::active,
       PushType::token,
       ActivityAuthorizationError::unsupportedTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Version, switch and app state outlive a pass of the loop, so every row sets all three rather
    // than inherit the previous row's values.
    PlatformVersion::setCurrent(c.version);
    system->settings().setActivitiesEnabled(c.enabled);
    UIApplication::shared().setApplicationState(c.appState);
    auto requested = NowPlaying::request(MoxRoomActivityAttributes("A"),
                                         NowPlaying::Content(song("T"), {}), c.pushType);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error(), c.expected);
    // A refused request must not leave a half-made activity in the list.
    EXPECT_TRUE(NowPlaying::activities().empty());
  }
  // 16.2 itself is the first version with Live Activities.
  PlatformVersion::setCurrent({16, 2, 0});
  system->settings().setActivitiesEnabled(true);
  UIApplication::shared().setApplicationState(UIApplicationState::active);
  EXPECT_TRUE(NowPlaying::request(MoxRoomActivityAttributes("A"),
                                  NowPlaying::Content(song("T"), {}), std::nullopt));
}

TEST_F(ActivitySystemTest, ContentStateOverFourKilobytesIsRefused) {
  // {"title":"…","artist":"Artist","singer":"Singer","paused":false}: 64 bytes around the title.
  const std::string frame = boost::json::serialize(song("").encode());
  // Worked out from the real encoding with an empty title, so the boundary stays exact if a fixed
  // field of the record changes length. A plain 'x' adds one byte, so this many of them fill the
  // limit to the last byte.
  const size_t fits = ActivitySystem::kMaximumContentStateBytes - frame.size();
  const auto request = [](const std::string& title) {
    return NowPlaying::request(MoxRoomActivityAttributes("A"),
                               NowPlaying::Content(song(String(title)), {}), std::nullopt);
  };

  // One byte over is refused and the exact fit below is accepted, which pins the limit as
  // inclusive.
  auto tooLarge = request(std::string(fits + 1, 'x'));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error(), ActivityAuthorizationError::attributesTooLarge);

  auto exact = request(std::string(fits, 'x'));
  ASSERT_TRUE(exact);

  // The limit counts encoded bytes: escaping and multi-byte scalars count in full.
  auto escaped = request(std::string(fits / 2 + 1, '"'));
  // A quote is encoded as a backslash and a quote, two bytes. Were fits 100, the 51 quotes would
  // take 102 bytes and be refused, though 51 plain letters would pass.
  ASSERT_FALSE(escaped);

  // An update over the limit is dropped, and the activity keeps what it showed.
  const NowPlaying activity = exact.activity();
  // The coroutine takes its arguments by value and captures nothing, so its frame holds all it
  // needs after the call has returned.
  auto task = [](NowPlaying target, NowPlaying::Content content) -> MainTask {
    co_await target.update(content);
  };
  task(activity, NowPlaying::Content(song(String(std::string(fits + 1, 'y'))), {}));
  ::testing::internal::CaptureStderr();
  // The report is written while the queue turns, which is why capturing may begin after the task
  // was started but must begin before this line.
  queue->runUntilIdle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("exceeds 4096"), std::string::npos);
  // The title is still the one of exactly fitting length, so the oversized content replaced
  // nothing.
  EXPECT_EQ(activity.content()->state.title().utf8(), std::string(fits, 'x'));
}

TEST_F(ActivitySystemTest, LimitCountsRunningActivitiesOfEveryKind) {
  // Takes the place of the fixture's system with one that allows two activities. The fixture's
  // host stays with the old system, so this test looks at lists and states, not at events.
  auto limited = std::make_shared<ActivitySystem>(ActivitySystem::Options{{}, 2});
  ActivitySystem::install(limited);
  // Takes the first of the two places with a different attributes type. If the limit were counted
  // per type, the third request below would get through.
  ASSERT_TRUE(Activity<OtherAttributes>::request(
      {}, ActivityContent<OtherAttributes::ContentState>({}, {}), std::nullopt));
  auto first = NowPlaying::request(MoxRoomActivityAttributes("A"),
                                   NowPlaying::Content(song("T"), {}), std::nullopt);
  ASSERT_TRUE(first);
  auto third = NowPlaying::request(MoxRoomActivityAttributes("B"),
                                   NowPlaying::Content(song("T"), {}), std::nullopt);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), ActivityAuthorizationError::targetMaximumExceeded);
  // The limit is shared but the lists are not: each type lists just its own activity.
  EXPECT_EQ(Activity<OtherAttributes>::activities().size(), 1U);
  EXPECT_EQ(NowPlaying::activities().size(), 1U);

  // An ended activity frees its place at once, even while it stays on screen.
  auto end = [](NowPlaying target) -> MainTask {
    co_await target.end(std::nullopt, ActivityUIDismissalPolicy::standard);
  };
  // The standard policy keeps the ended activity on screen. Its state is therefore ended and not
  // yet dismissed when the next request takes its place.
  end(first.activity());
  queue->runUntilIdle();
  EXPECT_EQ(first.activity().activityState(), ActivityState::ended);
  EXPECT_TRUE(NowPlaying::request(MoxRoomActivityAttributes("B"),
                                  NowPlaying::Content(song("T"), {}), std::nullopt));
}

TEST_F(ActivitySystemTest, ActivitiesAreListedInRequestOrderAndKeepTheirCoding) {
  start("B", "one");
  start("A", "two");
  start("B", "three");
  // Room B appears twice: two activities may have equal attributes, and the list neither merges
  // nor sorts them.
  EXPECT_EQ(rooms(), (std::vector<std::string>{"B", "A", "B"}));
  const auto listed = NowPlaying::activities();
  // Equality with a freshly built state shows that the content comes back whole through the list,
  // with the missing progress still missing.
  EXPECT_EQ(listed[2].content()->state, State("three", "", "", false, {}));

  // The host saw the record's own keyed coding, nothing else.
  ASSERT_EQ(host->events.size(), 3U);
  // Compared as text, so key order and spacing count. The state below has no progress key at all
  // when progress is unset, rather than a null.
  EXPECT_EQ(host->events[0].attributesJSON, R"({"room":"B"})");
  EXPECT_EQ(host->events[0].contentStateJSON,
            R"({"title":"one","artist":"","singer":"","paused":false})");
}

TEST_F(ActivitySystemTest, ContentTurnsStaleAtItsStaleDateUnlessUpdated) {
  // Times are binary fractions so that virtual time lands exactly on each deadline.
  auto requested = NowPlaying::request(
      MoxRoomActivityAttributes("A"),
      NowPlaying::Content(song("T"), Date::now().addingTimeInterval(10)), std::nullopt);
  ASSERT_TRUE(requested);
  const NowPlaying activity = requested.activity();
  // Virtual time is now 9.5, half a second before the first stale date at 10.
  queue->advance(9.5);
  EXPECT_EQ(activity.activityState(), ActivityState::active);

  // An update before the stale date moves it.
  auto update = [](NowPlaying target, NowPlaying::Content content) -> MainTask {
    co_await target.update(content);
  };
  // Sent at 9.5 with ten seconds to live, so the new stale date is 19.5.
  update(activity, NowPlaying::Content(song("U"), Date::now().addingTimeInterval(10)));
  // Time 10.25 lies past the first stale date. A timer left over from the first content would have
  // turned the activity stale here.
  queue->advance(0.75);
  EXPECT_EQ(activity.activityState(), ActivityState::active);
  // Time 19.25, a quarter second before the new date.
  queue->advance(9.0);
  EXPECT_EQ(activity.activityState(), ActivityState::active);
  // Time 19.5, the deadline itself: content is stale at its date, not just after it.
  queue->advance(0.25);
  EXPECT_EQ(activity.activityState(), ActivityState::stale);
  // A stale activity is still running, and is drawn again, marked stale, at that moment.
  EXPECT_EQ(NowPlaying::activities().size(), 1U);
  ASSERT_FALSE(host->events.empty());
  EXPECT_TRUE(host->events.back().isStale);
  // An exact comparison of doubles, possible because every step so far is a binary fraction.
  EXPECT_EQ(host->events.back().at, 19.5);

  // Fresh content makes it current again; content already out of date arrives stale.
  update(activity, NowPlaying::Content(song("V"), Date::now().addingTimeInterval(5)));
  queue->runUntilIdle();
  EXPECT_EQ(activity.activityState(), ActivityState::active);
  EXPECT_FALSE(host->events.back().isStale);
  // The date is a second in the past, so the state must turn stale with no virtual time passing:
  // runUntilIdle is enough and no advance is needed.
  update(activity, NowPlaying::Content(song("W"), Date::now().addingTimeInterval(-1)));
  queue->runUntilIdle();
  EXPECT_EQ(activity.activityState(), ActivityState::stale);
  EXPECT_TRUE(host->events.back().isStale);
}

// Ending has two effects at different times. The activity stops running at once, while its removal
// from the screen waits for the policy.
TEST_F(ActivitySystemTest, EndedActivitiesLeaveTheScreenByTheirPolicy) {
  struct Case {
    const char* why;
    ActivityUIDismissalPolicy::Kind kind;
    double onScreen;  // seconds from the end until the host is told to remove it
  };
  const Case cases[] = {
      {"immediate", ActivityUIDismissalPolicy::Kind::immediate, 0},
      {"standard", ActivityUIDismissalPolicy::Kind::standard,
       ActivitySystem::kEndedActivityLifetime},
      {"after a minute", ActivityUIDismissalPolicy::Kind::after, 60},
      {"after a day: no longer than standard", ActivityUIDismissalPolicy::Kind::after,
       ActivitySystem::kEndedActivityLifetime},
      {"after a past date", ActivityUIDismissalPolicy::Kind::after, 0},
  };
  // Matched to the cases by index, so a row added above needs an entry here. The immediate and
  // standard rows hold 0 because their expected times do not depend on a date. A day is cut down
  // to the standard lifetime, and -5 is raised to no wait at all.
  const double requestedAfter[] = {0, 0, 60, 24 * 60 * 60, -5};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.why);
    // The last event is examined below, so those of the previous case have to go first.
    host->events.clear();
    const NowPlaying activity = start("A");
    // Virtual time carries on from case to case, so the removal is measured from here and not from
    // zero.
    const double ended = queue->elapsed();
    const ActivityUIDismissalPolicy policy{c.kind,
                                           Date::now().addingTimeInterval(requestedAfter[i])};
    bool done = false;
    // The flag is a reference to a local of this pass. That holds because the queue is run until
    // the coroutine has finished, before the local goes away.
    auto end = [](NowPlaying target, ActivityUIDismissalPolicy how, bool& flag) -> MainTask {
      co_await target.end(NowPlaying::Content(song("Last"), {}), how);
      flag = true;
    };
    end(activity, policy, done);
    queue->runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(NowPlaying::activities().empty());  // no longer running, at once
    // With no time on screen the activity may already be dismissed here, so these checks are for
    // the other rows.
    if (c.onScreen > 0) {
      // Still shown, with the final content.
      EXPECT_EQ(activity.activityState(), ActivityState::ended);
      EXPECT_EQ(activity.content()->state.title().utf8(), "Last");
    }
    // Goes past the longest stay, so every row ends dismissed. When it happened is read from the
    // event's own time stamp, not from this jump.
    queue->advance(ActivitySystem::kEndedActivityLifetime + 1);
    EXPECT_EQ(activity.activityState(), ActivityState::dismissed);
    ASSERT_FALSE(host->events.empty());
    EXPECT_TRUE(host->events.back().removed);
    EXPECT_EQ(host->events.back().at - ended, c.onScreen);
  }
}

TEST_F(ActivitySystemTest, HostConnectedLaterIsToldWhatIsOnScreen) {
  start("A", "one");
  start("B", "two");
  const size_t heardBefore = host->events.size();
  auto late = std::make_shared<RecordingHost>(queue);
  system->addWidgetHost(late);
  queue->runUntilIdle();
  // One drawing for each activity on screen, in request order.
  ASSERT_EQ(late->events.size(), 2U);
  EXPECT_EQ(late->events[0].attributesJSON, R"({"room":"A"})");
  EXPECT_EQ(late->events[1].attributesJSON, R"({"room":"B"})");
  EXPECT_EQ(host->events.size(), heardBefore) << "the first host is not told again";

  // From then on both hear of every change.
  start("C", "three");
  // The last event is the new room for both hosts, so connecting a second host did not displace
  // the first.
  EXPECT_EQ(late->events.back().attributesJSON, R"({"room":"C"})");
  EXPECT_EQ(host->events.back().attributesJSON, R"({"room":"C"})");
}

// The user's setting on disk.
class ActivitySettingsTest : public ::testing::Test {
 protected:
  // Process number and test name keep runs side by side apart. The folder is cleared but not
  // created, so a test starts with neither file nor parent folders, and saving has to make them.
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("mox-settings-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    file = folder / "mox" / "live-activities.json";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Puts raw bytes in place without going through ActivitySettings, so a test can plant content
  // that the class would not write itself.
  void write(const std::string& text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path folder;
  std::filesystem::path file;
};

TEST_F(ActivitySettingsTest, SwitchSurvivesARestart) {
  {
    ActivitySettings settings(file);
    EXPECT_TRUE(settings.areActivitiesEnabled());  // no file: allowed
    EXPECT_TRUE(settings.setActivitiesEnabled(false));
    EXPECT_FALSE(settings.areActivitiesEnabled());
  }
  {
    // A second object on the same path knows nothing of the first, so the answer has to come from
    // disk.
    ActivitySettings restarted(file);
    EXPECT_FALSE(restarted.areActivitiesEnabled());
    EXPECT_TRUE(restarted.setActivitiesEnabled(true));
  }
  EXPECT_TRUE(ActivitySettings(file).areActivitiesEnabled());
  // Nothing but the file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(ActivitySettingsTest, ALinkOrALeftoverNeverSteersTheWrite) {
  // A link where the file goes is replaced, not written through; a temporary file left by
  // a crash is neither reused nor in the way.
  const auto victim = folder / "victim.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(victim) << "someone else's";
  std::filesystem::create_symlink(victim, file);
  // Named in the pattern of a temporary file beside the target, so a save has to cope with one
  // already lying there.
  std::ofstream(file.parent_path() / ".live-activities.json.tmp-0123456789abcdef") << "crash";
  EXPECT_TRUE(ActivitySettings(file).setActivitiesEnabled(false));
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_FALSE(ActivitySettings(file).areActivitiesEnabled());
  // Read through the real path: had the save followed the link, the setting would stand here
  // instead.
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

TEST_F(ActivitySettingsTest, ChangeByAnotherProcessIsSeen) {
  ActivitySettings running(file);
  EXPECT_TRUE(running.areActivitiesEnabled());
  ActivitySettings(file).setActivitiesEnabled(false);  // e.g. the mox-live-activities command
  // The object had already answered true, so it cannot be living off its first reading. Removing
  // the file below likewise brings back the default, without a new object.
  EXPECT_FALSE(running.areActivitiesEnabled());
  std::filesystem::remove(file);
  EXPECT_TRUE(running.areActivitiesEnabled());
}

// In every row the answer is the default, true, even where the text plainly means off, such as the
// string "false" in place of the boolean.
TEST_F(ActivitySettingsTest, DamagedFileIsReportedAndMeansTheDefault) {
  const struct {
    const char* why;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "activitiesEnabled = false"},
      {"cut short", R"({"activitiesEnabled": fal)"},
      {"not an object", "[false]"},
      {"key missing", R"({"enabled": false})"},
      {"wrong type", R"({"activitiesEnabled": "false"})"},
      {"not UTF-8", "\xff\xfe\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write(c.text);
    // A new object for each row, since a report is made once and then held back on later looks.
    ActivitySettings settings(file);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(settings.areActivitiesEnabled());
    // The second look is what could produce a second report; the search below wants the path to
    // occur exactly once.
    EXPECT_TRUE(settings.areActivitiesEnabled());
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(file.string()), std::string::npos) << report;
    // Reported once, not on every look.
    EXPECT_EQ(report.find(file.string()), report.rfind(file.string())) << report;
    // Switching writes a good file over the damaged one.
    EXPECT_TRUE(settings.setActivitiesEnabled(false));
    EXPECT_FALSE(ActivitySettings(file).areActivitiesEnabled());
  }
  // Unknown keys are not damage.
  write(R"({"activitiesEnabled": false, "later": 1})");
  ::testing::internal::CaptureStderr();
  // The value has to be false here: a file rejected for its extra key would give the default,
  // true.
  EXPECT_FALSE(ActivitySettings(file).areActivitiesEnabled());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ActivitySettingsTest, UnwritableFileKeepsTheSwitchForThisRun) {
  // Makes an empty regular file where the path below needs a folder, so saving fails whatever the
  // user's permissions, even for root.
  write("");
  const auto blocked = file / "live-activities.json";  // its folder is a file
  ActivitySettings settings(blocked);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(settings.setActivitiesEnabled(false));
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  // A failed save is told by the false result, yet the object still answers with the user's choice
  // rather than with the default.
  EXPECT_FALSE(settings.areActivitiesEnabled());
}

TEST_F(ActivitySettingsTest, DefaultFileFollowsXdgConfigHome) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied because setenv and unsetenv may invalidate what getenv returned. From here on the two
  // pointers serve just to tell set from unset.
  const std::string keepConfig = savedConfig ? savedConfig : "";
  const std::string keepHome = savedHome ? savedHome : "";

  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(ActivitySettings::defaultFile(),
            std::filesystem::path("/cfg/mox/live-activities.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(ActivitySettings::defaultFile(),
            std::filesystem::path("/home/u/.config/mox/live-activities.json"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable there is no path to offer, and the result is empty rather than a
  // relative path.
  EXPECT_EQ(ActivitySettings::defaultFile(), std::nullopt);

  // Tells a variable that was empty from one that was not set, so later tests find the environment
  // as it was.
  savedConfig ? ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  savedHome ? ::setenv("HOME", keepHome.c_str(), 1) : ::unsetenv("HOME");
}

// Missing parts count as zero, so "17" is 17.0.0. The whole text must fit the form: "16.2x" is
// refused, not read as 16.2, and so are a dangling dot, a fourth part, a sign and a number as
// large as 99999.
TEST(PlatformVersionTest, ParsesWhatTheEnvironmentMayHold) {
  EXPECT_EQ(OperatingSystemVersion::parse("16.2"), (OperatingSystemVersion{16, 2, 0}));
  EXPECT_EQ(OperatingSystemVersion::parse("17"), (OperatingSystemVersion{17, 0, 0}));
  EXPECT_EQ(OperatingSystemVersion::parse("16.1.3"), (OperatingSystemVersion{16, 1, 3}));
  for (const char* bad : {"", "16.", ".2", "16.2.1.0", "16,2", "-1", "16.2x", "99999"}) {
    EXPECT_EQ(OperatingSystemVersion::parse(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace mox::testing
