#pragma once
// Back-end header: tells a service manager that runs the app as a Type=notify unit (a
// kiosk's systemd user unit) that it is ready, and feeds the unit's watchdog from the main
// loop: a main loop that stops turning stops the feeding, and the manager restarts the app.
// Speaks the notification protocol itself (a datagram to $NOTIFY_SOCKET); without that
// variable, or when the watchdog is meant for another process ($WATCHDOG_PID), it does
// nothing. Main thread.
#include <gio/gio.h>

#include <string>

namespace mox {

class ServiceWatchdog {
 public:
  // Reads and clears the variables, so that programs the app starts do not answer for it.
  ServiceWatchdog();
  ~ServiceWatchdog();
  ServiceWatchdog(const ServiceWatchdog&) = delete;
  ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

  // READY=1, then WATCHDOG=1 at half the watchdog's period from the main loop.
  void ready();
  // STOPPING=1: the app is ending on purpose.
  void stopping();

 private:
  bool send(const std::string& message);
  static gboolean onFeed(gpointer self);

  GSocket* socket_ = nullptr;
  GSocketAddress* address_ = nullptr;
  guint64 watchdogMicroseconds_ = 0;
  guint feeding_ = 0;
};

}  // namespace mox
