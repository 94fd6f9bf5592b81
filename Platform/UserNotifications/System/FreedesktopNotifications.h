#pragma once
// Back-end header: the desktop's notification service (org.freedesktop.Notifications on
// the session bus), through GDBus. GLib inside.
//
//  - Each notification is sent with the action "default", which servers invoke when the
//    person clicks the notification itself.
//  - The server's capabilities are asked before each one is sent (a few a minute at most):
//    a server that reads markup in bodies ("body-markup") gets the body escaped, so that
//    "a < b" and "<a href=…>" show as written and never become markup or a link. Titles
//    are plain text to every server and go as they are.
//  - Clicks (ActionInvoked) and closings (NotificationClosed) are accepted only from the
//    current owner of the service's name, for notifications this process showed. When
//    the service goes away, everything it showed counts as closed.
//  - Withdrawals are flushed to the bus when this object goes, so those of the app's end
//    reach the server.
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
  void setClosedHandler(ClosedHandler handler) override { closedHandler_ = std::move(handler); }
  void show(const LocalNotification& notification) override;
  void withdraw(const std::string& id) override;

 private:
  struct Token;  // lets late callbacks find out that this object is gone
  struct ShownCall;  // one notification on its way: GetCapabilities, then Notify
  static void onBus(GObject* source, GAsyncResult* result, gpointer data);
  static void onCapabilities(GObject* source, GAsyncResult* result, gpointer data);
  static void onShown(GObject* source, GAsyncResult* result, gpointer data);
  static void onVanished(GDBusConnection* connection, const gchar* name, gpointer data);
  static void onSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer data);

  void connected(GDBusConnection* connection);
  void send(const LocalNotification& notification);
  void notify(const LocalNotification& notification, bool bodyMarkup);
  void notShown(const std::string& id);

  const std::string applicationName_;
  const std::string desktopEntry_;
  ClickHandler clickHandler_;
  ClosedHandler closedHandler_;
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  bool connecting_ = false;
  bool busFailed_ = false;
  std::vector<LocalNotification> waiting_;       // shown before the bus was there
  std::map<std::string, guint32> shown_;         // our id -> the service's id
  std::vector<guint> subscriptions_;
  guint nameWatch_ = 0;
  std::shared_ptr<Token> token_;
};

}  // namespace mox
