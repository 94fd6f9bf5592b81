/*
 * Asks the kernel over rtnetlink for the host's links and addresses and turns the answers into the
 * interfaces multicast DNS should use. listHostInterfaces takes one dump of links, filters it by
 * name and flags through InterfaceSelection, then takes a second dump of addresses and joins the
 * two by interface index. The subnets gathered on the way are what isOnLocalLink later compares a
 * packet's source with. Nothing is cached between calls, so each call opens new sockets and sees
 * the host as it is then.
 */
#include "Platform/MulticastDNS/System/HostInterfaces.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace mox::mdns {

namespace {

// A netlink datagram that does not fit is cut short and its tail is lost, so this has to hold the
// largest batch of messages the kernel sends in one read.
constexpr size_t kNetlinkBuffer = 32 * 1024;

// Closes the socket on every return path of dump. Copying is deleted because a second owner would
// close the same number again, perhaps after it had been reused.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel's netlink walking macros cast in C style and mix signed and unsigned
// lengths; they are the documented way to walk these messages.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wcast-align"

// Sends one RTM_GET* dump request and hands every reply message to `each`. False when
// the dump failed; the caller then treats the host as having no interfaces.
bool dump(uint16_t type, const std::function<void(const nlmsghdr&)>& each) {
  FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return false;
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // One request covers both families; dumpAddresses tells them apart by ifa_family.
  request.body.rtgen_family = AF_UNSPEC;
  // nl_pid stays zero, which addresses the kernel itself and not another process.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
    return false;
  }
  std::vector<uint8_t> buffer(kNetlinkBuffer);
  // A dump ends with NLMSG_DONE; the bound only guards against a kernel that never says so.
  for (int reads = 0; reads < 10000; ++reads) {
    ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto remaining = static_cast<int>(got);
    // NLMSG_OK compares the kernel's unsigned lengths with the signed remainder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      each(*header);
    }
  }
  return false;
}

struct Link {
  std::string name;
  unsigned flags = 0;
};

struct Address {
  uint32_t index = 0;
  Subnet subnet;
  uint32_t flags = 0;
};

std::map<uint32_t, Link> dumpLinks() {
  std::map<uint32_t, Link> links;
  dump(RTM_GETLINK, [&](const nlmsghdr& header) {
    if (header.nlmsg_type != RTM_NEWLINK) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    Link link;
    link.flags = info->ifi_flags;
    int length = static_cast<int>(IFLA_PAYLOAD(&header));
    for (const auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
      if (attribute->rta_type == IFLA_IFNAME) {
        const auto* name = static_cast<const char*>(RTA_DATA(attribute));
        // The length is bounded by the attribute's payload, so a name without a terminator is not
        // read past its end.
        link.name.assign(name, ::strnlen(name, RTA_PAYLOAD(attribute)));
      }
    }
    if (info->ifi_index > 0 && !link.name.empty()) {
      links[static_cast<uint32_t>(info->ifi_index)] = std::move(link);
    }
  });
  return links;
}

std::vector<Address> dumpAddresses() {
  std::vector<Address> addresses;
  dump(RTM_GETADDR, [&](const nlmsghdr& header) {
    if (header.nlmsg_type != RTM_NEWADDR) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
    size_t size = 0;
    Address address;
    if (info->ifa_family == AF_INET) {
      address.subnet.address.family = Family::v4;
      size = 4;
    } else if (info->ifa_family == AF_INET6) {
      address.subnet.address.family = Family::v6;
      size = 16;
    } else {
      return;
    }
    address.index = info->ifa_index;
    address.subnet.prefixLength = info->ifa_prefixlen;
    // These are only the low eight flag bits. When an IFA_FLAGS attribute follows, its full 32-bit
    // value replaces them, so this has to be set before the loop.
    address.flags = info->ifa_flags;
    bool found = false;
    int length = static_cast<int>(IFA_PAYLOAD(&header));
    for (const auto* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
      // IFA_LOCAL is this host's own address on point-to-point links, where IFA_ADDRESS
      // is the peer's; elsewhere only IFA_ADDRESS is present.
      if ((attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && !found)) &&
          RTA_PAYLOAD(attribute) >= size) {
        std::memcpy(address.subnet.address.bytes.data(), RTA_DATA(attribute), size);
        found = true;
      } else if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
        std::memcpy(&address.flags, RTA_DATA(attribute), sizeof(uint32_t));
      }
    }
    if (found) addresses.push_back(address);
  });
  return addresses;
}

#pragma GCC diagnostic pop

bool isLinkLocal(const IPAddress& address) {
  if (address.family == Family::v6) {
    // Only the top two bits of the second byte count, so fe80 to febf match and fec0 does not.
    return address.bytes[0] == 0xfe && (address.bytes[1] & 0xc0) == 0x80;
  }
  return address.bytes[0] == 169 && address.bytes[1] == 254;
}

bool inSubnet(const IPAddress& address, const Subnet& subnet) {
  if (address.family != subnet.address.family) return false;
  size_t bits = std::min<size_t>(subnet.prefixLength, address.family == Family::v4 ? 32 : 128);
  size_t whole = bits / 8;
  if (!std::equal(address.bytes.begin(), address.bytes.begin() + static_cast<long>(whole),
                  subnet.address.bytes.begin())) {
    return false;
  }
  size_t rest = bits % 8;
  // Needed before the masked compare: with a /128 prefix, whole is 16, one past the last address
  // byte.
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (address.bytes[whole] & mask) == (subnet.address.bytes[whole] & mask);
}

}  // namespace

bool HostInterface::hasFamily(Family family) const {
  return std::any_of(interface.addresses.begin(), interface.addresses.end(),
                     [&](const IPAddress& a) { return a.family == family; });
}

// Splits at commas, trims blanks and tabs, and drops empty pieces, so "eth0, ,wlan0" gives eth0
// and wlan0.
InterfaceSelection InterfaceSelection::fromEnvironment() {
  const char* value = std::getenv("MOX_MDNS_INTERFACES");
  std::vector<std::string> names;
  if (value != nullptr) {
    std::string text(value);
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      std::string name = text.substr(start, comma - start);
      // For a piece of nothing but blanks the search returns npos, which erases it all.
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      if (!name.empty()) names.push_back(name);
      start = comma + 1;
    }
  }
  return InterfaceSelection(std::move(names));
}

bool InterfaceSelection::accepts(const std::string& name, unsigned flags) const {
  // Applies to named interfaces too: naming one that is down does not select it.
  if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) return false;
  if (!names_.empty()) {
    // Loopback has no IFF_MULTICAST by default, yet carries multicast when named.
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }
  return (flags & IFF_MULTICAST) != 0 && (flags & IFF_LOOPBACK) == 0 &&
         (flags & IFF_POINTOPOINT) == 0;
}

std::vector<HostInterface> listHostInterfaces(const InterfaceSelection& selection) {
  std::map<uint32_t, Link> links = dumpLinks();
  // Keyed by index, which joins the two dumps and puts the result in index order.
  std::map<uint32_t, HostInterface> chosen;
  for (const auto& [index, link] : links) {
    if (!selection.accepts(link.name, link.flags)) continue;
    HostInterface& host = chosen[index];
    host.interface.index = index;
    host.interface.name = link.name;
    host.loopback = (link.flags & IFF_LOOPBACK) != 0;
  }
  for (const Address& address : dumpAddresses()) {
    auto found = chosen.find(address.index);
    // The address belongs to a link that was not selected, or to one that appeared after the link
    // dump.
    if (found == chosen.end()) continue;
    // IFA_F_DADFAILED marks an address found to be in use by another host, so it must not be
    // announced as ours.
    if ((address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0) continue;
    found->second.interface.addresses.push_back(address.subnet.address);
    found->second.subnets.push_back(address.subnet);
  }
  std::vector<HostInterface> result;
  for (auto& [index, host] : chosen) {
    // An interface left without a usable address is omitted.
    if (!host.interface.addresses.empty()) result.push_back(std::move(host));
  }
  return result;
}

bool isOnLocalLink(const IPAddress& source, const std::vector<Subnet>& subnets) {
  if (isLinkLocal(source)) return true;
  return std::any_of(subnets.begin(), subnets.end(),
                     [&](const Subnet& subnet) { return inSubnet(source, subnet); });
}

}  // namespace mox::mdns
