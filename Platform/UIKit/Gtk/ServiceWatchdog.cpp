/*
 * Turns the service manager's environment variables into a datagram socket, an address and a
 * watchdog period, then reports the app's state through them. ready() announces the start and sets
 * up a GLib timer that sends the watchdog message, until stopping() or the destructor removes it.
 * Every message goes through send(), which returns false when there is no socket or address.
 */
#include "Platform/UIKit/Gtk/ServiceWatchdog.h"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mox {

ServiceWatchdog::ServiceWatchdog() {
  const char* path = g_getenv("NOTIFY_SOCKET");
  // Copied, because the pointer from g_getenv may not outlive the g_unsetenv below.
  const std::string socketPath = path != nullptr ? path : "";
  const char* usec = g_getenv("WATCHDOG_USEC");
  const char* pid = g_getenv("WATCHDOG_PID");
  // Without a pid the period applies to this process. With another process's pid it stays 0, and
  // ready() starts no timer.
  if (usec != nullptr &&
      (pid == nullptr || std::strtoll(pid, nullptr, 10) == static_cast<long long>(getpid()))) {
    watchdogMicroseconds_ = g_ascii_strtoull(usec, nullptr, 10);
  }
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
    g_unsetenv(name);
  }
  if (socketPath.empty() || (socketPath[0] != '/' && socketPath[0] != '@')) {
    return;
  }
  socket_ = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_DEFAULT,
                         nullptr);
  // "@name" is a name in the abstract namespace.
  address_ = socketPath[0] == '@' ? g_unix_socket_address_new_with_type(
                                        socketPath.c_str() + 1, -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT)
                                  : g_unix_socket_address_new(socketPath.c_str());
}

ServiceWatchdog::~ServiceWatchdog() {
  if (feeding_ != 0) {
    g_source_remove(feeding_);
  }
  g_clear_object(&address_);
  g_clear_object(&socket_);
}

bool ServiceWatchdog::send(const std::string& message) {
  if (socket_ == nullptr || address_ == nullptr) {
    return false;
  }
  GError* error = nullptr;
  const gssize sent =
      g_socket_send_to(socket_, address_, message.data(), message.size(), nullptr, &error);
  if (sent < 0) {
    std::fprintf(stderr, "mox: the service manager did not take \"%s\": %s\n", message.c_str(),
                 error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  return true;
}

void ServiceWatchdog::ready() {
  if (!send("READY=1\nSTATUS=Showing the venue's page")) {
    return;
  }
  if (watchdogMicroseconds_ > 0 && feeding_ == 0) {
    // Half the period, from microseconds to milliseconds: 30000000 / 2000 gives 15000. The minimum
    // of 1 keeps a period under 2000 from becoming a zero interval, which would fire without
    // pause.
    const auto interval = static_cast<guint>(std::max<guint64>(watchdogMicroseconds_ / 2000, 1));
    feeding_ = g_timeout_add(interval, &ServiceWatchdog::onFeed, this);
  }
}

void ServiceWatchdog::stopping() {
  // Removed first, so that no watchdog message follows the stopping one; the zeroed id keeps the
  // destructor from removing the source again.
  if (feeding_ != 0) {
    g_source_remove(feeding_);
    feeding_ = 0;
  }
  send("STOPPING=1");
}

gboolean ServiceWatchdog::onFeed(gpointer self) {
  // The result is ignored: after a failed send the timer goes on and the next tick tries again.
  static_cast<ServiceWatchdog*>(self)->send("WATCHDOG=1");
  return G_SOURCE_CONTINUE;
}

}  // namespace mox
