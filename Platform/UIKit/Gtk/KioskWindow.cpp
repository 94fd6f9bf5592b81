#include "Platform/UIKit/Gtk/KioskWindow.h"

#include <cstdio>

namespace mox {

namespace {

// The first monitor's area, or nothing when the display has none yet.
bool monitorArea(GtkWindow* window, GdkRectangle& area) {
  GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  if (monitor == nullptr) {
    return false;
  }
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  return area.width > 0 && area.height > 0;
}

}  // namespace

KioskWindow::KioskWindow(GtkApplication* application, GtkWindow* window)
    : application_(application), window_(window) {
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_deletable(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  // Without a window manager the full-screen request is never answered: the window is
  // then made as big as the screen, and such a server shows it at the top left corner.
  GdkRectangle area{};
  if (monitorArea(window_, area)) {
    gtk_window_set_default_size(window_, area.width, area.height);
  }
  gtk_window_fullscreen(window_);

  motion_ = gtk_event_controller_motion_new();
  g_signal_connect(motion_, "motion", G_CALLBACK(&KioskWindow::onMotion), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), motion_);

  // Before the page sees the keys.
  keys_ = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(&KioskWindow::onKey), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), keys_);

  restartCursorTimer();
}

KioskWindow::~KioskWindow() {
  if (cursorTimer_ != 0) {
    g_source_remove(cursorTimer_);
  }
  if (inhibitCookie_ != 0) {
    gtk_application_uninhibit(application_, inhibitCookie_);
  }
  g_clear_object(&savedCursor_);
  // The controllers belong to the window, which may outlive this.
  g_signal_handlers_disconnect_by_data(motion_, this);
  g_signal_handlers_disconnect_by_data(keys_, this);
}

void KioskWindow::shown() {
  if (inhibitCookie_ != 0) {
    return;
  }
  inhibitCookie_ = gtk_application_inhibit(
      application_, window_,
      static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE |
                                              GTK_APPLICATION_INHIBIT_SUSPEND),
      "Mox is running as a venue kiosk");
  if (inhibitCookie_ == 0) {
    std::fprintf(stderr,
                 "mox: kiosk: the session offers no way to keep the screen on; turn screen "
                 "blanking off in the display's own settings (for X: xset s off -dpms)\n");
  }
}

void KioskWindow::restartCursorTimer() {
  if (cursorTimer_ != 0) {
    g_source_remove(cursorTimer_);
  }
  cursorTimer_ = g_timeout_add_seconds(kCursorIdleSeconds, &KioskWindow::onCursorIdle, this);
}

void KioskWindow::onMotion(GtkEventControllerMotion* /*controller*/, double /*x*/, double /*y*/,
                           gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  if (kiosk->hiddenCursor_) {
    // Back to the cursor the window had; GTK sets it again only when the pointer
    // crosses into another widget.
    kiosk->hiddenCursor_ = false;
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(kiosk->window_))) {
      gdk_surface_set_cursor(surface, kiosk->savedCursor_);
    }
    g_clear_object(&kiosk->savedCursor_);
  }
  kiosk->restartCursorTimer();
}

gboolean KioskWindow::onCursorIdle(gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  kiosk->cursorTimer_ = 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(kiosk->window_));
  if (surface != nullptr && !kiosk->hiddenCursor_) {
    // On the surface itself: a widget's own cursor (the web view sets one) would win
    // over one set on the window widget.
    GdkCursor* current = gdk_surface_get_cursor(surface);
    kiosk->savedCursor_ = current != nullptr ? GDK_CURSOR(g_object_ref(current)) : nullptr;
    GdkCursor* none = gdk_cursor_new_from_name("none", nullptr);
    gdk_surface_set_cursor(surface, none);
    g_clear_object(&none);
    kiosk->hiddenCursor_ = true;
  }
  return G_SOURCE_REMOVE;
}

gboolean KioskWindow::onKey(GtkEventControllerKey* /*controller*/, guint keyval,
                            guint /*keycode*/, GdkModifierType state, gpointer /*self*/) {
  const auto modifiers = static_cast<GdkModifierType>(
      state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK));
  const guint key = gdk_keyval_to_lower(keyval);
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  // Close and quit, in the forms desktops use; a kiosk ignores them.
  const bool closeOrQuit = (control && (key == GDK_KEY_w || key == GDK_KEY_q)) ||
                           ((modifiers & GDK_ALT_MASK) != 0 && key == GDK_KEY_F4);
  return closeOrQuit ? TRUE : FALSE;
}

}  // namespace mox
