// A hard link: loss, duplication and delay, changing addresses, floods and bursts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Platform/MulticastDNS/RecordCache.h"
#include "tests/MulticastDNS/EngineTestFixture.h"

namespace mox::mdns {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

// ---- A hard link ----

TEST_F(EngineTest, PeersFindEachOtherOnALossyDuplicatingSlowLink) {
  link->setFaults({.loss = 0.3, .duplication = 0.3, .delay = 0.005, .jitter = 0.050});
  auto device = engine("device");
  auto peer = engine("peer");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  bool found = false;
  auto browse =
      device->browse(kType, [&](const DomainName&, bool added) { found = found || added; });
  queue->advance(20);
  EXPECT_TRUE(found);
  EXPECT_EQ(labels, std::vector<std::string>{"Room"});
}

TEST_F(EngineTest, ANewAddressIsProbedAndAnnounced) {
  SimulatedTransport* transport = nullptr;
  auto device = engine("device", &transport);
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  sent.clear();
  auto addresses = transport->interface().addresses;
  const auto added = *IPAddress::parse("198.18.200.1");
  addresses.push_back(added);
  transport->setAddresses(addresses);
  queue->advance(2);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
    return s.message.isResponse() &&
           std::any_of(s.message.answers.begin(), s.message.answers.end(),
                       [&](const auto& r) { return r.addressValue() == added && r.ttl > 0; });
  }));
}

TEST_F(EngineTest, AFloodOfServicesStaysWithinTheCacheBoundAndTheEngineKeepsAnswering) {
  Engine::Options options;
  options.hostLabel = "device";
  options.cacheCapacity = 2000;
  auto device = link->makeEngine(options);
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  size_t found = 0;
  auto browse =
      device->browse(kType, [&](const DomainName&, bool added) { found += added ? 1 : 0; });
  queue->advance(5);
  for (int i = 0; i < 10000; ++i) {
    const DomainName instance = *kType.prepending("Flood " + std::to_string(i));
    Message response;
    response.flags = Flags::response;
    response.answers.push_back(ResourceRecord::pointer(kType, instance, 4500));
    response.answers.push_back(
        ResourceRecord::service(instance, SRVData{0, 0, 1, name("flood.local.")}, 120));
    response.answers.push_back(ResourceRecord::text(instance, "\x03u=x", 4500));
    link->inject(encode(response), foreignHost());
    if (i % 100 == 0) queue->advance(0.01);
    ASSERT_LE(device->cache().size(), 2000u);
  }
  queue->advance(1);
  EXPECT_LE(device->cache().size(), 2000u);
  EXPECT_GT(found, 1000u);
  // Still answering: a peer finds and resolves the device's own service.
  auto peer = engine("peer");
  std::optional<ResolvedService> resolved;
  auto resolve = peer->resolve(name("Room._mox-karaoke._tcp.local."), 5.0,
                               [&](std::optional<ResolvedService> r) { resolved = r; });
  queue->advance(3);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->port, 443);
}

TEST_F(EngineTest, TheRecordsOfAFloodThatFellSilentAreFreedWithoutTraffic) {
  // Sixteen hosts fill the cache with records nobody asked for, then fall silent, and
  // nothing else arrives: the records must still leave memory a little after they expire,
  // in wake-ups at least ten seconds apart however their expiries are spread, and the
  // engine must then sleep with nothing scheduled. What may stay until the next packet is
  // what a quiet link holds: at most a sixteenth of the cache.
  constexpr int kRecords = 4000;
  constexpr uint32_t kTTL = 120;
  const struct {
    const char* what;
    double spread;  // seconds over which the flood is sent, so its expiries too
    bool allFreed;
  } cases[] = {{"all at once", 0, true}, {"over 100 seconds", 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = engine("device");
    ASSERT_TRUE(device->start());
    queue->advance(5);
    const size_t quiet = device->cache().size();
    for (int i = 0; i < kRecords; ++i) {
      PacketSource from = foreignHost();
      from.endpoint.address.bytes[3] = static_cast<uint8_t>(100 + i % 16);
      Message response;
      response.flags = Flags::response;
      response.answers.push_back(
          ResourceRecord::text(*kType.prepending("Flood " + std::to_string(i)), "\x03u=x", kTTL));
      link->inject(encode(response), from);
      queue->advance(c.spread / kRecords);
    }
    ASSERT_GT(device->cache().size(), 3000u);
    const uint64_t wakeUps = device->statistics().wakeUps;
    queue->advance(kTTL + RecordCache::kPurgeDelay.count() + 1);
    EXPECT_LE(device->cache().size(), device->cache().capacity() / 16);
    EXPECT_LE(device->cache().bytes(), device->cache().limits().bytes / 16);
    if (c.allFreed) {
      EXPECT_LE(device->cache().size(), quiet);
    }
    EXPECT_LE(device->statistics().wakeUps - wakeUps,
              1 + static_cast<uint64_t>(c.spread) / RecordCache::kPurgeDelay.count());
    EXPECT_FALSE(device->scheduledWakeUp());
  }
}

TEST_F(EngineTest, ABurstOfUnrelatedRecordsDoesNotBlindDiscovery) {
  // Rooms on the link, then 5,000 records nobody asked for with the longest TTL there is,
  // then a discover: every room found and resolved.
  const struct {
    const char* what;
    int sources;
    bool duringDiscover;  // the burst comes after the browse began, before the resolves
  } cases[] = {
      {"one source, before", 1, false},
      {"fifty sources, before", 50, false},
      {"one source, during", 1, true},
      {"fifty sources, during", 50, true},
  };
  const std::set<std::string> rooms = {"Room 1", "Room 2", "Room 3"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = SimulatedLink::create(17);
    std::vector<std::shared_ptr<Engine>> hosts;
    std::vector<std::unique_ptr<Publication>> publications;
    std::vector<std::string> labels;
    for (const auto& label : rooms) {
      hosts.push_back(run->makeEngine());
      publications.push_back(publish(*hosts.back(), room(label), labels));
    }
    auto device = run->makeEngine();
    ASSERT_TRUE(device->start());
    queue->advance(5);  // announced, and heard by the device
    const auto burst = [&] {
      constexpr int kRecords = 5000;
      constexpr int kPerPacket = 60;
      for (int first = 0, packet = 0; first < kRecords; first += kPerPacket, ++packet) {
        Message response;
        response.flags = Flags::response | Flags::authoritative;
        for (int i = first; i < std::min(first + kPerPacket, kRecords); ++i) {
          response.answers.push_back(ResourceRecord::address(
              name("junk-" + std::to_string(i) + ".local."),
              IPAddress{Family::v4, {198, 18, 100, static_cast<uint8_t>(i)}}, 0xFFFFFFFF));
        }
        const uint8_t sender = static_cast<uint8_t>(1 + packet % c.sources);
        run->inject(
            encode(response),
            PacketSource{Endpoint{IPAddress{Family::v4, {198, 18, 50, sender}}, kMulticastDNSPort},
                         1, Family::v4});
      }
      queue->runUntilIdle();
    };
    if (!c.duringDiscover) burst();
    std::vector<DomainName> found;
    auto browse = device->browse(kType, [&](const DomainName& instance, bool added) {
      if (added) found.push_back(instance);
    });
    queue->advance(2);
    if (c.duringDiscover) burst();
    std::set<std::string> resolved;
    std::vector<std::unique_ptr<Operation>> resolves;
    for (const auto& instance : found) {
      resolves.push_back(device->resolve(instance, 5.0, [&, instance](auto result) {
        if (result) resolved.insert(std::string(instance.firstLabel()));
      }));
    }
    queue->advance(6);
    EXPECT_EQ(resolved, rooms);
    EXPECT_LE(device->cache().size(), device->cache().capacity());
  }
}

}  // namespace
}  // namespace mox::mdns
