#include "Platform/MulticastDNS/System/MulticastSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mox::mdns {

namespace {

// RFC 6762 section 17: a multicast DNS packet is at most 9000 bytes; anything larger
// than the buffer arrives truncated and is dropped.
constexpr size_t kReceiveBuffer = 9000 + 1;
// Packets handled per wake-up before yielding to the rest of the main loop.
constexpr int kReadsPerWake = 64;

constexpr std::array<uint8_t, 4> kGroup4{224, 0, 0, 251};
constexpr std::array<uint8_t, 16> kGroup6{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};

// Packets queued in the kernel while the main thread is busy (a page loading, a burst of
// announcements from a few hundred phones): 4 MiB holds several thousand full packets.
// SO_RCVBUFFORCE passes the system's limit but needs privilege; without it the kernel
// grants what its limit allows, and the default stays when even that is refused.
constexpr int kWantedReceiveBuffer = 4 << 20;

bool setInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

void raiseReceiveBuffer(int fd) {
  if (!setInt(fd, SOL_SOCKET, SO_RCVBUFFORCE, kWantedReceiveBuffer)) {
    setInt(fd, SOL_SOCKET, SO_RCVBUF, kWantedReceiveBuffer);
  }
}

ip_mreqn membership4(uint32_t interfaceIndex) {
  ip_mreqn request{};
  std::memcpy(&request.imr_multiaddr, kGroup4.data(), 4);
  request.imr_ifindex = static_cast<int>(interfaceIndex);
  return request;
}

ipv6_mreq membership6(uint32_t interfaceIndex) {
  ipv6_mreq request{};
  std::memcpy(&request.ipv6mr_multiaddr, kGroup6.data(), 16);
  request.ipv6mr_interface = interfaceIndex;
  return request;
}

}  // namespace

bool ReceivedPacket::toGroup() const {
  if (destination.family == Family::v4) {
    return std::equal(kGroup4.begin(), kGroup4.end(), destination.bytes.begin());
  }
  return destination.bytes == kGroup6;
}

int MulticastSocket::receiveBufferSize() const {
  int size = 0;
  socklen_t length = sizeof(size);
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return size;
}

std::unique_ptr<MulticastSocket> MulticastSocket::open(Family family, uint16_t port,
                                                       Handler handler) {
  int domain = family == Family::v4 ? AF_INET : AF_INET6;
  int fd = ::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return nullptr;
  // Other responders on this host own the port too; every socket bound to it gets a copy
  // of each multicast packet.
  bool ok = setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) && setInt(fd, SOL_SOCKET, SO_REUSEPORT, 1);
  if (family == Family::v4) {
    // TTL 255 on everything we send (RFC 6762 section 11); our own packets come back so
    // that a browser finds a service published in the same process; receive only the
    // groups this socket joined, not those other sockets on the host joined elsewhere.
    ok = ok && setInt(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255) &&
         setInt(fd, IPPROTO_IP, IP_TTL, 255) && setInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1) &&
         setInt(fd, IPPROTO_IP, IP_PKTINFO, 1) && setInt(fd, IPPROTO_IP, IP_RECVTTL, 1) &&
         setInt(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  } else {
    ok = ok && setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) &&
         setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) &&
         setInt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255) &&
         setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1) &&
         setInt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) &&
         setInt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1) &&
         setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  }
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  raiseReceiveBuffer(fd);
  return std::unique_ptr<MulticastSocket>(
      new MulticastSocket(family, fd, port, std::move(handler)));
}

MulticastSocket::MulticastSocket(Family family, int fd, uint16_t port, Handler handler)
    : family_(family),
      fd_(fd),
      port_(port),
      handler_(std::move(handler)),
      buffer_(kReceiveBuffer),
      alive_(std::make_shared<bool>(true)) {
  watch_ = std::make_unique<FdWatch>(fd_, [this] { drain(); });
}

MulticastSocket::~MulticastSocket() {
  *alive_ = false;
  watch_.reset();
  ::close(fd_);
}

bool MulticastSocket::join(uint32_t interfaceIndex) {
  if (family_ == Family::v4) {
    ip_mreqn request = membership4(interfaceIndex);
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0 ||
           errno == EADDRINUSE;
  }
  ipv6_mreq request = membership6(interfaceIndex);
  return ::setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)) == 0 ||
         errno == EADDRINUSE;
}

void MulticastSocket::leave(uint32_t interfaceIndex) {
  // Fails harmlessly when the interface is already gone: the kernel dropped the
  // membership with it.
  if (family_ == Family::v4) {
    ip_mreqn request = membership4(interfaceIndex);
    ::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request));
  } else {
    ipv6_mreq request = membership6(interfaceIndex);
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof(request));
  }
  if (multicastInterface_ == interfaceIndex) multicastInterface_.reset();
}

bool MulticastSocket::sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex) {
  // The outgoing interface is chosen explicitly: the routing table may have no route to
  // the group (a host without a default route gets ENETUNREACH), or one to another link.
  if (multicastInterface_ != interfaceIndex) {
    bool set = false;
    if (family_ == Family::v4) {
      ip_mreqn request{};
      request.imr_ifindex = static_cast<int>(interfaceIndex);
      set = ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) == 0;
    } else {
      auto index = static_cast<int>(interfaceIndex);
      set = ::setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) == 0;
    }
    if (!set) {
      multicastInterface_.reset();
      return false;
    }
    multicastInterface_ = interfaceIndex;
  }
  IPAddress group;
  group.family = family_;
  if (family_ == Family::v4) {
    std::copy(kGroup4.begin(), kGroup4.end(), group.bytes.begin());
  } else {
    group.bytes = kGroup6;
  }
  return send(packet, group, port_, interfaceIndex);
}

bool MulticastSocket::sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                                  uint32_t interfaceIndex) {
  if (destination.address.family != family_) return false;
  return send(packet, destination.address, destination.port, interfaceIndex);
}

bool MulticastSocket::send(std::span<const uint8_t> packet, const IPAddress& address, uint16_t port,
                           uint32_t interfaceIndex) {
  iovec data{const_cast<uint8_t*>(packet.data()), packet.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  // The interface also goes in a packet-info message so that a unicast reply leaves by
  // the link its question came in on, whatever the routing table says.
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(in6_pktinfo))> control{};
  message.msg_control = control.data();
  sockaddr_in to4{};
  sockaddr_in6 to6{};
  if (family_ == Family::v4) {
    to4.sin_family = AF_INET;
    to4.sin_port = htons(port);
    std::memcpy(&to4.sin_addr, address.bytes.data(), 4);
    message.msg_name = &to4;
    message.msg_namelen = sizeof(to4);
    message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
  } else {
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(port);
    std::memcpy(&to6.sin6_addr, address.bytes.data(), 16);
    to6.sin6_scope_id = interfaceIndex;
    message.msg_name = &to6;
    message.msg_namelen = sizeof(to6);
    message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IPV6;
    header->cmsg_type = IPV6_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    info.ipi6_ifindex = interfaceIndex;
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
  return false;
}

void MulticastSocket::drain() {
  std::weak_ptr<bool> alive = alive_;
  // A copy: the handler may close this socket, and with it handler_, while it runs.
  Handler handler = handler_;
  for (int reads = 0; reads < kReadsPerWake; ++reads) {
    sockaddr_storage from{};
    iovec data{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) std::array<uint8_t, 256> control{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: drained. Anything else (a pending ICMP error) is consumed by this read.
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;

    ReceivedPacket packet;
    packet.bytes = std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(got));
    packet.source.address.family = family_;
    packet.destination.family = family_;
    bool haveInterface = false;
    bool haveHopLimit = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof(info));
        packet.interfaceIndex = static_cast<uint32_t>(info.ipi_ifindex);
        std::memcpy(packet.destination.bytes.data(), &info.ipi_addr, 4);
        haveInterface = true;
      } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof(info));
        packet.interfaceIndex = info.ipi6_ifindex;
        std::memcpy(packet.destination.bytes.data(), &info.ipi6_addr, 16);
        haveInterface = true;
      } else if ((header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL) ||
                 (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_HOPLIMIT)) {
        int hops = 0;
        std::memcpy(&hops, CMSG_DATA(header), sizeof(hops));
        packet.hopLimit = static_cast<uint8_t>(std::clamp(hops, 0, 255));
        haveHopLimit = true;
      }
    }
    // Without both, nothing tells where the packet came from and how far it travelled.
    if (!haveInterface || !haveHopLimit) continue;
    if (family_ == Family::v4 && from.ss_family == AF_INET) {
      const auto* source = reinterpret_cast<const sockaddr_in*>(&from);
      std::memcpy(packet.source.address.bytes.data(), &source->sin_addr, 4);
      packet.source.port = ntohs(source->sin_port);
    } else if (family_ == Family::v6 && from.ss_family == AF_INET6) {
      const auto* source = reinterpret_cast<const sockaddr_in6*>(&from);
      std::memcpy(packet.source.address.bytes.data(), &source->sin6_addr, 16);
      packet.source.port = ntohs(source->sin6_port);
    } else {
      continue;
    }
    handler(packet);
    // The handler may have closed this socket (the engine stopped).
    const auto stillOpen = alive.lock();
    if (!stillOpen || !*stillOpen) return;
  }
}

}  // namespace mox::mdns
