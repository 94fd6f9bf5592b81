#pragma once
// What shows notifications on the desktop: the desktop's notification service over D-Bus
// in the app (System/FreedesktopNotifications.h), a recording stand-in in tests. Main thread.
#include <functional>
#include <string>

#include "Platform/UserNotifications/LocalNotification.h"

namespace mox {

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Called on the main thread with the id of a shown notification the person clicked.
  using ClickHandler = std::function<void(const std::string& id)>;
  virtual void setClickHandler(ClickHandler handler) = 0;
  // Shows it now; one shown under the same id is replaced. Failures are reported on
  // standard error: a notification that could not be shown is not retried.
  virtual void show(const LocalNotification& notification) = 0;
  // Takes a shown notification away; nothing when none is shown under `id`.
  virtual void withdraw(const std::string& id) = 0;
};

}  // namespace mox
