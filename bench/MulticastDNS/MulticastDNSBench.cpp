// Packets parsed, and parsed and handled by an engine, per second on one core; and the
// cost of one large packet against the number of records it carries.
#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/OwnedRecords.h"
#include "Platform/MulticastDNS/RecordCache.h"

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
      ServiceDescription{"Our Room", kType, 443, txt("url=https://queue.mox.example/r/ours")},
      [](const std::string&) {});
  auto browse = engine->browse(kType, [](const DomainName&, bool) {});
  queue->advance(5);
  const auto packets = typicalTraffic();
  const PacketSource from{Endpoint{*IPAddress::parse("198.18.0.9"), kMulticastDNSPort}, 1,
                          Family::v4};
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

// An engine that publishes a few rooms and browses their type, its sends going nowhere.
std::shared_ptr<Engine> busyEngine(std::vector<std::unique_ptr<Publication>>& publications,
                                   std::unique_ptr<Operation>& browse, int rooms) {
  Engine::Options options;
  options.hostLabel = "bench";
  options.seed = 1;
  auto engine = Engine::create(std::make_unique<NullTransport>(), options);
  for (int i = 0; i < rooms; ++i) {
    const std::string label = "Our Room " + std::to_string(i);
    publications.push_back(engine->publish(
        ServiceDescription{label, kType, 443,
                           txt("url=https://queue.mox.example/r/" + std::to_string(i))},
        [](const std::string&) {}));
  }
  browse = engine->browse(kType, [](const DomainName&, bool) {});
  return engine;
}

// One response of `count` address records of distinct hosts, as a burst on a busy link
// carries them (433 of them fill ~9 KB), with or without the cache-flush bit.
void BM_ResponseOfManyRecords(benchmark::State& state) {
  auto queue = ManualMainQueue::install();
  std::vector<std::unique_ptr<Publication>> publications;
  std::unique_ptr<Operation> browse;
  auto engine = busyEngine(publications, browse, 1);
  queue->advance(5);
  const auto count = static_cast<int>(state.range(0));
  Message response;
  response.flags = Flags::response | Flags::authoritative;
  for (int i = 0; i < count; ++i) {
    ResourceRecord record = ResourceRecord::address(
        name("h" + std::to_string(i) + ".local."),
        IPAddress{Family::v4, {10, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}}, 120);
    record.cacheFlush = state.range(1) != 0;
    response.answers.push_back(record);
  }
  const auto packet = encode(response);
  const PacketSource from{Endpoint{*IPAddress::parse("198.18.0.9"), kMulticastDNSPort}, 1,
                          Family::v4};
  for (auto _ : state) {
    engine->receive(packet, from);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_ResponseOfManyRecords)->ArgsProduct({{50, 200, 433}, {0, 1}});

// One query of `count` questions, with known answers for ~56% of them (the proportion of
// a 9 KB query of 600 questions and 334 known answers), to an engine that publishes ten
// rooms: questions for its own instances, for its type and for names it does not hold.
void BM_QueryOfManyQuestions(benchmark::State& state) {
  auto queue = ManualMainQueue::install();
  std::vector<std::unique_ptr<Publication>> publications;
  std::unique_ptr<Operation> browse;
  auto engine = busyEngine(publications, browse, 10);
  queue->advance(5);
  const auto count = static_cast<int>(state.range(0));
  Message query;
  for (int i = 0; i < count; ++i) {
    const DomainName instance =
        *kType.prepending((i % 3 == 0 ? "Our Room " : "Their Room ") + std::to_string(i % 10));
    query.questions.push_back(Question{instance, RecordType::SRV, kClassIN, false});
    if (i * 334 / 600 != (i + 1) * 334 / 600) {
      query.answers.push_back(ResourceRecord::service(
          instance, SRVData{0, 0, 443, name("bench.local.")}, OwnedRecords::kHostTTL));
    }
  }
  const auto packet = encode(query);
  const PacketSource from{Endpoint{*IPAddress::parse("198.18.0.9"), kMulticastDNSPort}, 1,
                          Family::v4};
  size_t i = 0;
  for (auto _ : state) {
    engine->receive(packet, from);
    if (++i % 1024 == 0) {
      state.PauseTiming();
      queue->advance(2);  // the scheduled answers go out
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_QueryOfManyQuestions)->Arg(50)->Arg(200)->Arg(600);

// A burst of records nobody asked for into a full cache: every record is new, so each one
// makes room for itself (its own source's oldest past the source's share, else the least
// recently heard unrelated record). Per record; 60 records a packet, from 50 sources in
// turn, TTL 2^32-1.
void BM_UnrelatedBurstIntoAFullCache(benchmark::State& state) {
  auto queue = ManualMainQueue::install();
  Engine::Options options;
  options.hostLabel = "bench";
  options.seed = 1;
  auto engine = Engine::create(std::make_unique<NullTransport>(), options);
  auto browse = engine->browse(kType, [](const DomainName&, bool) {});
  queue->advance(5);
  constexpr int kPerPacket = 60;
  constexpr int kPackets = 1000;  // 60 000 distinct names: far more than the cache holds
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < kPackets; ++p) {
    Message response;
    response.flags = Flags::response | Flags::authoritative;
    for (int r = 0; r < kPerPacket; ++r) {
      const int i = p * kPerPacket + r;
      response.answers.push_back(ResourceRecord::address(
          name("junk-" + std::to_string(i) + ".local."),
          IPAddress{Family::v4, {198, uint8_t(19 + (i >> 16)), uint8_t(i >> 8), uint8_t(i)}},
          0xFFFFFFFF));
    }
    packets.push_back(encode(response));
  }
  std::vector<PacketSource> sources;
  for (uint8_t s = 1; s <= 50; ++s) {
    sources.push_back(PacketSource{
        Endpoint{IPAddress{Family::v4, {198, 18, 50, s}}, kMulticastDNSPort}, 1, Family::v4});
  }
  size_t i = 0;
  for (auto _ : state) {
    engine->receive(packets[i % packets.size()], sources[i % sources.size()]);
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPerPacket);
  state.counters["cached"] = static_cast<double>(engine->cache().size());
  state.counters["cachedKiB"] = static_cast<double>(engine->cache().bytes()) / 1024;
}
BENCHMARK(BM_UnrelatedBurstIntoAFullCache);

}  // namespace
