#pragma once
// The system side of Live Activities: it owns the running activities of the app, checks
// every request, keeps each activity's stale date, and tells the widget host what to
// draw. Apps use the typed front in ActivityKit.h; this layer sees only the records'
// keyed coding (JSON text), which is all that crosses to the widget extension.
//
// Threads: every function may be called from any thread. Updates and ends are applied
// in a block of the main queue, which then calls the completion; the widget host is
// called in main-queue blocks, in the order the activities changed; stale timers run on
// the main queue.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/ActivityKit/ActivitySettings.h"
#include "Platform/ActivityKit/ActivityWidgetHost.h"
#include "Platform/Foundation/Date.h"

namespace mox {

class DispatchWorkItem;

enum class ActivityState {
  active,     // running, content current
  stale,      // running, its content's stale date has passed without a newer update
  ended,      // ended, still on screen with its last content until dismissed
  dismissed,  // gone
};

// Why a request was refused.
enum class ActivityAuthorizationError {
  unsupported,            // the platform is older than the first with Live Activities
  denied,                 // the user switched Live Activities off for the app
  visibility,             // the app is not in the foreground
  unsupportedTarget,      // a push type was asked for; this platform has no push service
  attributesTooLarge,     // the encoded content state exceeds the size limit
  targetMaximumExceeded,  // the app already runs the most activities allowed
};
const char* describe(ActivityAuthorizationError error);

// How an ended activity leaves the screen.
struct ActivityUIDismissalPolicy {
  enum class Kind { standard, immediate, after };
  Kind kind = Kind::standard;
  Date date{};  // for `after`

  // Stays with its last content for a while (kEndedActivityLifetime), then goes.
  static const ActivityUIDismissalPolicy standard;
  // Goes at once.
  static const ActivityUIDismissalPolicy immediate;
  // Goes at `date`, but no later than the standard lifetime.
  static ActivityUIDismissalPolicy after(Date date) { return {Kind::after, date}; }
};
inline const ActivityUIDismissalPolicy ActivityUIDismissalPolicy::standard{Kind::standard, Date{}};
inline const ActivityUIDismissalPolicy ActivityUIDismissalPolicy::immediate{Kind::immediate,
                                                                            Date{}};

// A push type for remote updates. None is the only one this platform serves.
enum class PushType { token };

class ActivitySystem : public std::enable_shared_from_this<ActivitySystem> {
 public:
  static constexpr size_t kDefaultMaximumActivities = 5;
  static constexpr size_t kMaximumContentStateBytes = 4096;
  static constexpr double kEndedActivityLifetime = 4 * 60 * 60;

  struct Options {
    // The user's setting; in memory only when empty.
    std::optional<std::filesystem::path> settingsFile;
    // Activities the app may run at once (ended ones still on screen do not count).
    size_t maximumActivities = kDefaultMaximumActivities;
  };

  // One activity's content in its keyed coding.
  struct Content {
    std::string stateJSON;
    std::optional<Date> staleDate;
    double relevanceScore = 0;
  };

  struct Snapshot {
    std::string id;
    std::string attributesJSON;
    Content content;
    ActivityState state = ActivityState::active;
  };

  using RequestResult = std::variant<std::string, ActivityAuthorizationError>;  // id or error

  explicit ActivitySystem(Options options);
  ~ActivitySystem();
  ActivitySystem(const ActivitySystem&) = delete;
  ActivitySystem& operator=(const ActivitySystem&) = delete;

  // The system the typed front uses. Created on first use with the user's settings file
  // (ActivitySettings::defaultFile()), unless a program or test installed one before.
  static std::shared_ptr<ActivitySystem> shared();
  // Installs `system` as shared(); returns the previous one.
  static std::shared_ptr<ActivitySystem> install(std::shared_ptr<ActivitySystem> system);

  ActivitySettings& settings() { return settings_; }
  const ActivitySettings& settings() const { return settings_; }

  // Connects a widget host (nothing to disconnect it). Several may be connected, such as
  // the widget extension and the desktop's media controls; each hears of every change, and
  // is told at once to draw every activity already on screen.
  void addWidgetHost(std::shared_ptr<ActivityWidgetHost> host);

  // Running activities (active or stale) of one attributes type, in request order.
  std::vector<Snapshot> running(std::string_view type) const;
  // Any activity still known (running, or ended and on screen).
  std::optional<Snapshot> find(const std::string& id) const;

  RequestResult request(std::string_view type, std::string attributesJSON, Content content,
                        std::optional<PushType> pushType);
  // Replaces the content of a running activity. An activity that has ended, or content
  // over the size limit (reported on stderr), leaves the activity as it was. The
  // completion runs on the main queue either way.
  void update(const std::string& id, Content content, std::function<void()> completion);
  // Ends a running activity, optionally with final content, and dismisses it by the
  // policy. An activity already ended is left alone. The completion runs on the main
  // queue either way.
  void end(const std::string& id, std::optional<Content> content, ActivityUIDismissalPolicy policy,
           std::function<void()> completion);

 private:
  struct Entry {
    std::string id;
    std::string type;
    std::string attributesJSON;
    Content content;
    ActivityState state = ActivityState::active;
    std::shared_ptr<DispatchWorkItem> timer;  // stale date, or dismissal once ended
  };
  using Lock = std::unique_lock<std::mutex>;

  Entry* entry(const std::string& id);  // mutex_ held
  void applyUpdate(const std::string& id, Content content);
  void applyEnd(const std::string& id, std::optional<Content> content,
                ActivityUIDismissalPolicy policy);
  void turnStale(const std::string& id);
  void dismiss(const std::string& id);
  void scheduleStale(Entry& entry);  // mutex_ held
  void schedule(Entry& entry, double seconds, void (ActivitySystem::*)(const std::string&));
  void postDraw(const Entry& entry, const std::shared_ptr<ActivityWidgetHost>& only = {});
  void postRemoved(const std::string& id);  // mutex_ held
  // Tells every host, or `only` that one; mutex_ held.
  void post(std::function<void(ActivityWidgetHost&)> tell,
            const std::shared_ptr<ActivityWidgetHost>& only = {});
  static bool oversized(const Content& content);

  ActivitySettings settings_;
  const size_t maximumActivities_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // request order; running and ended-but-shown
  std::vector<std::shared_ptr<ActivityWidgetHost>> hosts_;
};

}  // namespace mox
