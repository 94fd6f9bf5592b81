#pragma once
// The app's local notifications: one center per process, shared by every window's
// MoxNotifications plug-in.
//
//  - Pending notifications are kept in the store and shown at their time by a work item on
//    the main queue, at the pace NotificationLimits.h sets: those whose time has come wait
//    their turn in time order, still pending (and still in the store). Whatever was due
//    while the app was not running is shown once, from creation on. A notification leaves
//    the store before it is shown, so none is shown twice.
//  - Pending ones and shown ones not yet closed count together against the limit.
//  - The shown ones not yet closed are withdrawn when the center goes (at the app's end):
//    the desktop's notification service sends a click only to the process that showed
//    the notification, so after a restart nobody would hear it.
//  - The permission is asked at show time too: one that comes due while notifications are
//    switched off is dropped.
//  - A click on a shown notification asks the application to come forward (opening a
//    window when none is open) and goes to every click listener; while there is none, the
//    clicks wait for the first listener that is added (the window just opened).
// Main thread only, except where noted.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserNotifications/NotificationLimits.h"
#include "Platform/UserNotifications/NotificationPermission.h"
#include "Platform/UserNotifications/NotificationService.h"
#include "Platform/UserNotifications/NotificationStore.h"

namespace mox {

class NotificationClickListener {
 public:
  virtual ~NotificationClickListener() = default;
  virtual void notificationClicked(const std::string& id) = 0;
};

class NotificationCenter {
 public:
  static constexpr size_t kMaxPending = kNotificationLimits.maxOutstanding;

  // `activateApplication` is called on each click, before the listeners hear of it.
  NotificationCenter(std::unique_ptr<NotificationService> service, NotificationStore store,
                     NotificationPermission permission,
                     std::function<void()> activateApplication = {});
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Any thread.
  const NotificationPermission& permission() const { return permission_; }

  // Adds the batch, replacing pending ones with the same ids. Nothing changes, and the
  // answer is false, when the pending ones and the shown ones not yet closed would together
  // exceed kMaxPending (an id that is both counts once).
  bool schedule(const std::vector<LocalNotification>& batch);
  // Pending notifications, soonest first: those waiting their turn included.
  std::vector<LocalNotification> pending() const;
  // Removes the pending ones and withdraws the shown ones with these ids; unknown ids are
  // ignored.
  void cancel(const std::vector<std::string>& ids);

  // Held weakly; a listener that is gone is skipped.
  void addClickListener(std::weak_ptr<NotificationClickListener> listener);

 private:
  void arm();
  void showDue();
  void clicked(const std::string& id);
  void closed(const std::string& id);

  std::unique_ptr<NotificationService> service_;
  NotificationStore store_;
  NotificationPermission permission_;
  std::function<void()> activateApplication_;
  std::vector<LocalNotification> pending_;  // soonest first
  std::set<std::string> shown_;             // shown and not yet closed
  NotificationPace pace_;
  std::shared_ptr<DispatchWorkItem> timer_;
  std::vector<std::weak_ptr<NotificationClickListener>> listeners_;
  std::vector<std::string> unheardClicks_;
};

}  // namespace mox
