#pragma once
// The host's network interfaces as the multicast DNS link sees them: which ones to use,
// their addresses, and the subnets that count as the local link on each.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

// An address with its prefix length: one subnet configured on an interface.
struct Subnet {
  IPAddress address;
  uint8_t prefixLength = 0;
  bool operator==(const Subnet&) const = default;
};

struct HostInterface {
  Interface interface;          // index, name, addresses (for A/AAAA records)
  std::vector<Subnet> subnets;  // the local link: RFC 6762 section 11
  bool loopback = false;
  bool operator==(const HostInterface&) const = default;

  bool hasFamily(Family family) const;
};

// Which interfaces to use: every multicast-capable one that is up and running (not
// loopback), or exactly those named (loopback allowed when named).
class InterfaceSelection {
 public:
  // From MOX_MDNS_INTERFACES: comma-separated names; unset or empty selects all.
  static InterfaceSelection fromEnvironment();
  static InterfaceSelection all() { return InterfaceSelection({}); }
  static InterfaceSelection named(std::vector<std::string> names) {
    return InterfaceSelection(std::move(names));
  }

  // `flags` are the interface's IFF_* flags.
  bool accepts(const std::string& name, unsigned flags) const;

 private:
  explicit InterfaceSelection(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> names_;  // empty: all
};

// The selected interfaces, in index order, each with its addresses. IPv6 addresses that
// are still tentative (duplicate address detection running) are left out: nothing can be
// sent from them yet.
std::vector<HostInterface> listHostInterfaces(const InterfaceSelection& selection);

// True when `source` may be accepted on an interface with these subnets: it lies in one
// of them, or it is link-local (IPv6 fe80::/10, IPv4 169.254/16), which is on-link by
// definition.
bool isOnLocalLink(const IPAddress& source, const std::vector<Subnet>& subnets);

}  // namespace mox::mdns
