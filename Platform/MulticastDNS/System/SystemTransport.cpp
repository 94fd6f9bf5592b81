#include "Platform/MulticastDNS/System/SystemTransport.h"

#include <algorithm>
#include <array>
#include <set>

#include "Platform/MulticastDNS/System/HostInterfaces.h"
#include "Platform/MulticastDNS/System/LinkMonitor.h"
#include "Platform/MulticastDNS/System/MulticastSocket.h"

namespace mox::mdns {

namespace {

size_t slot(Family family) {
  return family == Family::v4 ? 0 : 1;
}

class SystemTransport final : public Transport {
 public:
  explicit SystemTransport(InterfaceSelection selection) : selection_(std::move(selection)) {}
  ~SystemTransport() override { stop(); }

  bool start(Receiver& receiver) override {
    if (receiver_ != nullptr) return true;
    for (Family family : {Family::v4, Family::v6}) {
      sockets_[slot(family)] = MulticastSocket::open(
          family, kMulticastDNSPort,
          [this, family](const ReceivedPacket& packet) { deliver(packet, family); });
    }
    if (!sockets_[0] && !sockets_[1]) return false;
    receiver_ = &receiver;
    // Watch before the first look, so that an interface appearing in between is not missed.
    monitor_ = std::make_unique<LinkMonitor>([this] { refresh(true); });
    refresh(false);  // the receiver reads interfaces() once start() returns
    return true;
  }

  void stop() override {
    // Closing the sockets drops their group memberships.
    monitor_.reset();
    for (auto& socket : sockets_) socket.reset();
    for (auto& joined : joined_) joined.clear();
    hosts_.clear();
    receiver_ = nullptr;
  }

  std::vector<Interface> interfaces() const override {
    std::vector<Interface> usable;
    for (const HostInterface& host : hosts_) {
      if (isJoined(host.interface.index, Family::v4) ||
          isJoined(host.interface.index, Family::v6)) {
        usable.push_back(host.interface);
      }
    }
    return usable;
  }

  void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                     Family family) override {
    if (!isJoined(interfaceIndex, family)) return;
    sockets_[slot(family)]->sendMulticast(packet, interfaceIndex);
  }

  void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                   uint32_t interfaceIndex) override {
    Family family = destination.address.family;
    if (!isJoined(interfaceIndex, family)) return;
    sockets_[slot(family)]->sendUnicast(packet, destination, interfaceIndex);
  }

 private:
  bool isJoined(uint32_t index, Family family) const {
    return joined_[slot(family)].count(index) != 0;
  }

  const HostInterface* host(uint32_t index) const {
    auto found = std::find_if(hosts_.begin(), hosts_.end(),
                              [&](const HostInterface& h) { return h.interface.index == index; });
    return found == hosts_.end() ? nullptr : &*found;
  }

  // Joins the group on every selected interface that has an address of the family and
  // leaves it where the interface or its last such address went.
  void refresh(bool report) {
    if (receiver_ == nullptr) return;
    std::vector<Interface> before = interfaces();
    hosts_ = listHostInterfaces(selection_);
    for (Family family : {Family::v4, Family::v6}) {
      auto& socket = sockets_[slot(family)];
      auto& joined = joined_[slot(family)];
      std::set<uint32_t> wanted;
      if (socket) {
        for (const HostInterface& h : hosts_) {
          if (h.hasFamily(family)) wanted.insert(h.interface.index);
        }
      }
      for (auto it = joined.begin(); it != joined.end();) {
        if (wanted.count(*it) == 0) {
          socket->leave(*it);
          it = joined.erase(it);
        } else {
          ++it;
        }
      }
      for (uint32_t index : wanted) {
        // A failed join (the interface went again meanwhile) is retried at the next change.
        if (joined.count(index) == 0 && socket->join(index)) joined.insert(index);
      }
    }
    if (report && interfaces() != before) receiver_->interfacesDidChange();
  }

  void deliver(const ReceivedPacket& packet, Family family) {
    if (receiver_ == nullptr || !isJoined(packet.interfaceIndex, family)) return;
    const HostInterface* on = host(packet.interfaceIndex);
    // RFC 6762 section 11: only packets from the local link. The group address alone
    // proves nothing (a sender can forge it and a misconfigured router can forward it),
    // so the source must lie in a subnet of the interface the packet came in on, or be
    // link-local. The hop limit is passed on as it came: no packet is held to 255, since
    // real peers send unicast answers and legacy queries with their default TTL.
    if (on == nullptr || !isOnLocalLink(packet.source.address, on->subnets)) return;
    PacketSource source;
    source.endpoint = packet.source;
    source.interfaceIndex = packet.interfaceIndex;
    source.family = family;
    source.toGroup = packet.toGroup();
    source.hopLimit = packet.hopLimit;
    receiver_->didReceive(packet.bytes, source);
  }

  InterfaceSelection selection_;
  Receiver* receiver_ = nullptr;
  std::array<std::unique_ptr<MulticastSocket>, 2> sockets_;
  std::array<std::set<uint32_t>, 2> joined_;
  std::vector<HostInterface> hosts_;
  std::unique_ptr<LinkMonitor> monitor_;
};

}  // namespace

std::unique_ptr<Transport> makeSystemTransport() {
  return std::make_unique<SystemTransport>(InterfaceSelection::fromEnvironment());
}

}  // namespace mox::mdns
