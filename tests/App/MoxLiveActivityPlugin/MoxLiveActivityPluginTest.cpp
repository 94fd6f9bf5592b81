// The Now Playing plug-in against the in-memory system, in virtual time.
#include <algorithm>
#include <boost/json/parse.hpp>

#include "App/MoxLiveActivityPlugin/MoxLiveActivityPlugin.h"
#include "LiveActivityFixture.h"

namespace mox::testing {
namespace {

// Calls the plug-in through its method table and reads the answers from a recording sink. invoke
// only starts a call; answer, outcome and update also run the main queue until it is idle. Tests
// that need something to happen in between therefore use invoke first and ask for the outcome
// later.
class MoxLiveActivityPluginTest : public LiveActivityWorld {
 protected:
  // Invokes `method` through the plug-in's table, as the bridge does. Returns the call id.
  std::string invoke(const std::string& method, const char* optionsJSON = "{}") {
    const std::string id = "call-" + std::to_string(++calls_);
    // as_object throws when the JSON is not an object, so a mistyped option text stops the test
    // instead of reaching the plug-in.
    auto call = std::make_shared<PluginCall>(id, "MoxLiveActivity", method,
                                             boost::json::parse(optionsJSON).as_object(), sink);
    // A name that is not in the table invokes nothing, and the missing answer then fails the count
    // in answer. The call is moved into the entry, which relies on each name being in the table
    // once.
    for (const PluginMethod& entry : plugin->pluginMethods()) {
      if (entry.name == method) {
        entry.invoke(*plugin, std::move(call));
      }
    }
    return id;
  }

  // The call's one answer, after the main queue has run.
  CallAnswer answer(const std::string& id) {
    queue->runUntilIdle();
    const auto answers = sink->answersTo(id);
    // Exactly one answer is demanded, so a call left open and a call answered twice both fail
    // here. The empty answer returned below merely lets the test go on after that failure.
    EXPECT_EQ(answers.size(), 1U) << id;
    return answers.empty() ? CallAnswer{} : answers.front();
  }

  // The status an update or status call resolved with, or "rejected: message".
  std::string outcome(const std::string& id) {
    const CallAnswer a = answer(id);
    if (!a.resolved) {
      return "rejected: " + a.message;
    }
    // A call that resolves without data, as clear does, gets a text of its own, so it cannot be
    // mistaken for a status.
    if (!a.data) {
      return "no data";
    }
    return std::string(a.data->at("status").as_string());
  }

  std::string update(const char* optionsJSON) { return outcome(invoke("update", optionsJSON)); }

  // The content the only running activity shows.
  std::optional<State> shown() {
    // More than one running activity is recorded as a failure, but the first one's content is
    // still returned. With none, the result is empty, and callers that read through it need one to
    // be running.
    const auto running = NowPlaying::activities();
    EXPECT_EQ(running.size(), 1U);
    if (running.empty()) {
      return std::nullopt;
    }
    return running.front().content()->state;
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<MoxLiveActivityPlugin> plugin = std::make_shared<MoxLiveActivityPlugin>();

 private:
  int calls_ = 0;
};

TEST_F(MoxLiveActivityPluginTest, IdentityAndMethodTable) {
  EXPECT_EQ(plugin->identifier(), "MoxLiveActivityPlugin");
  EXPECT_EQ(plugin->jsName(), "MoxLiveActivity");
  std::vector<std::string> table;
  for (const auto& method : plugin->pluginMethods()) {
    table.push_back(method.name + ":" + method.returnType);
  }
  // The whole table is compared, so a method that is added, renamed or moved has to be changed
  // here too.
  EXPECT_EQ(table, (std::vector<std::string>{"status:promise", "update:promise", "clear:promise"}));
}

TEST_F(MoxLiveActivityPluginTest, OlderPlatformIsUnsupportedAndTouchesNothing) {
  const NowPlaying running = start("A", "Before");
  PlatformVersion::setCurrent({16, 1, 0});
  EXPECT_EQ(outcome(invoke("status")), "unsupported");
  // The empty title would be rejected on a supported platform. Getting "unsupported" instead shows
  // that the version is tested before the title.
  EXPECT_EQ(update(R"({"title": "", "room": "A"})"), "unsupported");
  EXPECT_EQ(update(R"({"title": "New", "room": "B"})"), "unsupported");
  EXPECT_EQ(outcome(invoke("clear")), "no data");
  // The version is raised again before the activities are read, so the checks below look at them
  // as a supported platform would show them.
  PlatformVersion::setCurrent({16, 2, 0});
  EXPECT_EQ(ids(), std::vector<std::string>{running.id()});
  EXPECT_EQ(running.content()->state.title().utf8(), "Before");
}

TEST_F(MoxLiveActivityPluginTest, SwitchedOffUpdateIsBlockedButClearStillEnds) {
  const NowPlaying a = start("A", "Before");
  start("B");
  system->settings().setActivitiesEnabled(false);
  EXPECT_EQ(outcome(invoke("status")), "blocked");
  EXPECT_EQ(update(R"({"title": "New", "room": "A"})"), "blocked");
  EXPECT_EQ(update(R"({"title": "", "room": "C"})"), "blocked");  // before the title test
  // Activity B is of another room and would be ended by an update that went through. That it still
  // runs shows a blocked update stops before it touches the list.
  EXPECT_EQ(rooms(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.content()->state.title().utf8(), "Before");

  EXPECT_EQ(outcome(invoke("clear")), "no data");
  EXPECT_TRUE(rooms().empty());
  system->settings().setActivitiesEnabled(true);
  EXPECT_EQ(outcome(invoke("status")), "available");  // evaluated afresh every time
}

TEST_F(MoxLiveActivityPluginTest, TitleIsSanitizedOrRefused) {
  const std::string letters110(110, 'a');
  const std::string letters108(108, 'b');
  struct Case {
    const char* why;
    std::string titleJSON;  // the "title" option as JSON, or empty for none
    std::string expected;   // the stored title, or empty when refused
  };
  // The limit of 110 counts scalars and is applied before the ends are trimmed. Three spaces and
  // 108 letters make 111 scalars; the cut leaves three spaces and 107 letters, and trimming leaves
  // the 107. In the skin tone case, 109 letters and the thumb fill the 110, so the tone that
  // follows is dropped.
  const Case cases[] = {
      {"absent", "", ""},
      {"not text", "42", ""},
      {"empty", R"("")", ""},
      {"only blanks", R"(" \t\r\n\u00a0\u2028 ")", ""},
      {"only control and format characters", R"("\u0000\u200b\u200d\ufeff")", ""},
      {"120 scalars cut to 110", "\"" + letters110 + "0123456789\"", letters110},
      {"three leading spaces count against the limit", "\"   " + letters108 + "\"",
       std::string(107, 'b')},
      {"line feed becomes one space", R"("Take\nOn Me")", "Take On Me"},
      {"CR LF becomes two spaces", R"("Take\r\nOn Me")", "Take  On Me"},
      {"tab inside becomes a space, ends trimmed", R"("\tA\tB\u0085")", "A B"},
      {"runs of spaces stay", R"("A   B")", "A   B"},
      {"zero-width joiner splits the emoji sequence", R"("\ud83d\udc69\u200d\ud83d\udcbb")",
       "\U0001F469 \U0001F4BB"},
      {"cut falls inside a character: the skin tone goes",
       "\"" + std::string(109, 'c') + "\\ud83d\\udc4d\\ud83c\\udffd\"",
       std::string(109, 'c') + "\U0001F44D"},
      {"nothing else is normalised", R"("Cafe\u0301")", "Cafe\u0301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // An absent title means that the key itself is left out, which is a different input from the
    // empty text tested further on.
    const std::string options =
        c.titleJSON.empty() ? R"({"room": "A"})" : R"({"room": "A", "title": )" + c.titleJSON + "}";
    const std::string result = update(options.c_str());
    if (c.expected.empty()) {
      EXPECT_EQ(result, "rejected: Now Playing needs a track title.");
      continue;
    }
    EXPECT_EQ(result, "available");
    ASSERT_TRUE(shown());
    // Compared with identical because the last case is about the exact scalars: an e followed by a
    // combining accent must be stored that way and not as the single composed letter.
    EXPECT_TRUE(shown()->title().identical(String(c.expected))) << shown()->title().utf8();
  }
}

TEST_F(MoxLiveActivityPluginTest, OtherTextsAreCutToTheirOwnLimits) {
  ASSERT_EQ(
      update(("{\"title\": \"T\", \"room\": \"" + std::string(90, 'r') + "\", \"artist\": \" " +
              std::string(90, 'a') + "\", \"singer\": \"" + std::string(90, 's') + "\\u0007\"}")
                 .c_str()),
      "available");
  // Rooms are cut at 80. For the artist the limit is 85, counted with the leading space: one space
  // and 84 letters remain, and trimming leaves 84. The singer has no leading space and keeps all
  // 85.
  EXPECT_EQ(rooms(), std::vector<std::string>{std::string(80, 'r')});
  EXPECT_EQ(shown()->artist().utf8(), std::string(84, 'a'));
  EXPECT_EQ(shown()->singer().utf8(), std::string(85, 's'));
}

TEST_F(MoxLiveActivityPluginTest, ProgressAndPausedOptions) {
  struct Case {
    const char* optionsJSON;
    std::optional<int64_t> progress;
    bool paused;
  };
  // Progress counts only as a whole number from 0 to 100, so 42.0 passes and 42.5 does not. Values
  // out of range are dropped and not moved to the nearest bound. Paused needs a real true; the
  // text "yes" and the number 1 leave it false.
  const Case cases[] = {
      {R"({"progress": 0, "paused": true})", 0, true},
      {R"({"progress": 100})", 100, false},
      {R"({"progress": 42.0})", 42, false},
      {R"({"progress": -1})", std::nullopt, false},
      {R"({"progress": 101})", std::nullopt, false},
      {R"({"progress": 9223372036854775807})", std::nullopt, false},
      {R"({"progress": 42.5, "paused": "yes"})", std::nullopt, false},
      {R"({"progress": "50", "paused": 1})", std::nullopt, false},
      {R"({"paused": false})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.optionsJSON);
    auto options = boost::json::parse(c.optionsJSON).as_object();
    // The title is added here because an update without one is rejected before progress or paused
    // could be seen.
    options["title"] = "T";
    ASSERT_EQ(update(boost::json::serialize(options).c_str()), "available");
    // No round names a room, so they all update the same activity. An unusable value must
    // therefore clear what an earlier round stored, such as the 42, and not leave it standing.
    EXPECT_EQ(shown()->progress(), c.progress);
    EXPECT_EQ(shown()->paused(), c.paused);
  }
}

TEST_F(MoxLiveActivityPluginTest, RoomIsTrimmedAndMatchedByCanonicalEquivalence) {
  const NowPlaying cafe = start("Caf\u00e9 1");  // precomposed
  EXPECT_EQ(update(R"({"title": "T", "room": " Cafe\u0301 1 "})"), "available");
  // The same id shows that the running activity was updated in place, although its room is spelled
  // with other scalars and the option had blanks around it.
  EXPECT_EQ(ids(), std::vector<std::string>{cafe.id()});
  EXPECT_EQ(cafe.content()->state.title().utf8(), "T");

  // Case and inner spacing count: another room, so the old one goes.
  EXPECT_EQ(update(R"({"title": "T", "room": "CAFÉ 1"})"), "available");
  EXPECT_EQ(rooms(), std::vector<std::string>{"CAFÉ 1"});
}

TEST_F(MoxLiveActivityPluginTest, FirstActivityOfTheRoomIsKeptEveryOtherEnded) {
  // Four activities run in the order A, B, A and one without a room. The update must keep the
  // first A and end the second one along with the other rooms, so a room never keeps two.
  const NowPlaying first = start("A", "old 1");
  start("B");
  const NowPlaying second = start("A", "old 2");
  start("");
  EXPECT_EQ(update(R"({"title": "new", "room": "A"})"), "available");
  EXPECT_EQ(ids(), std::vector<std::string>{first.id()});
  EXPECT_EQ(first.content()->state.title().utf8(), "new");
  EXPECT_EQ(second.activityState(), ActivityState::dismissed);
}

TEST_F(MoxLiveActivityPluginTest, WithoutRoomOnlyTheEmptyRoomIsKept) {
  start("A");
  EXPECT_EQ(update(R"({"title": "T"})"), "available");
  EXPECT_EQ(rooms(), std::vector<std::string>{""});
  const auto kept = ids();
  start("B");
  // A room of blanks is trimmed to nothing and so matches the activity that was started without a
  // room option.
  EXPECT_EQ(update(R"({"title": "U", "room": "  "})"), "available");
  EXPECT_EQ(ids(), kept);
}

TEST_F(MoxLiveActivityPluginTest, BackgroundAppUpdatesItsRoomButStartsNothing) {
  start("A", "old");
  // Updating a running activity is allowed in the background while starting one is not, so the
  // same call gives different results depending on whether its room is already running.
  UIApplication::shared().setApplicationState(UIApplicationState::background);
  EXPECT_EQ(update(R"({"title": "T", "room": "A"})"), "available");
  EXPECT_EQ(shown()->title().utf8(), "T");

  EXPECT_EQ(update(R"({"title": "T", "room": "B"})"), "blocked");
  EXPECT_TRUE(rooms().empty());  // the old room's activity ended all the same
}

TEST_F(MoxLiveActivityPluginTest, AppStateIsReadAfterTheWalk) {
  struct Case {
    UIApplicationState atCall;
    UIApplicationState afterWalk;
    const char* expected;
  };
  const Case cases[] = {
      {UIApplicationState::active, UIApplicationState::background, "blocked"},
      {UIApplicationState::background, UIApplicationState::active, "available"},
  };
  for (const Case& c : cases) {
    // Starting an activity needs the app in the foreground, and the round before may have left it
    // in the background.
    UIApplication::shared().setApplicationState(UIApplicationState::active);
    start("A");
    UIApplication::shared().setApplicationState(c.atCall);
    // Uses invoke and not update, because the queue must not run yet. The block queued below then
    // comes after the call's task has begun, and changes the app's state while that task is
    // waiting.
    const std::string id = invoke("update", R"({"title": "T", "room": "B"})");
    // Runs while the task waits for A's end: after the task read the list, before its end.
    DispatchQueue::main().async(
        [state = c.afterWalk] { UIApplication::shared().setApplicationState(state); });
    EXPECT_EQ(outcome(id), c.expected);
    EXPECT_EQ(rooms(), c.expected == std::string("available") ? std::vector<std::string>{"B"}
                                                              : std::vector<std::string>{});
    // Ends what this round left running, so that the next one starts from a single activity.
    invoke("clear");
    queue->runUntilIdle();
  }
}

TEST_F(MoxLiveActivityPluginTest, FailedRequestIsBlockedAndEndedOnesStayEnded) {
  // Switched off after the call was let through: the walk has already ended A.
  const NowPlaying a = start("A");
  // The call checks the switch as it is made and is let through; its task runs only once outcome
  // drives the queue. By then activities are off, so the request for room B fails after A has been
  // ended.
  const std::string id = invoke("update", R"({"title": "T", "room": "B"})");
  system->settings().setActivitiesEnabled(false);
  EXPECT_EQ(outcome(id), "blocked");
  EXPECT_EQ(a.activityState(), ActivityState::dismissed);
  EXPECT_TRUE(rooms().empty());
  system->settings().setActivitiesEnabled(true);

  // Every place taken by activities the plug-in does not own (and so does not end).
  ActivitySystem::install(std::make_shared<ActivitySystem>(ActivitySystem::Options{{}, 1}));
  // An activity of another type fills the new system's one place. The plug-in finds none of its
  // own to end, so the request for room B has no room left.
  ASSERT_TRUE(Activity<OtherAttributes>::request(
      {}, ActivityContent<OtherAttributes::ContentState>({}, {}), std::nullopt));
  EXPECT_EQ(update(R"({"title": "T", "room": "B"})"), "blocked");
  EXPECT_TRUE(rooms().empty());
  EXPECT_EQ(Activity<OtherAttributes>::activities().size(), 1U);
}

TEST_F(MoxLiveActivityPluginTest, StaleDateIsSeventyFiveSecondsAfterTheTaskStarted) {
  // Moves the clock off its start, so the event time checked below, 2 + 75 = 77, can tell the
  // activity's own start from time zero.
  queue->advance(2);
  const Date taskStart = Date::now();
  ASSERT_EQ(update(R"({"title": "T", "room": "A"})"), "available");
  const NowPlaying activity = NowPlaying::activities().front();
  EXPECT_EQ(activity.content()->staleDate, taskStart.addingTimeInterval(75));
  EXPECT_EQ(activity.content()->relevanceScore, 0);

  // Not refreshed: stale exactly at that moment, and drawn again as such.
  queue->advance(74.5);
  EXPECT_EQ(activity.activityState(), ActivityState::active);
  queue->advance(0.5);
  EXPECT_EQ(activity.activityState(), ActivityState::stale);
  EXPECT_TRUE(host->events.back().isStale);
  EXPECT_EQ(host->events.back().at, 2 + 75);

  // Refreshed, even stale: current again, with its own 75 s.
  queue->advance(10);
  // By now the clock stands at 87, ten past the stale date. The update must still find the
  // activity, since a stale one is still running, and sets its new date to 87 + 75 = 162.
  EXPECT_EQ(update(R"({"title": "U", "room": "A"})"), "available");
  EXPECT_EQ(activity.activityState(), ActivityState::active);
  EXPECT_EQ(activity.content()->staleDate, Date::now().addingTimeInterval(75));
  EXPECT_FALSE(host->events.back().isStale);
}

TEST_F(MoxLiveActivityPluginTest, BurstsEndInTheStateTheLastCallAskedFor) {
  // Calls made back to back, before the main queue runs any of their tasks. Whatever
  // the calls in between did, the end state is what the last one asked for.
  struct Call {
    const char* method;
    const char* room;  // update only
    const char* title;
  };
  struct Case {
    const char* why;
    std::vector<std::string> runningBefore;
    std::vector<Call> calls;
    std::vector<std::string> rooms;  // running at the end
    const char* title;               // shown by the one left, if any
  };
  std::vector<Call> eightForA;
  // Only the eighth call carries the title "A8", so the content shown at the end tells whether the
  // last call won.
  for (int i = 1; i <= 8; ++i) eightForA.push_back({"update", "A", i == 8 ? "A8" : "A"});
  std::vector<Call> eightThenClear = eightForA;
  eightThenClear.push_back({"clear", "", ""});
  std::vector<Call> eightRooms;
  for (const char* room : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
    eightRooms.push_back({"update", room, room});
  }
  std::vector<Call> alternating;
  // Nine calls from index 0 to 8 put A on the even ones, so the last is for A. Both rooms run
  // beforehand, which makes every call end the other room's activity.
  for (int i = 0; i < 9; ++i) alternating.push_back({"update", i % 2 ? "B" : "A", "take"});
  alternating.back().title = "last take";
  const Case cases[] = {
      {"update x8 of one room, then clear", {}, eightThenClear, {}, ""},
      {"update x8 of one room, one running", {"A"}, eightForA, {"A"}, "A8"},
      {"updates for eight rooms, one running", {"A"}, eightRooms, {"H"}, "H"},
      {"nine updates alternating two rooms", {"B", "A"}, alternating, {"A"}, "last take"},
      {"update during clear",
       {"A", "B"},
       {{"update", "C", "C"}, {"clear", "", ""}, {"update", "D", "D"}},
       {"D"},
       "D"},
      {"clear during updates",
       {"A"},
       {{"update", "B", "B"}, {"update", "C", "C"}, {"clear", "", ""}},
       {},
       ""},
      {"clear, clear, update", {"A", "B", "C"},
       {{"clear", "", ""}, {"clear", "", ""}, {"update", "A", "again"}}, {"A"}, "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string& room : c.runningBefore) start(String(room), "before");
    // Checks the starting point, because a leftover from the round before would change what the
    // calls find.
    ASSERT_EQ(rooms(), c.runningBefore);
    // Keeps a pointer to each call beside its id. The pointers lead into the constant case table,
    // which outlives the loop, and let every answer be matched to the method that was called.
    std::vector<std::pair<std::string, const Call*>> sent;
    for (const Call& call : c.calls) {
      const std::string options =
          std::string(R"({"room": ")") + call.room + R"(", "title": ")" + call.title + "\"}";
      sent.emplace_back(invoke(call.method, options.c_str()), &call);
    }
    queue->runUntilIdle();
    // Calls overtaken by later ones still have to be answered, and as successes: a caller must not
    // be left waiting because its result was replaced.
    for (const auto& [id, call] : sent) {
      EXPECT_EQ(outcome(id), call->method == std::string("clear") ? "no data" : "available")
          << id;
    }
    EXPECT_EQ(rooms(), c.rooms);
    if (!c.rooms.empty()) {
      const auto state = shown();
      ASSERT_TRUE(state);
      EXPECT_EQ(state->title().utf8(), c.title);
    }
    EXPECT_EQ(sink->duplicates(), 0U);
    invoke("clear");
    queue->runUntilIdle();
  }
}

TEST_F(MoxLiveActivityPluginTest, ATaskWaitsForTheOneBeforeToFinish) {
  // The second call's task reads the list only once the first has finished, so it finds
  // the activity the first one started and keeps it.
  const std::string first = invoke("update", R"({"title": "One", "room": "A"})");
  // Made before the queue has run, so no activity exists yet when this call arrives. Were the two
  // tasks to mix, both could find an empty list and each start an activity for the room.
  const std::string second = invoke("update", R"({"title": "Two", "room": "A"})");
  EXPECT_EQ(outcome(first), "available");
  EXPECT_EQ(outcome(second), "available");
  // Counts drawings and leaves out removals, so an activity started twice and cleaned up
  // afterwards could not pass unseen.
  const auto drawn = std::count_if(host->events.begin(), host->events.end(),
                                   [](const RecordingHost::Event& e) { return !e.removed; });
  EXPECT_EQ(drawn, 2);  // requested, then updated: never two of them
  EXPECT_EQ(ids().size(), 1U);
  EXPECT_EQ(shown()->title().utf8(), "Two");
}

TEST_F(MoxLiveActivityPluginTest, TaskOutlivesThePlugin) {
  // The task is queued but has not run when the plug-in is released on the next line, so the
  // answer has to come without it.
  const std::string id = invoke("update", R"({"title": "T", "room": "A"})");
  plugin.reset();  // the bridge let go of it; the task holds only its call
  EXPECT_EQ(outcome(id), "available");
}

}  // namespace
}  // namespace mox::testing
