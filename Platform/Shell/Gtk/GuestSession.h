#pragma once
// Back-end header: what belongs to the guest in front of one app window, keyed by the
// window's web view. Windows a plug-in opens over it (the in-app browser, the share window)
// join the session: the guest's input in them counts as input in the app's window, and when
// the session ends (the idle reset) they close, so that the next guest finds nothing of the
// last one. Main thread. GTK inside.
#include <gtk/gtk.h>

#include <functional>

namespace mox::guest_session {

// `window` joins the session of `host`; `close` closes it at the session's end. The window
// is held until it leaves.
void addWindow(GtkWidget* host, GtkWindow* window, std::function<void()> close);
// Before the window goes (also when it closes by itself).
void removeWindow(GtkWidget* host, GtkWindow* window);

// `onInput` runs on each key, button, touch, scroll or pointer motion in a window of the
// session (the host's own input is its watcher's business). Replaces the one before; an
// empty function stops it.
void watchInput(GtkWidget* host, std::function<void()> onInput);

// Closes every window of the session.
void end(GtkWidget* host);

// Whether `event` is a person's input (keys, pointer, touch, scrolling): what keeps a guest's
// session alive.
bool isPersonInput(GdkEvent* event);

}  // namespace mox::guest_session
