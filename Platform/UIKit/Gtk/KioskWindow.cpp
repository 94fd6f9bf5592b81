#include "Platform/UIKit/Gtk/KioskWindow.h"

#include "Platform/UIKit/Gtk/X11Backend.h"

#ifdef GDK_WINDOWING_X11
// Xlib last: its macros (None, Status, Bool...) must not reach the other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#endif

namespace mox {

namespace {

// Whether a motion comes from a mouse the person moved: a touch screen's emulated pointer
// moves too, and must not bring the pointer back.
bool isMouseMotion(GtkEventController* controller) {
  GdkEvent* event = gtk_event_controller_get_current_event(controller);
  if (event == nullptr) {
    return true;
  }
  if (gdk_event_get_pointer_emulated(event) != FALSE) {
    return false;
  }
  GdkDevice* device = gdk_event_get_device(event);
  return device == nullptr || gdk_device_get_source(device) != GDK_SOURCE_TOUCHSCREEN;
}

#ifdef GDK_WINDOWING_X11
// The X server's own hiding: over every window of the screen and whatever cursor a widget
// sets, for as long as this client asks.
bool serverHidesCursor(GdkDisplay* display) {
  Display* x = x11::xDisplay(display);
  if (x == nullptr) {
    return false;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (XFixesQueryExtension(x, &eventBase, &errorBase) == 0 ||
      XFixesQueryVersion(x, &major, &minor) == 0 || major < 4) {
    return false;
  }
  XFixesHideCursor(x, DefaultRootWindow(x));
  XFlush(x);
  return true;
}
#endif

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

  // The windows over it (the in-app browser, the share window) show a moved mouse too,
  // and when one closes the keyboard comes back to the page.
  g_signal_connect(application_, "window-added", G_CALLBACK(&KioskWindow::onWindowAdded), this);
  g_signal_connect(application_, "window-removed", G_CALLBACK(&KioskWindow::onWindowRemoved), this);

  restartCursorTimer();
}

void KioskWindow::onWindowAdded(GtkApplication* /*application*/, GtkWindow* window, gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  if (window == kiosk->window_) {
    return;
  }
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(&KioskWindow::onMotion), kiosk);
  gtk_widget_add_controller(GTK_WIDGET(window), motion);
  // Forgotten when its window goes with it.
  kiosk->otherMotions_.push_back(std::make_unique<GWeakRef>());
  g_weak_ref_init(kiosk->otherMotions_.back().get(), motion);
}

void KioskWindow::onWindowRemoved(GtkApplication* /*application*/, GtkWindow* window,
                                  gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  // Without a window manager the focus of a closed window goes to no window at all, and the
  // guest's keys with it; a manager would give it back to the window below, as this does.
  if (window != kiosk->window_ && gtk_widget_get_visible(GTK_WIDGET(kiosk->window_))) {
    gtk_window_present(kiosk->window_);
  }
}

KioskWindow::~KioskWindow() {
  if (cursorTimer_ != 0) {
    g_source_remove(cursorTimer_);
  }
  showCursor();
  awake_.reset();
  g_clear_object(&savedCursor_);
  // The controllers belong to the windows, which may outlive this.
  g_signal_handlers_disconnect_by_data(application_, this);
  g_signal_handlers_disconnect_by_data(motion_, this);
  g_signal_handlers_disconnect_by_data(keys_, this);
  for (auto& motion : otherMotions_) {
    if (gpointer controller = g_weak_ref_get(motion.get())) {
      g_signal_handlers_disconnect_by_data(controller, this);
      g_object_unref(controller);
    }
    g_weak_ref_clear(motion.get());
  }
}

void KioskWindow::shown() {
  if (!awake_) {
    awake_ = std::make_unique<ScreenAwake>(application_, window_);
  }
}

void KioskWindow::restartCursorTimer() {
  if (cursorTimer_ != 0) {
    g_source_remove(cursorTimer_);
  }
  cursorTimer_ = g_timeout_add_seconds(kCursorIdleSeconds, &KioskWindow::onCursorIdle, this);
}

void KioskWindow::onMotion(GtkEventControllerMotion* controller, double /*x*/, double /*y*/,
                           gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  if (!isMouseMotion(GTK_EVENT_CONTROLLER(controller))) {
    return;
  }
  kiosk->showCursor();
  kiosk->restartCursorTimer();
}

void KioskWindow::showCursor() {
  if (!hiddenCursor_) {
    return;
  }
  hiddenCursor_ = false;
#ifdef GDK_WINDOWING_X11
  if (hiddenByServer_) {
    hiddenByServer_ = false;
    Display* x = x11::xDisplay(gtk_widget_get_display(GTK_WIDGET(window_)));
    XFixesShowCursor(x, DefaultRootWindow(x));
    XFlush(x);
  }
#endif
  // Back to the cursor the window had; GTK sets it again only when the pointer crosses
  // into another widget.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_))) {
    gdk_surface_set_cursor(surface, savedCursor_);
  }
  g_clear_object(&savedCursor_);
}

gboolean KioskWindow::onCursorIdle(gpointer self) {
  auto* kiosk = static_cast<KioskWindow*>(self);
  kiosk->cursorTimer_ = 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(kiosk->window_));
  if (surface != nullptr && !kiosk->hiddenCursor_) {
    // On the surface itself: a widget's own cursor (the web view sets one) would win
    // over one set on the window widget. Where the display can, the server hides it as
    // well, since the page changes the web view's cursor as it likes (a hand over a
    // button, a text cursor over a field) and GTK then sets it on the surface again.
    GdkCursor* current = gdk_surface_get_cursor(surface);
    kiosk->savedCursor_ = current != nullptr ? GDK_CURSOR(g_object_ref(current)) : nullptr;
    GdkCursor* none = gdk_cursor_new_from_name("none", nullptr);
    gdk_surface_set_cursor(surface, none);
    g_clear_object(&none);
#ifdef GDK_WINDOWING_X11
    kiosk->hiddenByServer_ = serverHidesCursor(gtk_widget_get_display(GTK_WIDGET(kiosk->window_)));
#endif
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
