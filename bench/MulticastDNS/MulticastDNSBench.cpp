// Packets parsed, and parsed and handled by an engine, per second on one core.
#include <benchmark/benchmark.h>

#include "Platform/Dispatch/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Message.h"

namespace {

using namespace mox;
using namespace mox::mdns;

DomainName name(std::string_view text) {
  return *DomainName::parse(text);
}

const DomainName kType = name("_mox-karaoke._tcp.local.");

std::string txt(const std::string& entry) {
  return static_cast<char>(entry.size()) + entry;
}

// A link whose packets go nowhere: only the engine's own work is measured.
class NullTransport final : public Transport {
 public:
  bool start(Receiver&) override { return true; }
  void stop() override {}
  std::vector<Interface> interfaces() const override {
    return {
        Interface{1, "bench0", {*IPAddress::parse("198.18.0.1"), *IPAddress::parse("fe80::1")}}};
  }
  void sendMulticast(std::span<const uint8_t>, uint32_t, Family) override {}
  void sendUnicast(std::span<const uint8_t>, const Endpoint&, uint32_t) override {}
};

// What a busy link carries: browses for other services, our own type asked with a known
// answer, and announcements of other hosts' services.
std::vector<std::vector<uint8_t>> typicalTraffic() {
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 16; ++i) {
    const DomainName instance = *kType.prepending("Room " + std::to_string(i));
    const DomainName host = name("host" + std::to_string(i) + ".local.");
    Message response;
    response.flags = Flags::response | Flags::authoritative;
    response.answers.push_back(ResourceRecord::pointer(kType, instance, 4500));
    response.answers.push_back(ResourceRecord::service(instance, SRVData{0, 0, 443, host}, 120));
    response.answers.push_back(
        ResourceRecord::text(instance, txt("url=https://queue.mox.example/r/room"), 4500));
    response.additionals.push_back(
        ResourceRecord::address(host, IPAddress{Family::v4, {198, 18, 1, uint8_t(i)}}, 120));
    packets.push_back(encode(response));

    Message foreign;
    foreign.questions.push_back(Question{name("_printer" + std::to_string(i) + "._tcp.local."),
                                         RecordType::PTR, kClassIN, false});
    packets.push_back(encode(foreign));

    Message ours;
    ours.questions.push_back(Question{kType, RecordType::PTR, kClassIN, false});
    ours.answers.push_back(ResourceRecord::pointer(kType, instance, 4000));
    packets.push_back(encode(ours));
  }
  return packets;
}

void BM_Decode(benchmark::State& state) {
  const auto packets = typicalTraffic();
  size_t i = 0;
  for (auto _ : state) {
    auto decoded = decode(packets[i++ % packets.size()]);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Decode);

void BM_DecodeAndHandle(benchmark::State& state) {
  auto queue = ManualMainQueue::install();
  Engine::Options options;
  options.hostLabel = "bench";
  options.seed = 1;
  auto engine = Engine::create(std::make_unique<NullTransport>(), options);
  auto publication = engine->publish(
      ServiceSpec{"Our Room", kType, 443, txt("url=https://queue.mox.example/r/ours")},
      [](const std::string&) {});
  auto browse = engine->browse(kType, [](const DomainName&, bool) {});
  queue->advance(5);
  const auto packets = typicalTraffic();
  const PacketSource from{Endpoint{*IPAddress::parse("198.18.0.9"), 5353}, 1, Family::v4};
  size_t i = 0;
  for (auto _ : state) {
    engine->receive(packets[i++ % packets.size()], from);
    if (i % 4096 == 0) {
      state.PauseTiming();
      queue->advance(0.2);  // scheduled answers go out, cancelled timers are dropped
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  const auto& statistics = engine->statistics();
  state.counters["dropped"] = static_cast<double>(statistics.packetsDropped);
  state.counters["sent"] = static_cast<double>(statistics.packetsSent);
  state.counters["cached"] = static_cast<double>(engine->cache().size());
}
BENCHMARK(BM_DecodeAndHandle);

}  // namespace
