/*
 * Answers the web application's calls by changing the system's list of activities. update and
 * clear settle what they can on the calling thread, then start a coroutine that waits for its turn
 * in tasks_, reads the list and ends or refreshes activities one at a time. The texts and the
 * progress are cleaned before the coroutine starts, so it works only on finished values. Each path
 * answers its call exactly once, and the coroutines do so after their last change to an activity.
 */
#include "App/MoxLiveActivityPlugin/MoxLiveActivityPlugin.h"

#include <optional>
#include <utility>

#include "Platform/ActivityKit/ActivityKit.h"
#include "Platform/ActivityKit/PlatformVersion.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox {

namespace {

using NowPlaying = Activity<MoxRoomActivityAttributes>;

constexpr OperatingSystemVersion kLiveActivitiesVersion{16, 2, 0};
// Content that the web application has not refreshed for this long is shown as stale.
constexpr double kStaleAfterSeconds = 75;

// Counted in Unicode scalars, not bytes. The four together allow 360 scalars, so at most 1440
// bytes of UTF-8 before keys and escapes; ActivityKit caps an activity's data at 4 KB.
constexpr size_t kTitleLimit = 110;
constexpr size_t kRoomLimit = 80;
constexpr size_t kArtistLimit = 85;
constexpr size_t kSingerLimit = 85;

bool liveActivitiesExist() {
  return PlatformVersion::isAtLeast(kLiveActivitiesVersion);
}

JSObject statusResult(const String& status) {
  JSObject result;
  result["status"] = status.utf8();
  return result;
}

}  // namespace

std::vector<PluginMethod> MoxLiveActivityPlugin::methodTable() {
  return {pluginMethod<&MoxLiveActivityPlugin::status>("status", "promise"),
          pluginMethod<&MoxLiveActivityPlugin::update>("update", "promise"),
          pluginMethod<&MoxLiveActivityPlugin::clear>("clear", "promise")};
}

MoxLiveActivityPlugin::MoxLiveActivityPlugin()
    : identifier_("MoxLiveActivityPlugin"),
      jsName_("MoxLiveActivity"),
      pluginMethods_(methodTable()) {}

MoxLiveActivityPlugin::MoxLiveActivityPlugin(std::weak_ptr<PluginBridge> bridge,
                                             std::string pluginId, std::string pluginName)
    : Plugin(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      identifier_("MoxLiveActivityPlugin"),
      jsName_("MoxLiveActivity"),
      pluginMethods_(methodTable()) {}

// The version is tested first, so the authorization is asked only on systems that have activities.
// The words returned here go to the web application as they are.
String MoxLiveActivityPlugin::currentStatus() {
  if (!liveActivitiesExist()) {
    return "unsupported";
  }
  return ActivityAuthorizationInfo().areActivitiesEnabled() ? "available" : "blocked";
}

String MoxLiveActivityPlugin::text(const PluginCall& call, std::string_view key, size_t limit) {
  // Cut first: leading blanks and control characters count against the limit.
  const String kept = call.getString(key).value_or(String()).prefixScalars(limit);
  // Replacing before trimming lets a control character at either end vanish, while one between two
  // words stays as a space. With a limit of 110, three blanks and 110 letters are cut to three
  // blanks and 107 letters, and 107 letters come out.
  return kept.replacingCharacters(CharacterSet::controlCharacters(), " ")
      .trimmingCharacters(CharacterSet::whitespacesAndNewlines());
}

void MoxLiveActivityPlugin::status(std::shared_ptr<PluginCall> call) {
  call->resolve(statusResult(currentStatus()));
}

void MoxLiveActivityPlugin::update(std::shared_ptr<PluginCall> call) {
  // A refusal for this reason resolves with the status instead of rejecting; only a missing title
  // is an error to the caller.
  if (!liveActivitiesExist() || currentStatus() != "available") {
    call->resolve(statusResult(currentStatus()));
    return;
  }
  String title = text(*call, "title", kTitleLimit);
  // Tested after cleaning, so a title of nothing but blanks or control characters is refused too.
  // The refusal comes before any turn is taken and leaves the running activities as they were.
  if (title.isEmpty()) {
    call->reject("Now Playing needs a track title.");
    return;
  }
  String room = text(*call, "room", kRoomLimit);
  std::optional<int64_t> progress = call->getInt("progress");
  if (progress && (*progress < 0 || *progress > 100)) {
    progress.reset();  // out of range means unknown, not clamped
  }
  String artist = text(*call, "artist", kArtistLimit);
  String singer = text(*call, "singer", kSingerLimit);
  const bool paused = call->getBool("paused").value_or(false);
  MoxRoomActivityAttributes::ContentState state(std::move(title), std::move(artist),
                                                std::move(singer), paused, progress);
  // The coroutine is static and takes its arguments by value, so its frame keeps the queue and the
  // call alive without needing the plug-in.
  showNowPlaying(tasks_, std::move(state), std::move(room), std::move(call));
}

void MoxLiveActivityPlugin::clear(std::shared_ptr<PluginCall> call) {
  // Only the version is tested. When activities are not enabled, the walk still runs and ends
  // whatever the system lists.
  if (!liveActivitiesExist()) {
    call->resolve();
    return;
  }
  endAll(tasks_, std::move(call));
}

MainTask MoxLiveActivityPlugin::showNowPlaying(std::shared_ptr<MainTaskQueue> tasks,
                                               MoxRoomActivityAttributes::ContentState state,
                                               String room, std::shared_ptr<PluginCall> call) {
  // Named so that it lives until the coroutine ends, whichever return is taken. As a discarded
  // temporary it would be gone after this statement, and a later update or clear could walk the
  // list in the middle of this one.
  const MainTaskQueue::Turn turn = co_await tasks->turn();
  // The stale date is reckoned after the turn has come, so time spent queued does not shorten the
  // 75 seconds: a turn that comes at 12:00:00 gives 12:01:15.
  const NowPlaying::Content content(std::move(state),
                                    Date::now().addingTimeInterval(kStaleAfterSeconds), 0);

  // Keep the first activity of the room; every other one goes, one end at a time.
  const std::vector<NowPlaying> running = NowPlaying::activities();
  std::optional<NowPlaying> chosen;
  // With activities for rooms A, B and A running and an update for A, the first A is kept and both
  // B and the second A are ended. An activity of another room cannot be reused, since its room is
  // fixed when it is requested.
  for (const NowPlaying& activity : running) {
    if (!chosen && activity.attributes().room() == room) {
      chosen = activity;
    } else {
      co_await activity.end(std::nullopt, ActivityUIDismissalPolicy::immediate);
    }
  }

  if (chosen) {
    co_await chosen->update(content);
    call->resolve(statusResult("available"));
    co_return;
  }
  // Read after the walk: the app may have left the foreground while it waited.
  if (UIApplication::shared().applicationState() != UIApplicationState::active) {
    call->resolve(statusResult("blocked"));
    co_return;
  }
  // Reached only when no activity matched, so every listed one has been ended by now. If the
  // request fails, none of them remains and the answer is "blocked".
  const auto requested =
      NowPlaying::request(MoxRoomActivityAttributes(std::move(room)), content, std::nullopt);
  call->resolve(statusResult(requested ? "available" : "blocked"));
}

MainTask MoxLiveActivityPlugin::endAll(std::shared_ptr<MainTaskQueue> tasks,
                                       std::shared_ptr<PluginCall> call) {
  const MainTaskQueue::Turn turn = co_await tasks->turn();
  // Read after the turn has come, so activities started by earlier updates are in the list.
  const std::vector<NowPlaying> running = NowPlaying::activities();
  for (const NowPlaying& activity : running) {
    co_await activity.end(std::nullopt, ActivityUIDismissalPolicy::immediate);
  }
  call->resolve();
}

}  // namespace mox
