#include "Platform/Shell/Gtk/IdleReset.h"

#include "Platform/Shell/Gtk/GuestSession.h"

namespace mox {

IdleReset::IdleReset(GtkWidget* widget, guint periodSeconds, std::function<void()> reset)
    : widget_(widget),
      period_(static_cast<gint64>(periodSeconds) * G_USEC_PER_SEC),
      reset_(std::move(reset)),
      lastInput_(g_get_monotonic_time()) {
  // Every event on its way to the widget, before the page can stop it.
  controller_ = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
  g_signal_connect(controller_, "event",
                   G_CALLBACK(+[](GtkEventControllerLegacy* controller, GdkEvent* event,
                                  gpointer self) -> gboolean {
                     if (guest_session::isPersonInput(event)) {
                       onInput(GTK_EVENT_CONTROLLER(controller), self);
                     }
                     return FALSE;
                   }),
                   this);
  gtk_widget_add_controller(widget_, controller_);
  // Input in the windows over this one (the in-app browser) is the same guest's.
  guest_session::watchInput(widget_, [this] { lastInput_ = g_get_monotonic_time(); });
  arm(period_);
}

IdleReset::~IdleReset() {
  if (timer_ != 0) {
    g_source_remove(timer_);
  }
  guest_session::watchInput(widget_, {});
  g_signal_handlers_disconnect_by_data(controller_, this);
  gtk_widget_remove_controller(widget_, controller_);
}

void IdleReset::arm(gint64 microsecondsFromNow) {
  // Input only moves the time of last input; the timer is re-armed when it fires, so
  // a moving pointer costs nothing.
  const auto milliseconds = static_cast<guint>((microsecondsFromNow + 999) / 1000);
  timer_ = g_timeout_add(milliseconds, &IdleReset::onTimer, this);
}

void IdleReset::onInput(GtkEventController* /*controller*/, gpointer self) {
  static_cast<IdleReset*>(self)->lastInput_ = g_get_monotonic_time();
}

gboolean IdleReset::onTimer(gpointer self) {
  auto* idle = static_cast<IdleReset*>(self);
  idle->timer_ = 0;
  const gint64 quiet = g_get_monotonic_time() - idle->lastInput_;
  if (quiet >= idle->period_) {
    idle->lastInput_ = g_get_monotonic_time();
    idle->arm(idle->period_);
    // Nothing of the last guest stays on screen: the windows over the page close too.
    guest_session::end(idle->widget_);
    idle->reset_();
  } else {
    idle->arm(idle->period_ - quiet);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace mox
