// Hostile packets for the message parser, then for the engine that handles them.
//  - decode() either fails or yields a message that encodes and decodes again to the
//    same entries (names, types and rdata survive compression);
//  - an engine with a published service and a running browse handles any packet.
#include <cstdlib>

#include "Platform/Dispatch/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/SimulatedLink.h"

namespace {

using namespace mox;
using namespace mox::mdns;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkSame(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
  check(a.size() == b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    check(a[i].sameRecord(b[i]) && a[i].ttl == b[i].ttl && a[i].cacheFlush == b[i].cacheFlush);
  }
}

struct World {
  std::shared_ptr<ManualMainQueue> queue = ManualMainQueue::install();
  std::shared_ptr<SimulatedLink> link = SimulatedLink::create(1);
  std::shared_ptr<Engine> engine = link->makeEngine();
  std::unique_ptr<Operation> browse;
  std::unique_ptr<Publication> publication;

  World() {
    const auto type = *DomainName::parse("_mox-karaoke._tcp.local.");
    browse = engine->browse(type, [](const DomainName&, bool) {});
    publication =
        engine->publish(ServiceSpec{"Room", type, 443, "\x03u=x"}, [](const std::string&) {});
    queue->advance(3);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::span<const uint8_t> packet(data, size);
  auto decoded = decode(packet);
  if (decoded) {
    const Message& message = decoded.message();
    auto again = decode(encode(message));
    check(again.ok());
    const Message& second = again.message();
    check(second.questions.size() == message.questions.size());
    for (size_t i = 0; i < message.questions.size(); ++i) {
      check(second.questions[i].name == message.questions[i].name);
    }
    checkSame(second.answers, message.answers);
    checkSame(second.authorities, message.authorities);
    checkSame(second.additionals, message.additionals);
  }
  const auto from = PacketSource{Endpoint{*IPAddress::parse("198.18.0.99"), 5353}, 1, Family::v4};
  world.engine->receive(packet, from);
  world.queue->advance(0.2);
  check(world.engine->cache().size() <= world.engine->cache().capacity());
  return 0;
}
