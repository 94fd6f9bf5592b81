#pragma once
// One UDP socket of one address family on port 5353, shared with the host's other
// multicast DNS responders, joined to the group on the interfaces it is told.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/MulticastDNS/System/FdWatch.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

struct ReceivedPacket {
  std::span<const uint8_t> bytes;
  Endpoint source;
  uint32_t interfaceIndex = 0;
  IPAddress destination;  // from the IP header: the group, or one of our addresses
  uint8_t hopLimit = 0;   // IP TTL / IPv6 hop limit on arrival
  bool toGroup() const;
};

class MulticastSocket {
 public:
  using Handler = std::function<void(const ReceivedPacket&)>;

  // Nothing when the socket cannot be opened or bound (e.g. the family is disabled).
  // `port` is 5353 except in tests. Packets are handed to `handler` on the main context.
  static std::unique_ptr<MulticastSocket> open(Family family, uint16_t port, Handler handler);
  ~MulticastSocket();
  MulticastSocket(const MulticastSocket&) = delete;
  MulticastSocket& operator=(const MulticastSocket&) = delete;

  Family family() const { return family_; }
  // The kernel's receive buffer for this socket, in bytes (what it granted).
  int receiveBufferSize() const;

  bool join(uint32_t interfaceIndex);
  void leave(uint32_t interfaceIndex);

  // To the group, out of one interface.
  bool sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex);
  bool sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                   uint32_t interfaceIndex);

 private:
  MulticastSocket(Family family, int fd, uint16_t port, Handler handler);
  void drain();
  bool send(std::span<const uint8_t> packet, const IPAddress& address, uint16_t port,
            uint32_t interfaceIndex);

  Family family_;
  int fd_;
  uint16_t port_;
  Handler handler_;
  std::optional<uint32_t> multicastInterface_;  // the IP_MULTICAST_IF now set
  std::vector<uint8_t> buffer_;
  std::unique_ptr<FdWatch> watch_;
  std::shared_ptr<bool> alive_;
};

}  // namespace mox::mdns
