#pragma once
// Back-end header: the shell's own plug-ins, registered by the bridge controller base with
// every bridge, after the app's own: MoxBrowser (in-app browser), MoxNotifications (local
// notifications) and MoxShare (share window). GTK inside.
//
// The notification center is one per process, created with the first bridge and shared by
// every window's plug-in for as long as one lives: its pending notifications live in the
// user's state folder, it shows them through the desktop's notification service, and a
// click brings the app forward (UIApplication::activate).
#include <gtk/gtk.h>

#include <memory>

#include "Platform/Shell/PluginBridge.h"
#include "Platform/UserNotifications/NotificationCenter.h"

namespace mox {

// `host` is the bridge's web view, or null without a display (no browser or share window).
void registerShellPlugins(PluginBridge& bridge, GtkWidget* host);

// The process's notification center, created when none lives. Main thread.
std::shared_ptr<NotificationCenter> sharedNotificationCenter();

}  // namespace mox
