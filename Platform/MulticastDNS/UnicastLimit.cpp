/*
 * Grants answers from fixed one-second windows, one per asker, opened by that asker's first
 * request and restarted in place once closed; closed windows of others are swept only when the
 * table is full.
 */
#include "Platform/MulticastDNS/UnicastLimit.h"

#include <iterator>

namespace mox::mdns {

bool UnicastLimit::allow(const IPAddress& asker, DispatchTime now) {
  const auto closed = [&](const Window& window) { return window.opened + 1.0 <= now; };
  const Key key{asker.family, asker.bytes};
  auto found = askers_.find(key);
  if (found == askers_.end()) {
    if (askers_.size() >= kAskers) {
      std::erase_if(askers_, [&](const auto& entry) { return closed(entry.second); });
      if (askers_.size() >= kAskers) {
        return false;
      }
    }
    found = askers_.emplace(key, Window{now, 0}).first;
  } else if (closed(found->second)) {
    found->second = Window{now, 0};
  }
  // Refusals leave the window as it is, so repeated asking does not prolong it.
  if (found->second.sent >= kPerSecond) {
    return false;
  }
  ++found->second.sent;
  return true;
}

}  // namespace mox::mdns
