// Built when the system transport is not part of the build: no socket can be opened, so
// browsing reports that it cannot search and publishing that it cannot publish.
#include "Platform/MulticastDNS/SystemTransport.h"

namespace mox::mdns {

namespace {

class UnavailableTransport final : public Transport {
 public:
  bool start(Receiver& /*receiver*/) override { return false; }
  void stop() override {}
  std::vector<Interface> interfaces() const override { return {}; }
  void sendMulticast(std::span<const uint8_t> /*packet*/, uint32_t /*interfaceIndex*/,
                     Family /*family*/) override {}
  void sendUnicast(std::span<const uint8_t> /*packet*/, const Endpoint& /*destination*/,
                   uint32_t /*interfaceIndex*/) override {}
};

}  // namespace

std::unique_ptr<Transport> makeSystemTransport() {
  return std::make_unique<UnavailableTransport>();
}

}  // namespace mox::mdns
