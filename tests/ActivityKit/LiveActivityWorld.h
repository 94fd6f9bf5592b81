#pragma once
// A main queue in virtual time, an in-memory activity system and a recording widget host:
// the system side of Live Activities in process, with the Now Playing record as the
// activities' attributes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/MoxRoomActivityAttributes.h"
#include "Platform/ActivityKit/ActivityKit.h"
#include "Platform/ActivityKit/PlatformVersion.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox::testing {

using NowPlaying = Activity<MoxRoomActivityAttributes>;
using State = MoxRoomActivityAttributes::ContentState;

// What the widget extension would have been asked to do, in order.
class RecordingHost final : public ActivityWidgetHost {
 public:
  struct Event {
    std::string id;
    bool removed = false;
    std::string attributesJSON;
    std::string contentStateJSON;
    bool isStale = false;
    double at = 0;  // virtual seconds since the queue started
  };

  explicit RecordingHost(std::shared_ptr<ManualMainQueue> queue) : queue_(std::move(queue)) {}

  void activityNeedsDrawing(const std::string& id, const std::string& attributesJSON,
                            const std::string& contentStateJSON, bool isStale) override {
    EXPECT_TRUE(DispatchQueue::isMainThread());
    events.push_back({id, false, attributesJSON, contentStateJSON, isStale, queue_->elapsed()});
  }
  void activityRemoved(const std::string& id) override {
    EXPECT_TRUE(DispatchQueue::isMainThread());
    events.push_back({id, true, {}, {}, false, queue_->elapsed()});
  }

  std::vector<Event> events;

 private:
  std::shared_ptr<ManualMainQueue> queue_;
};

// Another kind of activity of the same app: counts against the limit, is never listed
// as a Now Playing activity.
struct OtherAttributes {
  struct ContentState {
    boost::json::value encode() const { return boost::json::object{}; }
    static std::variant<ContentState, DecodingError> decode(const boost::json::value&) {
      return ContentState{};
    }
  };
  boost::json::value encode() const { return boost::json::object{}; }
  static std::variant<OtherAttributes, DecodingError> decode(const boost::json::value&) {
    return OtherAttributes{};
  }
};

class LiveActivityWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = ManualMainQueue::install();
    system = std::make_shared<ActivitySystem>(ActivitySystem::Options{});
    ActivitySystem::install(system);
    host = std::make_shared<RecordingHost>(queue);
    system->addWidgetHost(host);
    PlatformVersion::setCurrent(PlatformVersion::kImplemented);
    UIApplication::shared().setApplicationState(UIApplicationState::active);
  }

  void TearDown() override {
    queue->runUntilIdle();
    ActivitySystem::install(nullptr);
  }

  // Starts an activity directly through the system, as an earlier run of the app would have.
  NowPlaying start(const String& room, const String& title = "Song") {
    auto requested =
        NowPlaying::request(MoxRoomActivityAttributes(room),
                            NowPlaying::Content(State(title, "", "", false, {}), {}), std::nullopt);
    EXPECT_TRUE(requested) << describe(requested.error());
    queue->runUntilIdle();
    return requested.activity();
  }

  static std::vector<std::string> rooms() {
    std::vector<std::string> out;
    for (const auto& activity : NowPlaying::activities()) {
      out.push_back(activity.attributes().room().utf8());
    }
    return out;
  }

  static std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& activity : NowPlaying::activities()) {
      out.push_back(activity.id());
    }
    return out;
  }

  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<ActivitySystem> system;
  std::shared_ptr<RecordingHost> host;
};

}  // namespace mox::testing
