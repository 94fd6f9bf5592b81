#pragma once
// Back-end header: what makes a GTK window a venue kiosk's. The window covers the screen
// without decorations (full screen under a window manager; on a bare X server, the
// monitor's size at its top left corner, where such a server puts every window); the
// pointer hides after a few seconds without moving; closing and quitting shortcuts do
// nothing; and while the window is shown the session keeps the screen on and does not
// suspend (GTK's application inhibitor). That the window refuses close requests is its
// owner's part (GtkApplicationHost). Main thread. GTK inside.
#include <gtk/gtk.h>

namespace mox {

class KioskWindow {
 public:
  static constexpr guint kCursorIdleSeconds = 3;

  // Borrows both for its whole life; call before the window is shown.
  KioskWindow(GtkApplication* application, GtkWindow* window);
  ~KioskWindow();
  KioskWindow(const KioskWindow&) = delete;
  KioskWindow& operator=(const KioskWindow&) = delete;

  // After the window is shown: takes the inhibitor (it names the shown window).
  void shown();

  // The inhibitor's cookie, 0 when the session offers none.
  guint inhibitCookie() const { return inhibitCookie_; }
  bool isCursorHidden() const { return hiddenCursor_; }

 private:
  static void onMotion(GtkEventControllerMotion* controller, double x, double y, gpointer self);
  static gboolean onKey(GtkEventControllerKey* controller, guint keyval, guint keycode,
                        GdkModifierType state, gpointer self);
  static gboolean onCursorIdle(gpointer self);
  void restartCursorTimer();

  GtkApplication* application_;
  GtkWindow* window_;
  GtkEventController* motion_ = nullptr;  // owned by the window
  GtkEventController* keys_ = nullptr;    // owned by the window
  guint inhibitCookie_ = 0;
  guint cursorTimer_ = 0;
  bool hiddenCursor_ = false;
  GdkCursor* savedCursor_ = nullptr;
};

}  // namespace mox
