// The engine on a simulated link, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Platform/Dispatch/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/SimulatedLink.h"

namespace mox::mdns {
namespace {

DomainName name(std::string_view text) {
  return *DomainName::parse(text);
}

const DomainName kType = name("_mox-karaoke._tcp.local.");

ServiceSpec room(std::string label, std::string txt = "\x0burl=https:x") {
  return ServiceSpec{std::move(label), kType, 443, std::move(txt)};
}

struct Sent {
  double at;
  Message message;
  PacketSource from;
  std::optional<Endpoint> to;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link->setTap([this](std::span<const uint8_t> packet, const PacketSource& from,
                        const std::optional<Endpoint>& to) {
      auto decoded = decode(packet);
      ASSERT_TRUE(decoded) << describe(decoded.error());
      sent.push_back(Sent{queue->elapsed(), decoded.message(), from, to});
    });
  }

  std::shared_ptr<Engine> engine(std::string hostLabel = {},
                                 SimulatedTransport** transport = nullptr) {
    Engine::Options options;
    options.hostLabel = std::move(hostLabel);
    return link->makeEngine(options, transport);
  }

  // Publishes and records each label the service is published under.
  std::unique_ptr<Publication> publish(Engine& e, ServiceSpec spec,
                                       std::vector<std::string>& labels) {
    return e.publish(std::move(spec),
                     [&labels](const std::string& label) { labels.push_back(label); });
  }

  std::vector<const Sent*> sentBy(const Engine& e, bool responses) const {
    (void)e;
    std::vector<const Sent*> result;
    for (const auto& s : sent) {
      if (s.message.isResponse() == responses) result.push_back(&s);
    }
    return result;
  }

  std::shared_ptr<ManualMainQueue> queue = ManualMainQueue::install();
  std::shared_ptr<SimulatedLink> link = SimulatedLink::create(7);
  std::vector<Sent> sent;
};

TEST_F(EngineTest, PublishedServiceIsFoundAndResolvedByAPeer) {
  auto device = engine();
  auto peer = engine();
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room 1"), labels);
  std::map<std::string, bool> seen;
  auto browse = peer->browse(kType, [&](const DomainName& instance, bool added) {
    seen[std::string(instance.firstLabel())] = added;
  });
  queue->advance(3);
  EXPECT_EQ(labels, std::vector<std::string>{"Room 1"});
  EXPECT_TRUE(seen["Room 1"]);

  std::optional<ResolvedService> resolved;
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

bool isProbeFor(const Message& m, const DomainName& instance) {
  return !m.isResponse() && !m.authorities.empty() &&
         std::any_of(m.questions.begin(), m.questions.end(),
                     [&](const Question& q) { return q.name == instance; });
}

bool announces(const Message& m, const DomainName& instance) {
  return m.isResponse() && std::any_of(m.answers.begin(), m.answers.end(), [&](const auto& r) {
           return r.name == instance && r.type == RecordType::SRV && r.ttl > 0;
         });
}

TEST_F(EngineTest, ProbesThreeTimesThenAnnouncesTwiceThenGoesQuiet) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  queue->advance(10);
  std::vector<double> probes, announcements;
  for (const auto& s : sent) {
    if (s.from.family != Family::v4) continue;
    if (isProbeFor(s.message, instance)) probes.push_back(s.at);
    if (announces(s.message, instance)) announcements.push_back(s.at);
  }
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_LE(probes[0], 0.250);
  EXPECT_NEAR(probes[1] - probes[0], 0.250, 1e-6);
  EXPECT_NEAR(probes[2] - probes[1], 0.250, 1e-6);
  ASSERT_EQ(announcements.size(), 2u);
  EXPECT_NEAR(announcements[0] - probes[2], 0.250, 1e-6);
  EXPECT_NEAR(announcements[1] - announcements[0], 1.0, 1e-6);
  // Our own probes and announcements come back by multicast loop: no conflict, no rename.
  EXPECT_EQ(labels, std::vector<std::string>{"Room"});
  // Probe questions ask for unicast replies and carry the proposed records.
  for (const auto& s : sent) {
    if (isProbeFor(s.message, instance)) {
      EXPECT_TRUE(s.message.questions[0].unicastResponse);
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
    if (!s.message.isResponse() && s.from.family == Family::v4 && !s.message.questions.empty() &&
        s.message.questions[0].name == kType) {
      queries.push_back(s.at);
    }
  }
  ASSERT_GT(queries.size(), 14u);
  EXPECT_GE(queries[0], 0.020);
  EXPECT_LE(queries[0], 0.120);
  double expected = 1.0;
  for (size_t i = 1; i < queries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(queries[i] - queries[i - 1], expected, 1e-6);
    expected = std::min(expected * 2, 3600.0);
  }
}

// ---- Conflicts ----

TEST_F(EngineTest, ServiceLabelsCountUpWithinSixtyThreeBytes) {
  const std::string long62(62, 'x');
  const std::string accented = std::string(58, 'a') + "é" + "b";  // 61 bytes, é at 58-59
  const struct {
    std::string label, next;
  } cases[] = {
      {"Room", "Room (2)"},
      {"Room (2)", "Room (3)"},
      {"Room (9)", "Room (10)"},
      {"Room (1)", "Room (1) (2)"},
      {"Room (x)", "Room (x) (2)"},
      {long62, std::string(59, 'x') + " (2)"},
      {accented, std::string(58, 'a') + " (2)"},  // never half a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(names::nextServiceLabel(c.label), c.next);
    EXPECT_LE(c.next.size(), 63u);
  }
  EXPECT_EQ(names::nextHostLabel("Mox-abc"), "Mox-abc-2");
  EXPECT_EQ(names::nextHostLabel("Mox-abc-2"), "Mox-abc-3");
}

TEST_F(EngineTest, ConflictingPublishersEndWithDistinctNames) {
  auto first = engine("first");
  auto second = engine("second");
  auto third = engine("third");
  std::vector<std::string> a, b, c;
  auto pa = publish(*first, room("Room", "\x03u=a"), a);
  queue->advance(3);
  auto pb = publish(*second, room("Room", "\x03u=b"), b);
  queue->advance(5);
  auto pc = publish(*third, room("Room", "\x03u=c"), c);
  queue->advance(5);
  EXPECT_EQ(a, std::vector<std::string>{"Room"});
  EXPECT_EQ(b, std::vector<std::string>{"Room (2)"});
  EXPECT_EQ(c, std::vector<std::string>{"Room (3)"});
}

TEST_F(EngineTest, SimultaneousPublishersAgreeOnOneWinner) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    auto run = SimulatedLink::create(seed);
    auto x = run->makeEngine();
    auto y = run->makeEngine();
    std::vector<std::string> a, b;
    auto pa = publish(*x, room("Room", "\x03u=a"), a);
    auto pb = publish(*y, room("Room", "\x03u=b"), b);
    queue->advance(8);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a[0], b[0]);
    // The lexicographically later TXT rdata wins the tie-break.
    EXPECT_EQ(b[0], "Room");
  }
}

TEST_F(EngineTest, TieBreakComparesTheProposedRecords) {
  // A foreign host probes the same name while we probe; the later records win.
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  const struct {
    const char* what;
    std::string theirTXT;
    bool weWin;
  } cases[] = {
      {"theirs earlier", "\x03u=a", true},
      {"theirs later", "\x03u=z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    auto run = SimulatedLink::create(11);
    std::vector<Sent> seen;
    run->setTap([&](std::span<const uint8_t> packet, const PacketSource& from,
                    const std::optional<Endpoint>& to) {
      seen.push_back(Sent{queue->elapsed(), decode(packet).message(), from, to});
    });
    Engine::Options options;
    options.hostLabel = "device";
    auto device = run->makeEngine(options);
    std::vector<std::string> labels;
    const double start = queue->elapsed();
    auto publication = publish(*device, room("Room", "\x03u=m"), labels);
    // Wait for our first probe, then probe back at once.
    while (std::none_of(seen.begin(), seen.end(),
                        [&](const Sent& s) { return isProbeFor(s.message, instance); })) {
      queue->runNextTimer();
    }
    Message probe;
    probe.questions.push_back(Question{instance, RecordType::ANY, kClassIN, true});
    probe.authorities.push_back(ResourceRecord::text(instance, c.theirTXT, 4500));
    run->inject(encode(probe),
                PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4});
    queue->advance(1.5);
    const bool announcedOnTime = std::any_of(seen.begin(), seen.end(), [&](const Sent& s) {
      return announces(s.message, instance) && s.at - start < 1.0;
    });
    EXPECT_EQ(announcedOnTime, c.weWin);
    // The loser tries again a second later; with no one defending the name, it keeps it.
    queue->advance(5);
    EXPECT_EQ(labels, std::vector<std::string>{"Room"});
  }
}

TEST_F(EngineTest, TwoEnginesWithOneHostLabelEndWithTwoHostNames) {
  auto first = engine("same");
  auto second = engine("same");
  ASSERT_TRUE(first->start());
  queue->advance(3);
  ASSERT_TRUE(second->start());
  queue->advance(5);
  EXPECT_EQ(first->hostName(), name("same.local."));
  EXPECT_EQ(second->hostName(), name("same-2.local."));
}

TEST_F(EngineTest, EnginesWithoutAHostLabelPickDistinctOnes) {
  auto first = link->makeEngine();
  auto second = link->makeEngine();
  EXPECT_FALSE(first->hostName() == second->hostName());
  EXPECT_TRUE(first->hostName().firstLabel().starts_with("Mox-"));
}

TEST_F(EngineTest, ALateConflictIsProbedAgainAndRenamed) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  // A host that did not probe (or lost its cache) claims the name with other records.
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  Message claim;
  claim.flags = Flags::response | Flags::authoritative;
  claim.answers.push_back(
      ResourceRecord::service(instance, SRVData{0, 0, 80, name("other.local.")}, 120));
  const auto from = PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4};
  link->inject(encode(claim), from);
  queue->runUntilIdle();
  // It repeats its claim when we probe again.
  for (int i = 0; i < 4; ++i) {
    queue->advance(0.25);
    link->inject(encode(claim), from);
  }
  queue->advance(5);
  EXPECT_EQ(labels, (std::vector<std::string>{"Room", "Room (2)"}));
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
  sent.clear();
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
  EXPECT_NEAR(events[1].first - stoppedAt, 1.0, 0.01);
}

TEST_F(EngineTest, DestroyingTheEngineSaysGoodbyeForEverything) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(3);
  sent.clear();
  device.reset();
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
  peer.reset();
  publication.reset();
  queue->advance(OwnedRecords::kServiceTTL + 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].second);
  EXPECT_NEAR(events[1].first, events[0].first + OwnedRecords::kServiceTTL, 1.0);
  // Before it went, the querier asked again at 80% of the TTL and later.
  size_t refreshes = 0;
  for (const auto& s : sent) {
    if (!s.message.isResponse() && s.from.family == Family::v4 &&
        s.at > events[0].first + 0.79 * OwnedRecords::kServiceTTL) {
      ++refreshes;
    }
  }
  EXPECT_GE(refreshes, 4u);
}

// ---- Answers ----

TEST_F(EngineTest, KnownAnswersAreSentAndSuppressTheAnswer) {
  auto peer = engine("peer");
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  queue->advance(3);
  auto browse = device->browse(kType, [](const DomainName&, bool) {});
  queue->advance(20);
  // The device's later queries carry the PTR it holds...
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  std::vector<double> queriesWithKnownAnswer;
  for (const auto& s : sent) {
    if (!s.message.isResponse() && !s.message.answers.empty() &&
        s.message.answers[0].pointerTarget() == instance) {
      queriesWithKnownAnswer.push_back(s.at);
    }
  }
  ASSERT_GE(queriesWithKnownAnswer.size(), 3u);
  // ...and the peer sends the PTR no more after the first of them.
  const double firstKnown = queriesWithKnownAnswer.front();
  for (const auto& s : sent) {
    if (s.message.isResponse() && s.at > firstKnown) {
      for (const auto& r : s.message.answers) {
        EXPECT_FALSE(r.type == RecordType::PTR && r.name == kType) << "at " << s.at;
      }
    }
  }
}

TEST_F(EngineTest, UniqueAnswersGoAtOnceSharedOnesAfterADelay) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  const auto from = PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4};
  const struct {
    const char* what;
    Question question;
    double minDelay, maxDelay;
  } cases[] = {
      {"SRV is unique", {name("Room._mox-karaoke._tcp.local."), RecordType::SRV}, 0, 0},
      {"PTR is shared", {kType, RecordType::PTR}, 0.020, 0.120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    queue->advance(2);  // past the one-second limit on repeating a record
    sent.clear();
    Message query;
    query.questions.push_back(c.question);
    const double askedAt = queue->elapsed();
    link->inject(encode(query), from);
    queue->advance(1);
    const auto answer = std::find_if(sent.begin(), sent.end(), [](const Sent& s) {
      return s.message.isResponse() && s.from.family == Family::v4;
    });
    ASSERT_NE(answer, sent.end());
    EXPECT_GE(answer->at - askedAt, c.minDelay - 1e-9);
    EXPECT_LE(answer->at - askedAt, c.maxDelay + 1e-9);
    EXPECT_FALSE(answer->to) << "multicast";
  }
}

TEST_F(EngineTest, UnicastRepliesForQUAndLegacyQueries) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);  // announced: the records were multicast recently
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  const auto querier = *IPAddress::parse("198.18.9.9");
  const struct {
    const char* what;
    uint16_t port;
    bool qu;
    uint16_t id;
  } cases[] = {
      {"QU question", 5353, true, 0},
      {"legacy querier on another port", 40000, false, 0x1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    Message query;
    query.id = c.id;
    query.questions.push_back(Question{instance, RecordType::SRV, kClassIN, c.qu});
    link->inject(encode(query), PacketSource{Endpoint{querier, c.port}, 1, Family::v4});
    queue->advance(0.5);
    const auto reply = std::find_if(sent.begin(), sent.end(),
                                    [](const Sent& s) { return s.message.isResponse(); });
    ASSERT_NE(reply, sent.end());
    ASSERT_TRUE(reply->to);
    EXPECT_EQ(reply->to->address, querier);
    EXPECT_EQ(reply->message.id, c.id);
    ASSERT_FALSE(reply->message.answers.empty());
    EXPECT_EQ(reply->message.answers[0].type, RecordType::SRV);
    if (c.port != 5353) {
      EXPECT_EQ(reply->message.questions.size(), 1u) << "the question comes back";
      EXPECT_LE(reply->message.answers[0].ttl, 10u);
      EXPECT_FALSE(reply->message.answers[0].cacheFlush);
    }
  }
}

TEST_F(EngineTest, ResponsesFromAnotherPortAreIgnored) {
  auto device = engine("device");
  auto browse = device->browse(kType, [](const DomainName&, bool) {});
  Message response;
  response.flags = Flags::response;
  response.answers.push_back(
      ResourceRecord::pointer(kType, name("Spoof._mox-karaoke._tcp.local."), 120));
  link->inject(encode(response),
               PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 40000}, 1, Family::v4});
  queue->runUntilIdle();
  EXPECT_EQ(device->cache().size(), 0u);
  EXPECT_EQ(device->statistics().packetsDropped, 1u);
}

// ---- Rate limit, negative answers, truncated queries ----

// The device's multicast responses, by record, with the times each went out on IPv4.
std::map<std::string, std::vector<double>> multicastTimes(const std::vector<Sent>& sent,
                                                          const IPAddress& device) {
  std::map<std::string, std::vector<double>> times;
  for (const auto& s : sent) {
    if (!s.message.isResponse() || s.to || s.from.family != Family::v4 ||
        s.from.endpoint.address != device) {
      continue;
    }
    for (const auto* section : {&s.message.answers, &s.message.additionals}) {
      for (const auto& r : *section) {
        times[r.name.toString() + "/" + std::to_string(r.type) + "/" + r.rdata].push_back(s.at);
      }
    }
  }
  return times;
}

TEST_F(EngineTest, NoRecordIsMulticastTwiceWithinASecondExceptInDefenceAgainstAProbe) {
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  const struct {
    const char* what;
    std::vector<Question> questions;
    bool probe;
    double minimumGap;
    size_t minimumSends;  // over the five seconds of queries
  } cases[] = {
      {"browsing the type", {{kType, RecordType::PTR}}, false, 1.0, 4},
      {"resolving the room", {{instance, RecordType::SRV}, {instance, RecordType::TXT}}, false,
       1.0, 4},
      {"probing for the room's name", {{instance, RecordType::ANY, kClassIN, true}}, true, 0.250,
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = SimulatedLink::create(3);
    std::vector<Sent> seen;
    run->setTap([&](std::span<const uint8_t> packet, const PacketSource& from,
                    const std::optional<Endpoint>& to) {
      seen.push_back(Sent{queue->elapsed(), decode(packet).message(), from, to});
    });
    Engine::Options options;
    options.hostLabel = "device";
    SimulatedTransport* transport = nullptr;
    auto device = run->makeEngine(options, &transport);
    std::vector<std::string> labels;
    auto publication = publish(*device, room("Room"), labels);
    queue->advance(5);
    seen.clear();
    // Fifty phones ask in turn, 100 ms apart, none with a known answer.
    Message query;
    query.questions = c.questions;
    if (c.probe) {
      query.authorities.push_back(
          ResourceRecord::service(instance, SRVData{0, 0, 80, name("other.local.")}, 120));
    }
    for (int i = 0; i < 50; ++i) {
      const IPAddress phone{Family::v4, {198, 18, 9, static_cast<uint8_t>(i + 1)}};
      run->inject(encode(query), PacketSource{Endpoint{phone, 5353}, 1, Family::v4});
      queue->advance(0.1);
    }
    queue->advance(2);
    const auto times = multicastTimes(seen, transport->interface().addresses[0]);
    ASSERT_FALSE(times.empty());
    size_t mostSends = 0;
    for (const auto& [record, at] : times) {
      SCOPED_TRACE(record);
      for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], c.minimumGap - 1e-6);
      }
      mostSends = std::max(mostSends, at.size());
    }
    // It keeps answering all the same.
    EXPECT_GE(mostSends, c.minimumSends);
    EXPECT_EQ(labels, std::vector<std::string>{"Room"});
  }
}

TEST_F(EngineTest, NamesWeOwnGetNegativeAnswersForTypesTheyLack) {
  // An IPv4-only device.
  const IPAddress address = *IPAddress::parse("198.18.0.77");
  auto transport = link->makeTransport({address});
  Engine::Options options;
  options.hostLabel = "device";
  auto device = Engine::create(std::move(transport), options);
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  const DomainName host = name("device.local.");
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  using Types = std::vector<uint16_t>;
  const struct {
    const char* what;
    Question question;
    std::optional<uint16_t> answerType;  // nothing: no response at all
    Types deniedBesides;                 // the types an NSEC answer lists
    Types additionalNSEC;                // the types an NSEC additional record lists
  } cases[] = {
      {"AAAA of an IPv4-only host", {host, RecordType::AAAA}, RecordType::NSEC, {RecordType::A}, {}},
      {"A of a service instance",
       {instance, RecordType::A},
       RecordType::NSEC,
       {RecordType::TXT, RecordType::SRV},
       {}},
      {"SRV of the instance", {instance, RecordType::SRV}, RecordType::SRV, {}, {RecordType::A}},
      {"A of the host, which also says there is no AAAA",
       {host, RecordType::A},
       RecordType::A,
       {},
       {RecordType::A}},
      {"every type of the host", {host, RecordType::ANY}, RecordType::A, {}, {RecordType::A}},
      {"a name we do not own", {name("other.local."), RecordType::AAAA}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    queue->advance(2);  // past the one-second limit on repeating a record
    sent.clear();
    Message query;
    query.questions.push_back(c.question);
    link->inject(encode(query),
                 PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4});
    queue->advance(1);
    const auto reply = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.message.isResponse() && s.from.endpoint.address == address;
    });
    if (!c.answerType) {
      EXPECT_EQ(reply, sent.end());
      continue;
    }
    ASSERT_NE(reply, sent.end());
    const auto& answers = reply->message.answers;
    ASSERT_FALSE(answers.empty());
    for (const auto& r : answers) {
      EXPECT_EQ(r.type, *c.answerType);
      EXPECT_TRUE(r.name == c.question.name);
    }
    if (*c.answerType == RecordType::NSEC) {
      ASSERT_EQ(answers.size(), 1u);
      Types types = answers[0].nsecTypes();
      EXPECT_EQ(types, c.deniedBesides);
      EXPECT_TRUE(answers[0].cacheFlush);
      EXPECT_EQ(answers[0].ttl, OwnedRecords::kHostTTL);
    }
    Types additionalNSEC;
    for (const auto& r : reply->message.additionals) {
      if (r.type == RecordType::NSEC) {
        EXPECT_TRUE(r.name == host);
        additionalNSEC = r.nsecTypes();
      }
    }
    EXPECT_EQ(additionalNSEC, c.additionalNSEC);
  }
}

TEST_F(EngineTest, KnownAnswersInTheLaterPacketsOfATruncatedQuerySuppressTheAnswer) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  const IPAddress asker = *IPAddress::parse("198.18.9.1");
  const IPAddress other = *IPAddress::parse("198.18.9.2");
  const auto ours = ResourceRecord::pointer(kType, instance, 4400);
  const auto theirs = ResourceRecord::pointer(kType, name("Elsewhere._mox-karaoke._tcp.local."), 4400);
  const struct {
    const char* what;
    IPAddress followUpFrom;
    ResourceRecord followUpLists;
    bool otherAlsoAsks;
    bool answered;
  } cases[] = {
      {"the asker lists ours next", asker, ours, false, false},
      {"the asker lists only others next", asker, theirs, false, true},
      {"another host lists ours", other, ours, false, true},
      {"the asker lists ours, but another host asked too", asker, ours, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    queue->advance(2);
    sent.clear();
    Message first;
    first.flags = Flags::truncated;
    first.questions.push_back(Question{kType, RecordType::PTR});
    first.answers.push_back(theirs);
    link->inject(encode(first), PacketSource{Endpoint{asker, 5353}, 1, Family::v4});
    if (c.otherAlsoAsks) {
      link->inject(encode(first), PacketSource{Endpoint{other, 5353}, 1, Family::v4});
    }
    queue->advance(0.05);
    Message rest;
    rest.answers.push_back(c.followUpLists);
    link->inject(encode(rest), PacketSource{Endpoint{c.followUpFrom, 5353}, 1, Family::v4});
    queue->advance(1);
    const bool answered = std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.message.isResponse() && s.from.family == Family::v4 &&
             std::any_of(s.message.answers.begin(), s.message.answers.end(),
                         [&](const auto& r) { return r.sameRecord(ours); });
    });
    EXPECT_EQ(answered, c.answered);
  }
}

TEST_F(EngineTest, ABrowserWithManyRoomsCachedHearsNothingItAlreadyHolds) {
  auto device = engine("device");
  size_t found = 0;
  auto browse =
      device->browse(kType, [&](const DomainName&, bool added) { found += added ? 1 : 0; });
  // A hundred rooms of hosts gone quiet, then one that answers: its PTR comes last in
  // the known answers, which fill several packets.
  Message rooms;
  rooms.flags = Flags::response;
  for (int i = 0; i < 100; ++i) {
    rooms.answers.push_back(
        ResourceRecord::pointer(kType, *kType.prepending("Quiet " + std::to_string(i)), 4500));
  }
  link->inject(encode(rooms),
               PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4});
  queue->advance(1);
  auto peer = engine("peer");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  queue->advance(5);
  ASSERT_EQ(found, 101u);
  sent.clear();
  queue->advance(60);
  const auto isTruncatedQuery = [](const Sent& s) {
    return !s.message.isResponse() && s.message.isTruncated();
  };
  ASSERT_TRUE(std::any_of(sent.begin(), sent.end(), isTruncatedQuery));
  for (const auto& s : sent) {
    if (s.message.isResponse()) {
      for (const auto& r : s.message.answers) {
        EXPECT_FALSE(r.type == RecordType::PTR && r.name == kType) << "at " << s.at;
      }
    }
  }
}

TEST_F(EngineTest, UnicastResponsesAreBelievedOnlyAsAnswersToOurQuestionsFromTheLink) {
  // The record answers the device's own probe for its host name while it probes; after
  // that, nothing of ours asks for it.
  const DomainName host = name("device.local.");
  const struct {
    const char* what;
    bool unicast;
    bool duringProbe;
    uint8_t hopLimit;
    bool believed;
  } cases[] = {
      {"multicast", false, false, 255, true},
      {"multicast from a responder that sends TTL 1", false, false, 1, true},
      {"unicast, unasked", true, false, 255, false},
      {"unicast answer to our probe", true, true, 255, true},
      {"unicast answer to our probe, routed in (TTL 1)", true, true, 1, false},
      {"unicast answer to our probe, routed in (TTL 254)", true, true, 254, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = SimulatedLink::create(13);
    bool probed = false;
    run->setTap([&](std::span<const uint8_t> packet, const PacketSource&,
                    const std::optional<Endpoint>&) {
      const Message message = decode(packet).message();
      probed = probed || (!message.isResponse() && !message.questions.empty() &&
                          message.questions[0].name == host);
    });
    Engine::Options options;
    options.hostLabel = "device";
    auto device = run->makeEngine(options);
    ASSERT_TRUE(device->start());
    if (c.duringProbe) {
      while (!probed) queue->runNextTimer();
    } else {
      queue->advance(5);  // probed and announced long ago
    }
    Message response;
    response.flags = Flags::response | Flags::authoritative;
    const auto claimed = *IPAddress::parse("198.18.77.77");
    response.answers.push_back(ResourceRecord::address(host, claimed, 120));
    PacketSource from{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4};
    from.hopLimit = c.hopLimit;
    if (c.unicast) {
      run->injectUnicast(encode(response), from, *IPAddress::parse("198.18.0.1"));
    } else {
      run->inject(encode(response), from);
    }
    queue->runUntilIdle();
    const auto held = device->cache().lookup(host, RecordType::A, DispatchTime::now());
    const bool believed = std::any_of(held.begin(), held.end(), [&](const auto* entry) {
      return entry->record.addressValue() == claimed;
    });
    EXPECT_EQ(believed, c.believed);
    EXPECT_EQ(device->statistics().packetsDropped, c.believed ? 0u : 1u);
  }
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
  std::optional<std::optional<ResolvedService>> result;
  auto resolve =
      device->resolve(instance, 5.0, [&](std::optional<ResolvedService> r) { result = r; });
  link->inject(encode(response),
               PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4});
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
    link->inject(encode(response),
                 PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), 5353}, 1, Family::v4});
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
        run->inject(encode(response),
                    PacketSource{Endpoint{IPAddress{Family::v4, {198, 18, 50, sender}}, 5353}, 1,
                                 Family::v4});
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
