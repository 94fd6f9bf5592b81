#pragma once
// A virtual multicast link for tests: engines in one process exchange their real encoded
// packets through it, in the main queue's time (virtual with ManualMainQueue), with
// faults on demand.
//
//   auto queue = ManualMainQueue::install();
//   auto link = SimulatedLink::create();
//   auto device = link->makeEngine();                 // 198.18.0.1, fe80::1
//   auto peer = link->makeEngine();                   // 198.18.0.2, fe80::2
//   Engine::setShared(device);                        // what NetService uses by default
//   link->setFaults({.loss = 0.2});
//
// Multicast reaches every started host on the link, the sender included, as multicast
// loop does on a real link. Unicast reaches the host that holds the address. Each
// delivery is a main-queue block, after the link's delay. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

class SimulatedLink;

// One host's attachment to the link. Owned by its engine; the test may keep a pointer to
// it for as long as the engine lives.
class SimulatedTransport final : public Transport {
 public:
  SimulatedTransport(std::weak_ptr<SimulatedLink> link, Interface interface);
  ~SimulatedTransport() override;

  bool start(Receiver& receiver) override;
  void stop() override;
  std::vector<Interface> interfaces() const override;
  void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                     Family family) override;
  void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                   uint32_t interfaceIndex) override;

  // Faults and changes of this host.
  void setFailsToStart(bool fails) { failsToStart_ = fails; }
  // Replaces the interface's addresses and tells the receiver, as a link change would.
  void setAddresses(std::vector<IPAddress> addresses);
  bool isStarted() const { return receiver_ != nullptr; }
  const Interface& interface() const { return interface_; }

 private:
  friend class SimulatedLink;
  std::optional<IPAddress> addressOf(Family family) const;

  std::weak_ptr<SimulatedLink> link_;
  Interface interface_;
  Receiver* receiver_ = nullptr;
  bool failsToStart_ = false;
  // Deliveries in flight hold this, and drop their packet once the host has gone.
  std::shared_ptr<SimulatedTransport*> self_;
};

class SimulatedLink : public std::enable_shared_from_this<SimulatedLink> {
 public:
  struct Faults {
    double loss = 0;         // chance that a delivery is lost
    double duplication = 0;  // chance that a delivery arrives twice
    double delay = 0;        // seconds before a delivery arrives
    double jitter = 0;       // plus up to this many seconds more
  };
  // Every packet put on the link: who sent it, and to whom when unicast.
  using Tap = std::function<void(std::span<const uint8_t> packet, const PacketSource& from,
                                 const std::optional<Endpoint>& to)>;

  static std::shared_ptr<SimulatedLink> create(uint64_t seed = 1);

  // A host with the next free addresses (198.18.0.N and fe80::N), or with these.
  std::unique_ptr<SimulatedTransport> makeTransport();
  std::unique_ptr<SimulatedTransport> makeTransport(std::vector<IPAddress> addresses);
  // An engine on a new host; `transport`, when given, receives a pointer to its transport.
  std::shared_ptr<Engine> makeEngine(Engine::Options options = {},
                                     SimulatedTransport** transport = nullptr);

  void setFaults(const Faults& faults) { faults_ = faults; }
  void setTap(Tap tap) { tap_ = std::move(tap); }

  // Puts a packet on the link as if `from` had multicast it (hostile or foreign peers).
  // Its hop limit is taken from `from`.
  void inject(std::span<const uint8_t> packet, const PacketSource& from);
  // Sends a packet from `from` to one host by unicast.
  void injectUnicast(std::span<const uint8_t> packet, const PacketSource& from,
                     const IPAddress& to);

  uint64_t packetsCarried() const { return packetsCarried_; }

 private:
  friend class SimulatedTransport;
  explicit SimulatedLink(uint64_t seed) : random_(seed) {}

  void attach(SimulatedTransport* transport);
  void detach(SimulatedTransport* transport);
  void carry(std::span<const uint8_t> packet, const PacketSource& from,
             const std::optional<IPAddress>& to, const SimulatedTransport* sender);
  void deliver(const std::shared_ptr<std::vector<uint8_t>>& packet, const PacketSource& from,
               const SimulatedTransport& receiver);

  std::mt19937_64 random_;
  Faults faults_;
  Tap tap_;
  std::vector<SimulatedTransport*> hosts_;
  uint32_t nextHost_ = 1;
  uint64_t packetsCarried_ = 0;
};

}  // namespace mox::mdns
