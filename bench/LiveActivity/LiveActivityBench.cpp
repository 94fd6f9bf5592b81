// What one plug-in call costs on the app's side: the bridge-thread part, the main-queue
// task, the system's bookkeeping and the widget host's notification, in virtual time
// (so no waiting is measured, only work).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>

#include "App/MoxLiveActivityPlugin/MoxLiveActivityPlugin.h"
#include "Platform/ActivityKit/ActivityKit.h"
#include "Platform/Dispatch/MainTask.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox {
namespace {

class NullSink final : public CallAnswerSink {
 public:
  void deliver(CallAnswer) override {}
  void duplicate(const CallAnswer&) override {}
};

class NullHost final : public ActivityWidgetHost {
 public:
  void activityNeedsDrawing(const std::string&, const std::string&, const std::string&,
                            bool) override {}
  void activityRemoved(const std::string&) override {}
};

struct World {
  explicit World(std::optional<std::filesystem::path> settingsFile = std::nullopt)
      : queue(ManualMainQueue::install()),
        system(std::make_shared<ActivitySystem>(ActivitySystem::Options{std::move(settingsFile)})) {
    ActivitySystem::install(system);
    system->addWidgetHost(std::make_shared<NullHost>());
    UIApplication::shared().setApplicationState(UIApplicationState::active);
  }
  ~World() {
    queue->runUntilIdle();
    ActivitySystem::install(nullptr);
  }
  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<ActivitySystem> system;
  std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
  MoxLiveActivityPlugin plugin;
};

const boost::json::object kOptions =
    boost::json::parse(R"({"title": "Take On Me", "room": "Booth 3", "artist": "A-ha",
                           "singer": "Guest", "paused": false, "progress": 42})")
        .as_object();

// An update of the room that is already showing: the steady state while a song plays.
void BM_UpdateRunningRoom(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    world.plugin.update(
        std::make_shared<PluginCall>("c", "MoxLiveActivity", "update", kOptions, world.sink));
    world.queue->runUntilIdle();
  }
}
BENCHMARK(BM_UpdateRunningRoom);

// Switching rooms: one end, then one request.
void BM_UpdateAlternatingRooms(benchmark::State& state) {
  World world;
  auto other = kOptions;
  other["room"] = "Booth 4";
  bool flip = false;
  for (auto _ : state) {
    world.plugin.update(std::make_shared<PluginCall>(
        "c", "MoxLiveActivity", "update", (flip = !flip) ? other : kOptions, world.sink));
    world.queue->runUntilIdle();
  }
}
BENCHMARK(BM_UpdateAlternatingRooms);

// status with the setting kept in a file: one stat() per call to notice outside changes.
void BM_StatusWithSettingsFile(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("mox-bench-" + std::to_string(::getpid()));
  {
    World world(folder / "live-activities.json");
    world.system->settings().setActivitiesEnabled(true);
    for (auto _ : state) {
      world.plugin.status(
          std::make_shared<PluginCall>("c", "MoxLiveActivity", "status", kOptions, world.sink));
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StatusWithSettingsFile);

MainTask hops(int count, int& done) {
  for (int i = 0; i < count; ++i) {
    co_await mainQueue();
  }
  ++done;
}

// One suspension and resumption of a main-queue task.
void BM_MainTaskHop(benchmark::State& state) {
  auto queue = ManualMainQueue::install();
  int done = 0;
  for (auto _ : state) {
    hops(100, done);
    queue->runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_MainTaskHop);

}  // namespace
}  // namespace mox
