#pragma once
// Tells when the host's interfaces or their addresses change, from the kernel's routing
// socket (rtnetlink link and address groups). Runs on the GLib default main context.
#include <functional>
#include <memory>

#include "Platform/MulticastDNS/System/FdWatch.h"

namespace mox::mdns {

class LinkMonitor {
 public:
  // `onChange` runs once per burst of kernel notifications, after all queued ones are
  // read, so that a new interface with several addresses costs one look at the host.
  explicit LinkMonitor(std::function<void()> onChange);
  ~LinkMonitor();
  LinkMonitor(const LinkMonitor&) = delete;
  LinkMonitor& operator=(const LinkMonitor&) = delete;

  // False when the routing socket could not be opened: interfaces are then fixed at start.
  bool isWatching() const { return fd_ >= 0; }

 private:
  void drain();

  std::function<void()> onChange_;
  int fd_ = -1;
  std::unique_ptr<FdWatch> watch_;
};

}  // namespace mox::mdns
