#include "Platform/MulticastDNS/System/LinkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace mox::mdns {

LinkMonitor::LinkMonitor(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  watch_ = std::make_unique<FdWatch>(fd_, [this] { drain(); });
}

LinkMonitor::~LinkMonitor() {
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void LinkMonitor::drain() {
  // The content does not matter: any link or address message means "look again". An
  // overrun (ENOBUFS) lost some messages, which is the same news.
  std::array<uint8_t, 8192> buffer{};
  bool changed = false;
  for (int reads = 0; reads < 256; ++reads) {
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0 || (got < 0 && errno == ENOBUFS)) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained
  }
  if (changed) {
    auto onChange = onChange_;  // may end this monitor while it runs
    onChange();
  }
}

}  // namespace mox::mdns
