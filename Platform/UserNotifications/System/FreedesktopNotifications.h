#pragma once
// Back-end header: the desktop's notification service (org.freedesktop.Notifications on
// the session bus), through GDBus. GLib inside.
//
//  - Each notification is sent with the action "default", which servers invoke when the
//    person clicks the notification itself.
//  - Clicks (ActionInvoked) and closings (NotificationClosed) are accepted only from the
//    current owner of the service's name, for notifications this process showed.
//  - The session bus is joined at the first notification shown. With no session bus or no
//    service, showing is reported on standard error and nothing else happens.
// Main thread: replies and signals arrive on the GLib main context that created it.
#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UserNotifications/NotificationService.h"

namespace mox {

class FreedesktopNotifications final : public NotificationService {
 public:
  // `applicationName` and `desktopEntry` identify the app to the service.
  FreedesktopNotifications(std::string applicationName, std::string desktopEntry);
  ~FreedesktopNotifications() override;

  void setClickHandler(ClickHandler handler) override { clickHandler_ = std::move(handler); }
  void show(const LocalNotification& notification) override;
  void withdraw(const std::string& id) override;

 private:
  struct Token;  // lets late callbacks find out that this object is gone
  struct ShownCall;  // one Notify call in flight
  static void onBus(GObject* source, GAsyncResult* result, gpointer data);
  static void onShown(GObject* source, GAsyncResult* result, gpointer data);
  static void onSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer data);

  void connected(GDBusConnection* connection);
  void send(const LocalNotification& notification);

  const std::string applicationName_;
  const std::string desktopEntry_;
  ClickHandler clickHandler_;
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  bool connecting_ = false;
  bool busFailed_ = false;
  std::vector<LocalNotification> waiting_;       // shown before the bus was there
  std::map<std::string, guint32> shown_;         // our id -> the service's id
  std::vector<guint> subscriptions_;
  std::shared_ptr<Token> token_;
};

}  // namespace mox
