/*
 * Simulates a network link in memory, so that engines can talk without sockets. A transport's send
 * goes to the link's carry, which picks the hosts reached and applies loss and duplication;
 * deliver then adds delay and hands the packet to the receiver on the main queue. The link keeps
 * plain pointers to started transports, while transports hold the link weakly, so either may go
 * first. Random choices come from one generator, so their order affects a repeated run.
 */
#include "Platform/MulticastDNS/SimulatedLink.h"

#include <algorithm>

namespace mox::mdns {

// `self_` is a shared handle to this object. Queued blocks hold it weakly and find it expired once
// the transport is destroyed.
SimulatedTransport::SimulatedTransport(std::weak_ptr<SimulatedLink> link, Interface interface)
    : link_(std::move(link)),
      interface_(std::move(interface)),
      self_(std::make_shared<SimulatedTransport*>(this)) {}

SimulatedTransport::~SimulatedTransport() {
  // Takes the plain pointer out of the link's host list before it dangles.
  stop();
}

// On failure neither the receiver nor the link is touched.
bool SimulatedTransport::start(Receiver& receiver) {
  auto link = link_.lock();
  if (failsToStart_ || !link) {
    return false;
  }
  receiver_ = &receiver;
  link->attach(this);
  return true;
}

// May be called more than once, and after the link is gone. Clearing the receiver also silences
// packets already queued for this transport.
void SimulatedTransport::stop() {
  if (auto link = link_.lock()) {
    link->detach(this);
  }
  receiver_ = nullptr;
}

std::vector<Interface> SimulatedTransport::interfaces() const {
  if (!receiver_) {
    return {};
  }
  return {interface_};
}

// Gives the first address of the family; a further one is never used as a source or matched as a
// destination.
std::optional<IPAddress> SimulatedTransport::addressOf(Family family) const {
  for (const auto& address : interface_.addresses) {
    if (address.family == family) {
      return address;
    }
  }
  return std::nullopt;
}

void SimulatedTransport::sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                                       Family family) {
  auto link = link_.lock();
  auto address = addressOf(family);
  // A send that cannot happen is dropped without a sign to the caller: not started, no link,
  // another interface, or no address of this family to send from.
  if (!receiver_ || !link || interfaceIndex != interface_.index || !address) {
    return;
  }
  link->carry(packet, PacketSource{Endpoint{*address, kMulticastDNSPort}, interface_.index, family},
              std::nullopt, this);
}

void SimulatedTransport::sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                                     uint32_t interfaceIndex) {
  auto link = link_.lock();
  auto address = addressOf(destination.address.family);
  if (!receiver_ || !link || interfaceIndex != interface_.index || !address) {
    return;
  }
  link->carry(packet,
              PacketSource{Endpoint{*address, kMulticastDNSPort}, interface_.index,
                           destination.address.family},
              destination.address, this);
}

void SimulatedTransport::setAddresses(std::vector<IPAddress> addresses) {
  interface_.addresses = std::move(addresses);
  if (receiver_) {
    // Told later, not inside this call. The receiver is checked again then, because the transport
    // may have been stopped or destroyed in between.
    DispatchQueue::main().async([weak = std::weak_ptr<SimulatedTransport*>(self_)] {
      if (auto self = weak.lock(); self && (*self)->receiver_) {
        (*self)->receiver_->interfacesDidChange();
      }
    });
  }
}

std::shared_ptr<SimulatedLink> SimulatedLink::create(uint64_t seed) {
  // A shared_ptr must own the link, since makeTransport hands out weak_from_this().
  return std::shared_ptr<SimulatedLink>(new SimulatedLink(seed));
}

std::unique_ptr<SimulatedTransport> SimulatedLink::makeTransport() {
  const uint32_t host = nextHost_;
  IPAddress v4{Family::v4, {198, 18, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)}};
  IPAddress v6{Family::v6, {0xfe, 0x80}};
  v6.bytes[14] = static_cast<uint8_t>(host >> 8);
  v6.bytes[15] = static_cast<uint8_t>(host);
  return makeTransport({v4, v6});
}

std::unique_ptr<SimulatedTransport> SimulatedLink::makeTransport(std::vector<IPAddress> addresses) {
  // Given addresses use up a number too, so later default addresses skip it.
  const uint32_t host = nextHost_++;
  (void)host;
  return std::make_unique<SimulatedTransport>(weak_from_this(),
                                              Interface{1, "sim0", std::move(addresses)});
}

std::shared_ptr<Engine> SimulatedLink::makeEngine(Engine::Options options,
                                                  SimulatedTransport** transport) {
  // Ownership passes to the engine below. The pointer given to the caller is borrowed and lasts
  // only as long as the transport does.
  auto made = makeTransport();
  if (transport) {
    *transport = made.get();
  }
  if (!options.seed) {
    // Drawn from the link's generator, so one link seed also fixes the engines' seeds, provided
    // they are made in the same order.
    options.seed = random_();
  }
  return Engine::create(std::move(made), std::move(options));
}

void SimulatedLink::attach(SimulatedTransport* transport) {
  // Starting twice must not list a host twice, or it would receive two copies of each packet.
  if (std::find(hosts_.begin(), hosts_.end(), transport) == hosts_.end()) {
    hosts_.push_back(transport);
  }
}

void SimulatedLink::detach(SimulatedTransport* transport) {
  std::erase(hosts_, transport);
}

void SimulatedLink::inject(std::span<const uint8_t> packet, const PacketSource& from) {
  carry(packet, from, std::nullopt, nullptr);
}

void SimulatedLink::injectUnicast(std::span<const uint8_t> packet, const PacketSource& from,
                                  const IPAddress& to) {
  carry(packet, from, to, nullptr);
}

void SimulatedLink::carry(std::span<const uint8_t> packet, const PacketSource& from,
                          const std::optional<IPAddress>& to, const SimulatedTransport* sender) {
  (void)sender;
  // Counts packets sent, not received: lost ones and those that reach nobody are included, and
  // duplicates are not added.
  ++packetsCarried_;
  PacketSource sent = from;
  sent.toGroup = !to.has_value();
  // The tap sees the packet before loss and delay are applied.
  if (tap_) {
    std::optional<Endpoint> destination;
    if (to) {
      destination = Endpoint{*to, kMulticastDNSPort};
    }
    tap_(packet, sent, destination);
  }
  // The span belongs to the sender and may be gone by delivery, so the bytes are copied once and
  // shared by all deliveries.
  auto shared = std::make_shared<std::vector<uint8_t>>(packet.begin(), packet.end());
  std::uniform_real_distribution<double> chance(0, 1);
  for (const SimulatedTransport* host : hosts_) {
    // Unicast needs the exact address. Multicast reaches each started host with an address of the
    // sender's family, the sender included.
    const bool reaches =
        to ? host->addressOf(to->family) == to : host->addressOf(from.family).has_value();
    if (!reaches) {
      continue;
    }
    // With loss at 0 no number is drawn, so a fault that is off does not shift the random
    // sequence.
    if (faults_.loss > 0 && chance(random_) < faults_.loss) {
      continue;
    }
    deliver(shared, sent, *host);
    if (faults_.duplication > 0 && chance(random_) < faults_.duplication) {
      // The second copy draws its own jitter and may arrive before the first.
      deliver(shared, sent, *host);
    }
  }
}

void SimulatedLink::deliver(const std::shared_ptr<std::vector<uint8_t>>& packet,
                            const PacketSource& from, const SimulatedTransport& receiver) {
  // Delay 1 with jitter 2 gives a value from 1 up to 3, so packets can overtake each other.
  double delay = faults_.delay;
  if (faults_.jitter > 0) {
    delay += std::uniform_real_distribution<double>(0, faults_.jitter)(random_);
  }
  PacketSource source = from;
  // The receiver must see its own interface's index, not the sender's.
  source.interfaceIndex = receiver.interface_.index;
  auto block = [packet, source, weak = std::weak_ptr<SimulatedTransport*>(receiver.self_)] {
    auto self = weak.lock();
    if (self && (*self)->receiver_) {
      (*self)->receiver_->didReceive(*packet, source);
    }
  };
  if (delay > 0) {
    DispatchQueue::main().asyncAfter(DispatchTime::now() + delay, std::move(block));
  } else {
    // Queued even without delay, so a receiver never runs inside the sender's call.
    DispatchQueue::main().async(std::move(block));
  }
}

}  // namespace mox::mdns
