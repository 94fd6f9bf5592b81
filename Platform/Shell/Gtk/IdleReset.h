#pragma once
// Back-end header: calls back once a widget has had no input (keys, pointer, touch,
// scrolling) for a whole period, and again after each further quiet period. Input in the
// windows of the widget's guest session (GuestSession.h) counts too, and the session ends
// (those windows close) before the call. A kiosk uses it to go back to the start page.
// Main thread. GTK inside.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace mox {

class IdleReset {
 public:
  // Borrows `widget` for its whole life.
  IdleReset(GtkWidget* widget, guint periodSeconds, std::function<void()> reset);
  ~IdleReset();
  IdleReset(const IdleReset&) = delete;
  IdleReset& operator=(const IdleReset&) = delete;

 private:
  static gboolean onTimer(gpointer self);
  static void onInput(GtkEventController* controller, gpointer self);
  void arm(gint64 microsecondsFromNow);

  GtkWidget* widget_;
  gint64 period_;  // microseconds
  std::function<void()> reset_;
  gint64 lastInput_;
  guint timer_ = 0;
  GtkEventController* controller_ = nullptr;  // owned by the widget
};

}  // namespace mox
