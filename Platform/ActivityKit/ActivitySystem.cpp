/*
 * Keeps the running and recently ended activities in one list under mutex_ and tells the widget
 * hosts what to draw or remove. request() adds an entry at once on the caller's thread; update()
 * and end() queue their work on the main queue and look the entry up by id when it runs. Hosts are
 * told through post(), also on the main queue and without the lock held. An entry has one timer,
 * which waits for the stale date and, after end(), for dismissal. Queued work holds the system
 * only weakly, so it does not keep it alive.
 */
#include "Platform/ActivityKit/ActivitySystem.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Platform/ActivityKit/PlatformVersion.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/SharedSlot.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox {

namespace {

constexpr OperatingSystemVersion kFirstWithActivities{16, 2, 0};

SharedSlot<ActivitySystem>& sharedSlot() {
  static SharedSlot<ActivitySystem> slot;
  return slot;
}

// Ids name the activities' picture folders and reach other processes: nobody may guess
// the next one (to plant something under its name), so they are 128 random bits.
std::string newActivityId() {
  unsigned char bytes[16] = {};
  size_t filled = 0;
  // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      std::perror("mox: no random numbers for an activity id");
      std::abort();
    }
  }
  std::string id = "activity-";
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    // High half first: byte 0xA7 adds "a7". Sixteen bytes give 32 digits, so an id has 41
    // characters with its prefix.
    id += hex[byte >> 4];
    id += hex[byte & 0xF];
  }
  return id;
}

}  // namespace

const char* describe(ActivityAuthorizationError error) {
  switch (error) {
    case ActivityAuthorizationError::unsupported:
      return "Live Activities are not supported on this platform version";
    case ActivityAuthorizationError::denied:
      return "Live Activities are switched off for the app";
    case ActivityAuthorizationError::visibility:
      return "the app is not in the foreground";
    case ActivityAuthorizationError::unsupportedTarget:
      return "remote push updates are not available";
    case ActivityAuthorizationError::attributesTooLarge:
      return "the content state is too large";
    case ActivityAuthorizationError::targetMaximumExceeded:
      return "the app runs the most activities allowed";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets the
  // compiler warn when a new error has no text.
  return "unknown";
}

ActivitySystem::ActivitySystem(Options options)
    : settings_(std::move(options.settingsFile)), maximumActivities_(options.maximumActivities) {}

ActivitySystem::~ActivitySystem() {
  for (auto& entry : entries_) {
    if (entry.timer) {
      entry.timer->cancel();
    }
  }
}

std::shared_ptr<ActivitySystem> ActivitySystem::shared() {
  return sharedSlot().get(
      [] { return std::make_shared<ActivitySystem>(Options{ActivitySettings::defaultFile()}); });
}

std::shared_ptr<ActivitySystem> ActivitySystem::install(std::shared_ptr<ActivitySystem> system) {
  return sharedSlot().replace(std::move(system));
}

void ActivitySystem::addWidgetHost(std::shared_ptr<ActivityWidgetHost> host) {
  std::lock_guard lock(mutex_);
  hosts_.push_back(host);
  // A late host is brought up to date with every entry still in the list, ended ones on screen
  // included. The message goes to this host alone, so the others do not draw again.
  for (const Entry& entry : entries_) {
    postDraw(entry, host);
  }
}

// Ended activities are left out here, though find() still returns them until they are dismissed.
// Entries are added at the back, so the result is in request order.
std::vector<ActivitySystem::Snapshot> ActivitySystem::running(std::string_view type) const {
  std::lock_guard lock(mutex_);
  std::vector<Snapshot> out;
  for (const Entry& entry : entries_) {
    if (entry.type == type &&
        (entry.state == ActivityState::active || entry.state == ActivityState::stale)) {
      out.push_back(Snapshot{entry.id, entry.attributesJSON, entry.content, entry.state});
    }
  }
  return out;
}

std::optional<ActivitySystem::Snapshot> ActivitySystem::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.id == id) {
      return Snapshot{entry.id, entry.attributesJSON, entry.content, entry.state};
    }
  }
  return std::nullopt;
}

// Only the content state is measured, not the attributes, whatever the error's name suggests. A
// state of exactly the limit passes.
bool ActivitySystem::oversized(const Content& content) {
  return content.stateJSON.size() > kMaximumContentStateBytes;
}

// The order of the checks decides which error the caller sees: with activities switched off and
// the app in the background, it is `denied`. Nothing is stored until all have passed.
ActivitySystem::RequestResult ActivitySystem::request(std::string_view type,
                                                      std::string attributesJSON, Content content,
                                                      std::optional<PushType> pushType) {
  if (!PlatformVersion::isAtLeast(kFirstWithActivities)) {
    return ActivityAuthorizationError::unsupported;
  }
  if (!settings_.areActivitiesEnabled()) {
    return ActivityAuthorizationError::denied;
  }
  if (UIApplication::shared().applicationState() != UIApplicationState::active) {
    return ActivityAuthorizationError::visibility;
  }
  if (pushType) {
    return ActivityAuthorizationError::unsupportedTarget;
  }
  if (oversized(content)) {
    return ActivityAuthorizationError::attributesTooLarge;
  }
  std::lock_guard lock(mutex_);
  // Ended activities that are still on screen do not use up the limit.
  const auto runningCount = std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
    return e.state == ActivityState::active || e.state == ActivityState::stale;
  });
  if (static_cast<size_t>(runningCount) >= maximumActivities_) {
    return ActivityAuthorizationError::targetMaximumExceeded;
  }
  Entry& entry = entries_.emplace_back();
  entry.id = newActivityId();
  entry.type = type;
  entry.attributesJSON = std::move(attributesJSON);
  entry.content = std::move(content);
  // Must come before postDraw(), which copies the stale flag: content already out of date is then
  // drawn stale the first time.
  scheduleStale(entry);
  postDraw(entry);
  return entry.id;
}

void ActivitySystem::update(const std::string& id, Content content,
                            std::function<void()> completion) {
  DispatchQueue::main().async([weak = weak_from_this(), id, content = std::move(content),
                               completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) {
      self->applyUpdate(id, std::move(content));
    }
    // Called even when the update was dropped or the system is gone, so an awaiting task always
    // resumes. The lock is free by now. The drawing is queued behind this block, so completion
    // means the content is applied, not that hosts have drawn it.
    if (completion) {
      completion();
    }
  });
}

void ActivitySystem::end(const std::string& id, std::optional<Content> content,
                         ActivityUIDismissalPolicy policy, std::function<void()> completion) {
  DispatchQueue::main().async([weak = weak_from_this(), id, content = std::move(content), policy,
                               completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) {
      self->applyEnd(id, std::move(content), policy);
    }
    if (completion) {
      completion();
    }
  });
}

// REQUIRES: mutex_ held. The pointer is good only until an entry is added or erased, so it must
// not outlive the lock.
ActivitySystem::Entry* ActivitySystem::entry(const std::string& id) {
  auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

void ActivitySystem::applyUpdate(const std::string& id, Content content) {
  std::lock_guard lock(mutex_);
  Entry* target = entry(id);
  if (target == nullptr ||
      (target->state != ActivityState::active && target->state != ActivityState::stale)) {
    return;
  }
  // The old content, state and timer stay as they were, so an oversized update does not put off
  // the stale date.
  if (oversized(content)) {
    std::fprintf(stderr, "mox: update of %s dropped: content state of %zu bytes exceeds %zu\n",
                 id.c_str(), content.stateJSON.size(), kMaximumContentStateBytes);
    return;
  }
  target->content = std::move(content);
  // Fresh content revives a stale activity. This comes before scheduleStale(), which may set the
  // state back to stale when the new date has already passed.
  target->state = ActivityState::active;
  scheduleStale(*target);
  postDraw(*target);
}

void ActivitySystem::applyEnd(const std::string& id, std::optional<Content> content,
                              ActivityUIDismissalPolicy policy) {
  std::lock_guard lock(mutex_);
  Entry* target = entry(id);
  if (target == nullptr ||
      (target->state != ActivityState::active && target->state != ActivityState::stale)) {
    return;
  }
  // Final content that is too large is ignored without a message; the activity still ends, showing
  // its last content.
  if (content && !oversized(*content)) {
    target->content = std::move(*content);
  }
  target->state = ActivityState::ended;
  if (target->timer) {
    target->timer->cancel();
    target->timer.reset();
  }
  // The default policy keeps the full lifetime, and a date can only shorten it: one 60 seconds
  // away gives at most 60, and one in the past gives a negative number, which removes the activity
  // at once.
  double seconds = kEndedActivityLifetime;
  if (policy.kind == ActivityUIDismissalPolicy::Kind::immediate) {
    seconds = 0;
  } else if (policy.kind == ActivityUIDismissalPolicy::Kind::after) {
    seconds = std::min(seconds, policy.date.timeIntervalSince(Date::now()));
  }
  if (seconds <= 0) {
    // Posted before the erase, which leaves target pointing at another entry or past the end.
    postRemoved(target->id);
    entries_.erase(entries_.begin() + (target - entries_.data()));
    return;
  }
  // The state is now ended, so an activity that was stale is drawn one last time without the stale
  // flag.
  postDraw(*target);
  schedule(*target, seconds, &ActivitySystem::dismiss);
}

void ActivitySystem::turnStale(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* target = entry(id);
  // State and date are read afresh, because the activity may have ended or lost its stale date
  // since the timer was set.
  if (target == nullptr || target->state != ActivityState::active || !target->content.staleDate) {
    return;
  }
  // With a stale date of 12:00:00 and a timer that fires at 11:59:58, the activity stays active
  // and waits two more seconds.
  if (*target->content.staleDate > Date::now()) {
    // The timer runs on the monotonic clock and the stale date is wall-clock time; when
    // the two drift apart, wait for the rest.
    schedule(*target, target->content.staleDate->timeIntervalSince(Date::now()),
             &ActivitySystem::turnStale);
    return;
  }
  target->state = ActivityState::stale;
  target->timer.reset();
  postDraw(*target);
}

// The last step of an activity that end() left on screen; from here on find() no longer knows the
// id.
void ActivitySystem::dismiss(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* target = entry(id);
  if (target == nullptr || target->state != ActivityState::ended) {
    return;
  }
  postRemoved(target->id);
  entries_.erase(entries_.begin() + (target - entries_.data()));
}

// REQUIRES: mutex_ held. The old timer goes first even when the new content has no stale date;
// otherwise the earlier date's timer would stay pending.
void ActivitySystem::scheduleStale(Entry& target) {
  if (target.timer) {
    target.timer->cancel();
    target.timer.reset();
  }
  if (!target.content.staleDate) {
    return;
  }
  const double seconds = target.content.staleDate->timeIntervalSince(Date::now());
  if (seconds <= 0) {
    // Content that is out of date on arrival is drawn stale from the start.
    target.state = ActivityState::stale;
    return;
  }
  schedule(target, seconds, &ActivitySystem::turnStale);
}

// Replaces the entry's timer with one that runs `step` on the main queue. It carries the id, not
// the entry, whose address changes as the list grows and shrinks; the step takes the lock and
// looks it up again.
void ActivitySystem::schedule(Entry& target, double seconds,
                              void (ActivitySystem::*step)(const std::string&)) {
  if (target.timer) {
    target.timer->cancel();
  }
  target.timer =
      std::make_shared<DispatchWorkItem>([weak = weak_from_this(), id = target.id, step] {
        if (auto self = weak.lock()) {
          (self.get()->*step)(id);
        }
      });
  DispatchQueue::main().asyncAfter(DispatchTime::now() + seconds, target.timer);
}

// Copies all that a host needs, so the drawing shows the activity as it was at this change, even
// if it has changed again by the time the message is delivered.
void ActivitySystem::postDraw(const Entry& target,
                              const std::shared_ptr<ActivityWidgetHost>& only) {
  post(
      [id = target.id, attributes = target.attributesJSON, state = target.content.stateJSON,
       stale = target.state == ActivityState::stale](ActivityWidgetHost& host) {
        host.activityNeedsDrawing(id, attributes, state, stale);
      },
      only);
}

void ActivitySystem::postRemoved(const std::string& id) {
  post([id](ActivityWidgetHost& host) { host.activityRemoved(id); });
}

// The list of hosts is read on delivery, not when the message is posted, so a host added in
// between hears it too and may be told to remove an activity it never drew.
void ActivitySystem::post(std::function<void(ActivityWidgetHost&)> tell,
                          const std::shared_ptr<ActivityWidgetHost>& only) {
  // Submitted under mutex_, so the hosts hear of changes in the order they happened.
  DispatchQueue::main().async([weak = weak_from_this(), tell = std::move(tell),
                               only = std::weak_ptr<ActivityWidgetHost>(only), any = !only] {
    // Copied under the lock and called after it is released, so a host may call back into the
    // system.
    std::vector<std::shared_ptr<ActivityWidgetHost>> hosts;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      hosts = self->hosts_;
    }
    // `any` is needed because an expired weak pointer looks like one that was never set: without
    // it, a message for a host that is gone would go to all the others.
    if (!any) {
      auto one = only.lock();
      hosts.assign(one ? 1 : 0, one);
    }
    for (const auto& host : hosts) {
      tell(*host);
    }
  });
}

}  // namespace mox
