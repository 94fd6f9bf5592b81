// The engine on a simulated link, in virtual time: publishing, browsing and resolving,
// probing and announcing, goodbyes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Platform/MulticastDNS/OwnedRecords.h"
#include "tests/MulticastDNS/EngineTestFixture.h"

namespace mox::mdns {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

TEST_F(EngineTest, PublishedServiceIsFoundAndResolvedByAPeer) {
  auto device = engine();
  auto peer = engine();
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room 1"), labels);
  std::map<std::string, bool> seen;
  auto browse = peer->browse(kType, [&](const DomainName& instance, bool added) {
    seen[std::string(instance.firstLabel())] = added;
  });
  // Three seconds cover the slowest start: up to one second of probing, the first announcement,
  // and the second one a second later.
  queue->advance(3);
  EXPECT_EQ(labels, std::vector<std::string>{"Room 1"});
  // A label that was never reported is created here as false, so a missing service fails the check
  // just as a removed one does.
  EXPECT_TRUE(seen["Room 1"]);

  std::optional<ResolvedService> resolved;
  // An empty result is also how a timeout is reported, so a separate flag tells "not called yet"
  // from "called without a service".
  bool called = false;
  auto resolve = peer->resolve(name("Room 1._mox-karaoke._tcp.local."), 5.0,
                               [&](std::optional<ResolvedService> r) {
                                 called = true;
                                 resolved = std::move(r);
                               });
  queue->advance(2);
  ASSERT_TRUE(called);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->port, 443);
  EXPECT_EQ(resolved->txt, "\x0burl=https:x");
  EXPECT_EQ(resolved->hostName, device->hostName());
  ASSERT_FALSE(resolved->addresses.empty());
}

// ---- Probing and announcing ----

TEST_F(EngineTest, ProbesThreeTimesThenAnnouncesTwiceThenGoesQuiet) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  queue->advance(10);
  std::vector<double> probes, announcements;
  for (const auto& s : sent) {
    // Packets go out over IPv4 and IPv6 alike. Counting one family keeps each probe and
    // announcement from being counted twice.
    if (s.from.family != Family::v4) continue;
    if (isProbeFor(s.message, instance)) probes.push_back(s.at);
    if (announces(s.message, instance)) announcements.push_back(s.at);
  }
  ASSERT_EQ(probes.size(), 3u);
  // The first probe waits a random time of up to 250 ms, so that hosts that start together do not
  // probe in step. From a first probe at time t, the others follow at t + 0.25 and t + 0.5, and
  // the announcements at t + 0.75 and t + 1.75.
  EXPECT_LE(probes[0], 0.250);
  EXPECT_NEAR(probes[1] - probes[0], 0.250, 1e-6);
  EXPECT_NEAR(probes[2] - probes[1], 0.250, 1e-6);
  ASSERT_EQ(announcements.size(), 2u);
  EXPECT_NEAR(announcements[0] - probes[2], 0.250, 1e-6);
  EXPECT_NEAR(announcements[1] - announcements[0], 1.0, 1e-6);
  // Our own probes and announcements come back by multicast loop: no conflict, no rename.
  EXPECT_EQ(labels, std::vector<std::string>{"Room"});
  // Probe questions ask for unicast replies and carry the proposed records, without the
  // cache-flush bit: it belongs only in responses to port 5353 (RFC 6762 section 10.2).
  for (const auto& s : sent) {
    if (isProbeFor(s.message, instance)) {
      EXPECT_TRUE(s.message.questions[0].unicastResponse);
      for (const auto& proposed : s.message.authorities) {
        EXPECT_FALSE(proposed.cacheFlush);
      }
    }
  }
  // Nothing left to do: no wake-up is scheduled, and none happens in an hour.
  EXPECT_FALSE(device->scheduledWakeUp());
  const auto wakeUps = device->statistics().wakeUps;
  const size_t packets = sent.size();
  queue->advance(3600);
  EXPECT_EQ(device->statistics().wakeUps, wakeUps);
  EXPECT_EQ(sent.size(), packets);
}

TEST_F(EngineTest, ABrowsingEngineWakesOnlyToSend) {
  auto device = engine("device");
  auto browse = device->browse(kType, [](const DomainName&, bool) {});
  queue->advance(4 * 3600);
  // Packets sent in one wake-up carry the same virtual time, so the set folds them, the copies for
  // both address families included, into one entry. A wake-up that sent nothing would make the
  // counter larger than the set.
  std::set<double> sendTimes;
  for (const auto& s : sent) sendTimes.insert(s.at);
  EXPECT_EQ(device->statistics().wakeUps, sendTimes.size());
}

TEST_F(EngineTest, QueriesBackOffFromOneSecondDoublingToAnHour) {
  auto device = engine("device");
  auto browse = device->browse(kType, [](const DomainName&, bool) {});
  queue->advance(6 * 3600);
  std::vector<double> queries;
  for (const auto& s : sent) {
    // Only IPv4 questions for the browsed type count, which leaves one entry per query round.
    if (!s.message.isResponse() && s.from.family == Family::v4 && !s.message.questions.empty() &&
        s.message.questions[0].name == kType) {
      queries.push_back(s.at);
    }
  }
  // Gaps of 1, 2, 4 and so on up to 2048 s add up to 4095 s and give 13 queries. More than 14 in
  // the six hours therefore proves that at least two hourly gaps were reached and checked below.
  ASSERT_GT(queries.size(), 14u);
  // The first query is delayed by a random 20 to 120 ms, so that hosts woken by the same event do
  // not all ask at once.
  EXPECT_GE(queries[0], 0.020);
  EXPECT_LE(queries[0], 0.120);
  double expected = 1.0;
  for (size_t i = 1; i < queries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(queries[i] - queries[i - 1], expected, 1e-6);
    // After 2048 s, doubling would give 4096 s, and the cap turns that into 3600 s for all later
    // gaps.
    expected = std::min(expected * 2, 3600.0);
  }
}

// ---- Goodbyes and the cache ----

TEST_F(EngineTest, StoppingAServiceSaysGoodbyeAndPeersDropItAfterOneSecond) {
  auto device = engine("device");
  auto peer = engine("peer");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  std::vector<std::pair<double, bool>> events;
  auto browse = peer->browse(
      kType, [&](const DomainName&, bool added) { events.emplace_back(queue->elapsed(), added); });
  queue->advance(3);
  ASSERT_EQ(events.size(), 1u);
  const double stoppedAt = queue->elapsed();
  // Clearing the log drops the announcements, so whatever is found below was sent because of the
  // stop.
  sent.clear();
  // The handle is the publication: letting go of it withdraws the service. Tests that need the
  // service to last must keep the handle in scope.
  publication.reset();
  queue->runUntilIdle();
  const bool goodbye = std::any_of(sent.begin(), sent.end(), [](const Sent& s) {
    return s.message.isResponse() &&
           std::any_of(s.message.answers.begin(), s.message.answers.end(),
                       [](const auto& r) { return r.type == RecordType::PTR && r.ttl == 0; });
  });
  EXPECT_TRUE(goodbye);
  queue->advance(3);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].second);
  // A goodbye carries TTL 0, but the receiver keeps the record for one more second before it drops
  // it. That gives another host that still offers the same record time to announce it again.
  EXPECT_NEAR(events[1].first - stoppedAt, 1.0, 0.01);
}

// What an engine withdraws itself it knows to be gone: its own browses hear of it at
// once and a browse started within the second of grace finds nothing, while a peer keeps
// the goodbye's second. On a slow link, the loopback of the goodbye is still on its way,
// behind that of an announcement sent just before the stop.
TEST_F(EngineTest, AnEngineForgetsItsOwnWithdrawnServiceAtOnceWhilePeersKeepTheGrace) {
  struct Case {
    const char* what;
    bool shutdown;  // the whole engine stops, rather than one publication
  };
  for (const Case& c : {Case{"one publication ends", false}, Case{"the engine shuts down", true}}) {
    SCOPED_TRACE(c.what);
    auto device = engine("device");
    auto peer = engine("peer");
    link->setFaults({.delay = 0.2});
    std::vector<std::string> labels;
    auto publication = publish(*device, room("Room"), labels);
    std::vector<bool> ownEvents, peerEvents;
    auto ownBrowse =
        device->browse(kType, [&](const DomainName&, bool added) { ownEvents.push_back(added); });
    auto peerBrowse =
        peer->browse(kType, [&](const DomainName&, bool added) { peerEvents.push_back(added); });
    queue->advance(4);
    ASSERT_EQ(ownEvents, std::vector<bool>{true});
    ASSERT_EQ(peerEvents, std::vector<bool>{true});
    const DomainName instance = name("Room._mox-karaoke._tcp.local.");
    const Sent* lastAnnouncement = nullptr;
    for (const auto& s : sent) {
      if (announces(s.message, instance) && s.from.family == Family::v4) {
        lastAnnouncement = &s;
      }
    }
    ASSERT_NE(lastAnnouncement, nullptr);
    const std::vector<uint8_t> announcement = encode(lastAnnouncement->message);
    const PacketSource announcedFrom = lastAnnouncement->from;

    if (c.shutdown) {
      device->shutdown();
      device->start();
    } else {
      publication.reset();
    }
    queue->advance(0.01);  // the goodbye has not come back yet
    EXPECT_EQ(ownEvents, (std::vector<bool>{true, false}));
    EXPECT_EQ(peerEvents, std::vector<bool>{true});
    device->receive(announcement, announcedFrom);  // the late loopback: back in the cache

    queue->advance(0.5);  // the goodbye has come back, within its second of grace
    std::vector<bool> later;
    auto laterBrowse =
        device->browse(kType, [&](const DomainName&, bool added) { later.push_back(added); });
    std::optional<ResolvedService> resolved;
    bool called = false;
    auto resolve = device->resolve(instance, 0.3, [&](std::optional<ResolvedService> r) {
      called = true;
      resolved = std::move(r);
    });
    queue->advance(0.4);
    EXPECT_TRUE(later.empty());
    EXPECT_TRUE(called);
    EXPECT_FALSE(resolved);
    EXPECT_EQ(peerEvents, std::vector<bool>{true});  // the peer's grace runs to 1.2 s

    queue->advance(1);
    EXPECT_EQ(peerEvents, (std::vector<bool>{true, false}));
    EXPECT_EQ(ownEvents, (std::vector<bool>{true, false, true, false}));
    link->setFaults({});
  }
}

TEST_F(EngineTest, DestroyingTheEngineSaysGoodbyeForEverything) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(3);
  sent.clear();
  // The publication is still held here, so the goodbyes must come from the end of the engine
  // itself. The queue is not advanced afterwards, which means that they have to be sent before the
  // reset returns.
  device.reset();
  // A and AAAA belong to the host name, while PTR, SRV and TXT belong to the service. A set is
  // used because a type may appear in several packets.
  std::set<uint16_t> typesSaidGoodbye;
  for (const auto& s : sent) {
    for (const auto& r : s.message.answers) {
      if (r.ttl == 0) typesSaidGoodbye.insert(r.type);
    }
  }
  EXPECT_EQ(typesSaidGoodbye, (std::set<uint16_t>{RecordType::A, RecordType::PTR, RecordType::TXT,
                                                  RecordType::AAAA, RecordType::SRV}));
}

TEST_F(EngineTest, ARecordNoLongerAnnouncedExpiresWithItsTTL) {
  auto peer = engine("peer");
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  std::vector<std::pair<double, bool>> events;
  auto browse = device->browse(
      kType, [&](const DomainName&, bool added) { events.emplace_back(queue->elapsed(), added); });
  queue->advance(3);
  ASSERT_EQ(events.size(), 1u);
  // The peer vanishes without a goodbye.
  link->setFaults({.loss = 1.0});
  // All packets are lost from here on, and that has to be set before the reset: the peer says
  // goodbye as it goes, and if that arrived, the record would be dropped after one second instead
  // of living out its TTL.
  peer.reset();
  publication.reset();
  queue->advance(OwnedRecords::kServiceTTL + 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].second);
  EXPECT_NEAR(events[1].first, events[0].first + OwnedRecords::kServiceTTL, 1.0);
  // Before it went, the querier asked again at 80% of the TTL and later.
  size_t refreshes = 0;
  for (const auto& s : sent) {
    // Queries are logged even though the link now loses them. The threshold of 79% lies just below
    // the first refresh, so rounding in the times cannot exclude it.
    if (!s.message.isResponse() && s.from.family == Family::v4 &&
        s.at > events[0].first + 0.79 * OwnedRecords::kServiceTTL) {
      ++refreshes;
    }
  }
  // Four is one query each at 80, 85, 90 and 95% of the TTL. None of them is answered, so the
  // record still expires on time.
  EXPECT_GE(refreshes, 4u);
}

// ---- Resolving ----

TEST_F(EngineTest, ResolveGivesUpAtItsTimeoutWhenAddressesNeverCome) {
  auto device = engine("device");
  // SRV and TXT are known, the target host never answers for its addresses.
  const DomainName instance = name("Far._mox-karaoke._tcp.local.");
  Message response;
  response.flags = Flags::response;
  response.answers.push_back(
      ResourceRecord::service(instance, SRVData{0, 0, 443, name("far.local.")}, 120));
  response.answers.push_back(ResourceRecord::text(instance, "\x03u=x", 4500));
  // The outer optional tells whether the callback ran, and the inner one whether it brought a
  // service. A timeout is therefore a set outer value around an empty inner one.
  std::optional<std::optional<ResolvedService>> result;
  auto resolve =
      device->resolve(instance, 5.0, [&](std::optional<ResolvedService> r) { result = r; });
  link->inject(encode(response), foreignHost());
  // The two advances stop at 4.9 s and 5.1 s, on either side of the 5 s limit, so both a callback
  // that comes too early and one that comes late are caught.
  queue->advance(4.9);
  EXPECT_FALSE(result);
  // It asked for the target's addresses meanwhile.
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Sent& s) {
    return !s.message.isResponse() && !s.message.questions.empty() &&
           s.message.questions[0].name == name("far.local.");
  }));
  queue->advance(0.2);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace mox::mdns
