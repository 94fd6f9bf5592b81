#pragma once
// Back-end header: what makes a GTK window a venue kiosk's. The window covers the screen
// without decorations (full screen under a window manager; on a bare X server, the
// monitor's size at its top left corner, where such a server puts every window); the
// pointer hides after a few seconds without moving, over everything in the window (the
// page's own cursors over buttons and text fields included), and only a moving mouse
// shows it again, never a touch; closing and quitting shortcuts do nothing; and while the
// window is shown the screen stays on (ScreenAwake.h). That the window refuses close
// requests is its owner's part (GtkApplicationHost). Main thread. GTK inside.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "Platform/UIKit/Gtk/ScreenAwake.h"

namespace mox {

class KioskWindow {
 public:
  static constexpr guint kCursorIdleSeconds = 3;

  // Borrows both for its whole life; call before the window is shown.
  KioskWindow(GtkApplication* application, GtkWindow* window);
  ~KioskWindow();
  KioskWindow(const KioskWindow&) = delete;
  KioskWindow& operator=(const KioskWindow&) = delete;

  // After the window is shown: keeps the screen on (the inhibitors name the shown window).
  void shown();

  // GTK's inhibitor's cookie, 0 when the session offers none.
  guint inhibitCookie() const { return awake_ ? awake_->gtkCookie() : 0; }
  const ScreenAwake* screenAwake() const { return awake_.get(); }
  bool isCursorHidden() const { return hiddenCursor_; }

 private:
  static void onMotion(GtkEventControllerMotion* controller, double x, double y, gpointer self);
  static gboolean onKey(GtkEventControllerKey* controller, guint keyval, guint keycode,
                        GdkModifierType state, gpointer self);
  static gboolean onCursorIdle(gpointer self);
  static void onWindowAdded(GtkApplication* application, GtkWindow* window, gpointer self);
  static void onWindowRemoved(GtkApplication* application, GtkWindow* window, gpointer self);
  void restartCursorTimer();
  void showCursor();

  GtkApplication* application_;
  GtkWindow* window_;
  GtkEventController* motion_ = nullptr;                 // owned by the window
  GtkEventController* keys_ = nullptr;                   // owned by the window
  std::vector<std::unique_ptr<GWeakRef>> otherMotions_;  // in the app's other windows
  std::unique_ptr<ScreenAwake> awake_;
  guint cursorTimer_ = 0;
  bool hiddenCursor_ = false;
  bool hiddenByServer_ = false;  // the X server hides it (XFixes)
  GdkCursor* savedCursor_ = nullptr;
};

}  // namespace mox
