// Many bridge threads calling update and clear at once, while the main thread runs the
// tasks. Built with -fsanitize=thread in the tsan preset.
#include <boost/json/serialize.hpp>
#include <map>
#include <set>
#include <thread>

#include "App/MoxLiveActivityPlugin/MoxLiveActivityPlugin.h"
#include "LiveActivityFixture.h"

namespace mox::testing {
namespace {

using MoxLiveActivityPluginThreadTest = LiveActivityWorld;

TEST_F(MoxLiveActivityPluginThreadTest, OverlappingUpdatesAndClearsFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kCallsPerThread = 60;
  const char* const rooms[] = {"A", "B", " A ", ""};

  auto plugin = std::make_shared<MoxLiveActivityPlugin>();
  auto sink = std::make_shared<RecordingSink>();
  struct Sent {
    std::string method;
    std::string room;  // as the plug-in will see it, trimmed
    std::string title;
  };
  std::vector<std::map<std::string, Sent>> sent(kThreads);

  std::vector<std::thread> bridges;
  for (int t = 0; t < kThreads; ++t) {
    bridges.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        boost::json::object options;
        std::string method = "update";
        if (i % 7 == 3) {
          method = "clear";
        } else if (i % 11 == 5) {
          method = "status";
        }
        const std::string room = rooms[static_cast<size_t>(t + i) % std::size(rooms)];
        const std::string title = "Song " + id;
        options["room"] = room;
        options["title"] = title;
        options["progress"] = i;
        auto call = std::make_shared<PluginCall>(id, "MoxLiveActivity", method, options, sink);
        if (method == "update") {
          plugin->update(std::move(call));
        } else if (method == "clear") {
          plugin->clear(std::move(call));
        } else {
          plugin->status(std::move(call));
        }
        sent[static_cast<size_t>(t)][id] = {method, room == " A " ? "A" : room, title};
      }
    });
  }
  // The main thread runs the main queue while the bridges call in.
  const size_t total = kThreads * kCallsPerThread;
  const bool allAnswered =
      queue->runUntil([&] { return sink->answeredCalls() == total; }, std::chrono::seconds(60));
  for (auto& bridge : bridges) {
    bridge.join();
  }
  ASSERT_TRUE(allAnswered) << sink->answeredCalls() << " of " << total;
  queue->runUntilIdle();
  EXPECT_EQ(sink->duplicates(), 0U);

  // Every call answered once, as its method answers; note what each available update showed.
  std::set<std::pair<std::string, std::string>> shownByAvailableUpdates;  // room, title
  for (const auto& calls : sent) {
    for (const auto& [id, call] : calls) {
      const auto answers = sink->answersTo(id);
      ASSERT_EQ(answers.size(), 1U) << id;
      const CallAnswer& answer = answers.front();
      ASSERT_TRUE(answer.resolved) << id << ": " << answer.message;
      if (call.method == "clear") {
        EXPECT_FALSE(answer.data) << id;
        continue;
      }
      ASSERT_TRUE(answer.data) << id;
      const std::string status(answer.data->at("status").as_string());
      if (call.method == "status") {
        EXPECT_EQ(status, "available") << id;
      } else {
        // The tasks take turns, so no update finds the system's limit reached.
        EXPECT_EQ(status, "available") << id;
        shownByAvailableUpdates.insert({call.room, call.title});
      }
    }
  }

  // At most the one activity of the last update (none when a clear came last), put
  // there by an update that said so, its content not mixed up with another call's.
  const auto running = NowPlaying::activities();
  EXPECT_LE(running.size(), 1U);
  for (const auto& activity : running) {
    const auto content = activity.content();
    ASSERT_TRUE(content);
    EXPECT_TRUE(shownByAvailableUpdates.count(
        {activity.attributes().room().utf8(), content->state.title().utf8()}))
        << activity.attributes().room().utf8() << " / " << content->state.title().utf8();
  }

  // And the plug-in brings any such list back to the one activity of the next room.
  auto last =
      std::make_shared<PluginCall>("last", "MoxLiveActivity", "update",
                                   boost::json::object{{"title", "Last"}, {"room", "Z"}}, sink);
  plugin->update(std::move(last));
  queue->runUntilIdle();
  EXPECT_EQ(this->rooms(), std::vector<std::string>{"Z"});
}

}  // namespace
}  // namespace mox::testing
