/*
 * Keeps, on a host widget, the set of windows opened over it, and reports input in them to one
 * callback. The session is made when a window joins or a watcher is set, hangs on the widget as
 * object data and is destroyed with it. Ending it runs the windows' close functions; the session
 * object itself stays for the next guest.
 */
#include "Platform/Shell/Gtk/GuestSession.h"

#include <map>
#include <memory>
#include <vector>

namespace mox::guest_session {

namespace {

constexpr const char* kSessionKey = "mox-guest-session";

struct Session {
  struct Member {
    std::function<void()> close;
    GtkEventController* input = nullptr;  // owned by the window
  };
  std::function<void()> onInput;
  std::map<GtkWindow*, Member> windows;  // each held

  // The controllers carry this session as their signal data, so they must come off the windows
  // before its memory goes.
  ~Session() {
    for (auto& [window, member] : windows) {
      gtk_widget_remove_controller(GTK_WIDGET(window), member.input);
      g_object_unref(window);
    }
  }
};

// Lookups that only remove or end pass false, so they do not leave an empty session behind.
Session* sessionOf(GtkWidget* host, bool create) {
  auto* session = static_cast<Session*>(g_object_get_data(G_OBJECT(host), kSessionKey));
  if (session == nullptr && create) {
    // The widget owns it.
    auto owned = std::make_unique<Session>();
    session = owned.get();
    g_object_set_data_full(G_OBJECT(host), kSessionKey, owned.release(), [](gpointer data) {
      const std::unique_ptr<Session> ending(static_cast<Session*>(data));
    });
  }
  return session;
}

gboolean onWindowEvent(GtkEventControllerLegacy* /*controller*/, GdkEvent* event, gpointer data) {
  if (isPersonInput(event)) {
    if (auto& onInput = static_cast<Session*>(data)->onInput) {
      onInput();
    }
  }
  // FALSE lets the event go on to the window: the session only listens.
  return FALSE;
}

}  // namespace

bool isPersonInput(GdkEvent* event) {
  // Releases of keys and buttons and the end of a touch do not count; the press or touch before
  // them already did.
  switch (gdk_event_get_event_type(event)) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
      return true;
    default:
      return false;
  }
}

void addWindow(GtkWidget* host, GtkWindow* window, std::function<void()> close) {
  Session* session = sessionOf(host, true);
  // A window that joins again first gives up its old controller and reference; overwriting the
  // entry would leak both.
  removeWindow(host, window);
  GtkEventController* input = gtk_event_controller_legacy_new();
  // The capture phase sees an event on its way down, before a child widget can stop it.
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(&onWindowEvent), session);
  gtk_widget_add_controller(GTK_WIDGET(window), input);
  // The reference taken here is dropped by removeWindow or by the session's destructor.
  session->windows[GTK_WINDOW(g_object_ref(window))] = {std::move(close), input};
}

void removeWindow(GtkWidget* host, GtkWindow* window) {
  Session* session = sessionOf(host, false);
  if (session == nullptr) {
    return;
  }
  auto found = session->windows.find(window);
  if (found == session->windows.end()) {
    return;
  }
  // The unref comes last, since it may free the window that the controller is taken from.
  gtk_widget_remove_controller(GTK_WIDGET(window), found->second.input);
  session->windows.erase(found);
  g_object_unref(window);
}

void watchInput(GtkWidget* host, std::function<void()> onInput) {
  // An empty function does not create a session just to clear its watcher.
  if (Session* session = sessionOf(host, static_cast<bool>(onInput))) {
    session->onInput = std::move(onInput);
  }
}

void end(GtkWidget* host) {
  Session* session = sessionOf(host, false);
  if (session == nullptr) {
    return;
  }
  // Each close removes its window from the session: work on a copy.
  std::vector<std::function<void()>> closes;
  for (const auto& [window, member] : session->windows) {
    closes.push_back(member.close);
  }
  for (const auto& close : closes) {
    close();
  }
}

}  // namespace mox::guest_session
