#pragma once
// How the engine reaches the link: real UDP multicast sockets, or a simulated link.
//
// Contract:
//  - start() and every other call happen on the main thread; received packets and
//    interface changes are reported to the Receiver on the main thread.
//  - Packets handed to the receiver come from the local link only (RFC 6762 section 11):
//    their source lies in a subnet of the interface or is link-local; the transport drops
//    the rest. Each carries what its IP header said of how it came (destination, hop
//    limit); the engine believes a unicast response only as the answer to its own question.
//  - A transport sends nothing after stop().
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mox::mdns {

// The port of multicast DNS (RFC 6762): every responder sends from it, and a query from
// another port comes from a legacy querier.
inline constexpr uint16_t kMulticastDNSPort = 5353;

enum class Family : uint8_t { v4, v6 };

struct IPAddress {
  Family family = Family::v4;
  std::array<uint8_t, 16> bytes{};  // v4 uses the first 4
  std::string toString() const;
  static std::optional<IPAddress> parse(const std::string& text);
  bool operator==(const IPAddress&) const = default;
};

struct Endpoint {
  IPAddress address;
  uint16_t port = kMulticastDNSPort;
  bool operator==(const Endpoint&) const = default;
};

struct Interface {
  uint32_t index = 0;                // OS interface index (or simulated)
  std::string name;                  // "eth0"
  std::vector<IPAddress> addresses;  // for A/AAAA records; v6 link-local included
  bool operator==(const Interface&) const = default;
};

// Where a packet came from, and how it travelled.
struct PacketSource {
  Endpoint endpoint;
  uint32_t interfaceIndex = 0;
  Family family = Family::v4;
  // Sent to the multicast group; false when sent to one of this host's own addresses.
  bool toGroup = true;
  // The IP TTL or IPv6 hop limit on arrival. Not a proof of origin: peers on the link
  // send 255, 64 or even 1 (RFC 6762 section 11 asks 255 of senders only).
  uint8_t hopLimit = 255;
};

class Transport {
 public:
  class Receiver {
   public:
    virtual ~Receiver() = default;
    virtual void didReceive(std::span<const uint8_t> packet, const PacketSource& source) = 0;
    // The set of usable interfaces changed (one appeared, went, or changed addresses).
    virtual void interfacesDidChange() = 0;
  };

  virtual ~Transport() = default;

  // Opens sockets and joins the groups. False when no socket could be opened at all.
  virtual bool start(Receiver& receiver) = 0;
  virtual void stop() = 0;

  // Interfaces on which the engine is joined and can send, in a stable order.
  virtual std::vector<Interface> interfaces() const = 0;

  // To 224.0.0.251:5353 / [ff02::fb]:5353 on one interface and family.
  virtual void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                             Family family) = 0;
  // To one address (legacy unicast replies, RFC 6762 section 6.7, and QU answers).
  virtual void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                           uint32_t interfaceIndex) = 0;
};

}  // namespace mox::mdns
