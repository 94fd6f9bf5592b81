/*
 * Connects the browser, notification and share plug-ins to a bridge, handing each the GTK part it
 * works with. The browser and share windows are made per registration and tied to the view's
 * widget, while the notification center is shared by all registrations that overlap in time.
 */
#include "Platform/Shell/Plugins/Gtk/ShellPlugins.h"

#include "Platform/Shell/Plugins/Gtk/GtkBrowserWindow.h"
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"
#include "Platform/Shell/Plugins/MoxBrowserPlugin.h"
#include "Platform/Shell/Plugins/MoxNotificationsPlugin.h"
#include "Platform/Shell/Plugins/MoxSharePlugin.h"
#include "Platform/UIKit/Gtk/GtkApplicationHost.h"
#include "Platform/UIKit/Gtk/GtkView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UserNotifications/System/FreedesktopNotifications.h"

namespace mox {

std::shared_ptr<NotificationCenter> sharedNotificationCenter() {
  // Held by the plug-ins: the center goes with the last of them.
  static std::weak_ptr<NotificationCenter> current;
  // While a plug-in still holds the center, every caller gets the same one; after that, the next
  // call makes a new one.
  if (auto center = current.lock()) {
    return center;
  }
  auto center = std::make_shared<NotificationCenter>(
      std::make_unique<FreedesktopNotifications>("Mox", kApplicationId),
      NotificationStore(NotificationStore::defaultFile()),
      NotificationPermission(NotificationPermission::defaultFile()),
      [] { UIApplication::shared().activate(); });
  current = center;
  return center;
}

void registerShellPlugins(PluginBridge& bridge, const UIView& view, const KioskPolicy& policy) {
  // A view that is not GTK-hosted gives no widget. The browser and share plug-ins are then still
  // registered, but with a null presenter.
  const auto* hosted = dynamic_cast<const GtkHostedView*>(&view);
  GtkWidget* host = hosted != nullptr ? hosted->widget() : nullptr;
  bridge.registerPluginInstance(std::make_shared<MoxBrowserPlugin>(
      host != nullptr ? std::make_unique<GtkBrowserWindow>(host, policy) : nullptr, policy));
  bridge.registerPluginInstance(MoxNotificationsPlugin::create(sharedNotificationCenter()));
  bridge.registerPluginInstance(std::make_shared<MoxSharePlugin>(
      host != nullptr ? std::make_unique<GtkShareWindow>(host, policy) : nullptr));
}

}  // namespace mox
