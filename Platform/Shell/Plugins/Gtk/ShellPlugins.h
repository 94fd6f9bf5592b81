#pragma once
// The shell's own plug-ins, registered by the bridge controller base with every bridge,
// after the app's own: MoxBrowser (in-app browser), MoxNotifications (local notifications)
// and MoxShare (share window). Their windows are GTK's; this header includes none of it.
//
// The notification center is one per process, created with the first bridge and shared by
// every window's plug-in for as long as one lives: its pending notifications live in the
// user's state folder, it shows them through the desktop's notification service, and a
// click brings the app forward (UIApplication::activate).
#include <memory>

#include "Platform/Configuration/KioskPolicy.h"
#include "Platform/Shell/PluginBridge.h"
#include "Platform/UserNotifications/NotificationCenter.h"

namespace mox {

class UIView;

// The browser and share windows open over `view` when it is a GTK view (the bridge's web
// view); over any other view (no display, a page in memory) there are none. `policy` says
// what a guest may do with them.
void registerShellPlugins(PluginBridge& bridge, const UIView& view, const KioskPolicy& policy);

// The process's notification center, created when none lives. Main thread.
std::shared_ptr<NotificationCenter> sharedNotificationCenter();

}  // namespace mox
