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
  // Called on the main thread with the id of a shown notification that is no longer on the
  // desktop: closed by the person or the server, or never shown after all (the server
  // refused it or went away). Not called for a withdrawn one.
  using ClosedHandler = std::function<void(const std::string& id)>;
  virtual void setClosedHandler(ClosedHandler handler) = 0;
  // Shows it now; one shown under the same id is replaced. Its title is plain text and its
  // body is shown as written, never read as markup. Failures are reported on standard
  // error and end in the closed handler: a notification that could not be shown is not
  // retried.
  virtual void show(const LocalNotification& notification) = 0;
  // Takes a shown notification away; nothing when none is shown under `id`.
  virtual void withdraw(const std::string& id) = 0;
};

}  // namespace mox
