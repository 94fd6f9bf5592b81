// The socket on loopback only: unicast packets from a plain socket on this host, never
// multicast (that belongs in the lab's namespaces).
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "Platform/MulticastDNS/System/MulticastSocket.h"

namespace mox::mdns {
namespace {

// Owns the descriptor, so it is closed also when a failed ASSERT returns early from a test.
struct Sender {
  int fd = -1;
  ~Sender() {
    if (fd >= 0) ::close(fd);
  }
};

// A port nobody holds now, found by binding to port 0 on loopback.
uint16_t freePort(Family family) {
  // Closed on return, which frees the port for the socket under test to bind.
  Sender probe{::socket(family == Family::v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0)};
  // Zeroed, so the port field stays 0 and bind lets the kernel choose one.
  sockaddr_storage local{};
  socklen_t length = 0;
  if (family == Family::v4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  // Returns 0 for failure, which is no port a bound socket can have. A family without a socket
  // ends here too, since binding descriptor -1 fails.
  if (::bind(probe.fd, reinterpret_cast<sockaddr*>(&local), length) != 0) return 0;
  if (::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(family == Family::v4 ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

TEST(MulticastSocket, ReadsTheDestinationAndHopLimitOfEachPacket) {
  const struct {
    const char* what;
    Family family;
    int hopLimit;
  } cases[] = {
      {"IPv4, TTL 1", Family::v4, 1},
      {"IPv4, TTL 255", Family::v4, 255},
      {"IPv6, hop limit 7", Family::v6, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = freePort(c.family);
    if (port == 0) {
      // The skip leaves the whole test and not just this row; the IPv6 row stands last, so the
      // IPv4 rows have run by then.
      GTEST_SKIP() << "no loopback for this family";
    }
    // Declared before the socket, whose callback refers to both, so they are destroyed after it.
    std::optional<ReceivedPacket> received;
    std::vector<uint8_t> bytes;
    auto socket = MulticastSocket::open(c.family, port, [&](const ReceivedPacket& packet) {
      received = packet;
      // Copied while the callback runs; the check below reads this copy and not the packet's own
      // view.
      bytes.assign(packet.bytes.begin(), packet.bytes.end());
    });
    ASSERT_TRUE(socket);
    Sender sender{::socket(c.family == Family::v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0)};
    const uint8_t payload[] = {1, 2, 3};
    ssize_t sent = -1;
    if (c.family == Family::v4) {
      // Set on the sending side. Loopback passes no router that would lower it, so the receiver
      // must report the same number.
      ASSERT_EQ(::setsockopt(sender.fd, IPPROTO_IP, IP_TTL, &c.hopLimit, sizeof c.hopLimit), 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sent = ::sendto(sender.fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to);
    } else {
      ASSERT_EQ(
          ::setsockopt(sender.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &c.hopLimit, sizeof c.hopLimit),
          0);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port);
      to.sin6_addr = in6addr_loopback;
      sent = ::sendto(sender.fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to);
    }
    ASSERT_EQ(sent, 3);
    // The packet is already queued: each turn of the main context handles a ready source.
    for (int turns = 0; !received && turns < 100; ++turns) {
      // TRUE blocks until a source is ready, so the limit of 100 bounds the number of turns, not
      // the time. Other sources of the context may take some turns before the packet's.
      g_main_context_iteration(nullptr, TRUE);
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(bytes, std::vector<uint8_t>(payload, payload + 3));
    EXPECT_EQ(received->hopLimit, c.hopLimit);
    EXPECT_FALSE(received->toGroup());
    const auto loopback = IPAddress::parse(c.family == Family::v4 ? "127.0.0.1" : "::1");
    EXPECT_EQ(received->destination, loopback);
    // Index 0 means no interface, and loopback has a real one.
    EXPECT_NE(received->interfaceIndex, 0u);
  }
}

TEST(MulticastSocket, AsksForALargeReceiveBuffer) {
  const uint16_t port = freePort(Family::v4);
  ASSERT_NE(port, 0);
  auto socket = MulticastSocket::open(Family::v4, port, [](const ReceivedPacket&) {});
  ASSERT_TRUE(socket);
  // Without privilege the kernel grants up to its limit (and doubles it for bookkeeping).
  int limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  ASSERT_GT(limit, 0);
  // The request is capped at 4 << 20 = 4194304 bytes. With a limit of 212992 the test expects at
  // least 425984; with a limit above 4 MiB, at least 8388608.
  EXPECT_GE(socket->receiveBufferSize(), 2 * std::min(limit, 4 << 20));
}

}  // namespace
}  // namespace mox::mdns
