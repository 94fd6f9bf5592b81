// Hostile packets for an engine that publishes a service and browses: whatever arrives,
// it neither crashes nor lets its cache pass the bound.
#include <cstdlib>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/RecordCache.h"
#include "Platform/MulticastDNS/SimulatedLink.h"

// The engine lives across inputs, so every input leaves allocations behind by design;
// the per-input leak scan would report each one and cost most of the run.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

namespace {

using namespace mox;
using namespace mox::mdns;

struct World {
  std::shared_ptr<ManualMainQueue> queue = ManualMainQueue::install();
  std::shared_ptr<SimulatedLink> link = SimulatedLink::create(1);
  std::shared_ptr<Engine> engine;
  std::unique_ptr<Operation> browse;
  std::unique_ptr<Publication> publication;

  World() {
    Engine::Options options;
    options.hostLabel = "device";
    options.cacheCapacity = 256;
    engine = link->makeEngine(options);
    const auto type = *DomainName::parse("_mox-karaoke._tcp.local.");
    browse = engine->browse(type, [](const DomainName&, bool) {});
    publication = engine->publish(ServiceDescription{"Room", type, 443, "\x03u=x"},
                                  [](const std::string&) {});
    queue->advance(3);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  // The first byte picks the source port: 5353 or a legacy querier's.
  const uint16_t port = size > 0 && (data[0] & 1) ? 40000 : kMulticastDNSPort;
  const auto from = PacketSource{Endpoint{*IPAddress::parse("198.18.0.99"), port}, 1, Family::v4};
  world.engine->receive(std::span<const uint8_t>(data, size), from);
  world.queue->advance(0.2);
  if (world.engine->cache().size() > world.engine->cache().capacity()) {
    std::abort();
  }
  return 0;
}
