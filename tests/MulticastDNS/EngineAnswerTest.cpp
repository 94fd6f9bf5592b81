// Answers to queries: known answers, delays, unicast replies, the rate limit, negative
// answers, truncated queries, and which responses are believed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Platform/MulticastDNS/OwnedRecords.h"
#include "Platform/MulticastDNS/RecordCache.h"
#include "Platform/MulticastDNS/UnicastLimit.h"
#include "tests/MulticastDNS/EngineTestFixture.h"
#include "tests/MulticastDNS/Support/RunUntil.h"

namespace mox::mdns {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

// ---- Answers ----

TEST_F(EngineTest, KnownAnswersAreSentAndSuppressTheAnswer) {
  auto peer = engine("peer");
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  // The room is published before the browse starts, and the 20 seconds that follow leave time for
  // the browser to repeat its query after it has learned the PTR.
  queue->advance(3);
  auto browse = device->browse(kType, [](const DomainName&, bool) {});
  queue->advance(20);
  // The device's later queries carry the PTR it holds...
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  std::vector<double> queriesWithKnownAnswer;
  for (const auto& s : sent) {
    // Only one room exists on this link, so looking at the first known answer is enough to tell
    // that the query lists it.
    if (!s.message.isResponse() && !s.message.answers.empty() &&
        s.message.answers[0].pointerTarget() == instance) {
      queriesWithKnownAnswer.push_back(s.at);
    }
  }
  // Several such queries are needed; with a single one, the silence checked below would show
  // little about repeated suppression. The assertion also guards the front() call that follows.
  ASSERT_GE(queriesWithKnownAnswer.size(), 3u);
  // ...and the peer sends the PTR no more after the first of them.
  const double firstKnown = queriesWithKnownAnswer.front();
  for (const auto& s : sent) {
    // The comparison is strict, so a response logged at the very time of that first query does not
    // count against the peer.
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
  const auto from = foreignHost();
  const struct {
    const char* what;
    Question question;
    // In seconds. A range of 0 to 0 demands an answer at the same instant on the test's clock,
    // while 0.020 to 0.120 is the random delay RFC 6762 sets for shared records, where several
    // hosts may answer at once.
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
    // Looks only at what went out on IPv4, the family of the response being timed, and takes the
    // first one, since the log is in sending order.
    const auto answer = std::find_if(sent.begin(), sent.end(), [](const Sent& s) {
      return s.message.isResponse() && s.from.family == Family::v4;
    });
    ASSERT_NE(answer, sent.end());
    // The small margin absorbs rounding in the subtraction of two floating-point times; it does
    // not loosen the delay rule.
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
    // The legacy case uses an id other than 0, so the comparison below shows that the reply copies
    // it. An ordinary DNS resolver matches replies to its queries by that id.
    uint16_t id;
  } cases[] = {
      {"QU question", kMulticastDNSPort, true, 0},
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
    // A set destination marks a unicast reply; it is empty for multicast.
    ASSERT_TRUE(reply->to);
    EXPECT_EQ(reply->to->address, querier);
    EXPECT_EQ(reply->message.id, c.id);
    ASSERT_FALSE(reply->message.answers.empty());
    EXPECT_EQ(reply->message.answers[0].type, RecordType::SRV);
    // A querier on another port is taken for a plain DNS resolver. RFC 6762 has such a reply
    // repeat the question, keep TTLs to 10 seconds at most and leave out the cache-flush bit,
    // which a plain resolver would misread as part of the class.
    if (c.port != kMulticastDNSPort) {
      EXPECT_EQ(reply->message.questions.size(), 1u) << "the question comes back";
      EXPECT_LE(reply->message.answers[0].ttl, 10u);
      EXPECT_FALSE(reply->message.answers[0].cacheFlush);
    }
  }
}

TEST_F(EngineTest, UnicastAnswersToOneAskerAreBoundedPerSecondMulticastIsNot) {
  auto device = engine("device");
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);  // announced: the records were multicast recently
  const DomainName instance = name("Room._mox-karaoke._tcp.local.");
  const auto flooded = *IPAddress::parse("198.18.9.9");
  const auto other = *IPAddress::parse("198.18.9.10");
  // Only the address, the port and the QU bit vary between calls, so a difference in the number of
  // replies can come from nothing else in the packet.
  const auto ask = [&](const IPAddress& from, uint16_t port, bool qu) {
    Message query;
    query.questions.push_back(Question{instance, RecordType::SRV, kClassIN, qu});
    link->inject(encode(query), PacketSource{Endpoint{from, port}, 1, Family::v4});
  };
  const auto repliesTo = [&](const IPAddress& to) {
    return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.message.isResponse() && s.to && s.to->address == to;
    });
  };
  const struct {
    const char* what;
    uint16_t port;
    bool qu;
  } cases[] = {
      {"legacy", 40000, false},
      {"QU", kMulticastDNSPort, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    // A hundred questions 10 ms apart fill exactly one second. The count must equal the limit, so
    // both answering too many and answering too few fail.
    for (int i = 0; i < 100; ++i) {  // 100 a second, as from a forged source
      ask(flooded, c.port, c.qu);
      queue->advance(0.01);
    }
    EXPECT_EQ(repliesTo(flooded), UnicastLimit::kPerSecond);
    // Another asker is not held back by the first, and the next second is answered again.
    ask(other, c.port, c.qu);
    ask(flooded, c.port, c.qu);
    queue->advance(0.5);
    EXPECT_EQ(repliesTo(other), 1);
    // The log was not cleared after the flood, so this total is the first second's replies plus
    // the one for the new question.
    EXPECT_EQ(repliesTo(flooded), UnicastLimit::kPerSecond + 1);
    // Lets the second just used run out, so the QU case starts with a full allowance even though
    // it asks from the same address.
    queue->advance(1.0);
  }
  // Multicast questions are not limited here: each one over a second apart is answered.
  sent.clear();
  // The spacing of 1.1 s stays clear of the limit on multicasting one record again within a
  // second, so ten questions must give exactly ten answers.
  for (int i = 0; i < 10; ++i) {
    ask(flooded, kMulticastDNSPort, false);
    queue->advance(1.1);
  }
  const auto multicast = std::count_if(
      sent.begin(), sent.end(), [](const Sent& s) { return s.message.isResponse() && !s.to; });
  EXPECT_EQ(multicast, 10);
}

TEST_F(EngineTest, ResponsesFromAnotherPortAreIgnored) {
  auto device = engine("device");
  // The device browses the very type the response speaks of, so the record would be of interest to
  // it; the sender's port is what rules it out.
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
std::map<std::string, std::vector<double>> multicastTimes(const PacketLog& sent,
                                                          const IPAddress& device) {
  // The key joins name, type and data, so two records that differ only in data are timed apart.
  // Times are added in log order, which lets the caller subtract neighbours.
  std::map<std::string, std::vector<double>> times;
  for (const auto& s : sent) {
    if (!s.message.isResponse() || s.to || s.from.family != Family::v4 ||
        s.from.endpoint.address != device) {
      continue;
    }
    // Additional records count too, since they reach the whole link just as answers do. A record
    // listed in both sections of one packet would show a gap of 0 and fail the caller's check.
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
    // In seconds. RFC 6762 allows one multicast of a record per second, but 250 ms when defending
    // a name, because a prober sends its probes that close together and must hear the objection in
    // time.
    double minimumGap;
    // Fifty queries 0.1 s apart last five seconds. With a gap of 1.0 about five sends fit, so 4
    // are demanded; with 0.250 about twenty fit, so 15 are.
    size_t minimumSends;  // over the five seconds of queries
  } cases[] = {
      {"browsing the type", {{kType, RecordType::PTR}}, false, 1.0, 4},
      {"resolving the room",
       {{instance, RecordType::SRV}, {instance, RecordType::TXT}},
       false,
       1.0,
       4},
      {"probing for the room's name",
       {{instance, RecordType::ANY, kClassIN, true}},
       true,
       0.250,
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own link, log and device, so the sends of an earlier case cannot count
    // towards this one's gaps.
    auto run = SimulatedLink::create(3);
    PacketLog seen(*run, *queue);
    Engine::Options options;
    options.hostLabel = "device";
    SimulatedTransport* transport = nullptr;
    auto device = run->makeEngine(options, &transport);
    std::vector<std::string> labels;
    auto publication = publish(*device, room("Room"), labels);
    queue->advance(5);
    // Drops the device's own probes and announcements, so the gaps are measured only between
    // responses sent once the queries begin.
    seen.clear();
    // Fifty phones ask in turn, 100 ms apart, none with a known answer.
    Message query;
    query.questions = c.questions;
    // What makes a query a probe is the proposed record in its authority section. This one names
    // another host and port, so it is a rival claim to the room's name and not a copy of the
    // room's own record.
    if (c.probe) {
      query.authorities.push_back(
          ResourceRecord::service(instance, SRVData{0, 0, 80, name("other.local.")}, 120));
    }
    for (int i = 0; i < 50; ++i) {
      // The last byte runs from 1 to 50, so each query comes from a different host and a limit
      // kept per asker could not explain the gaps.
      const IPAddress phone{Family::v4, {198, 18, 9, static_cast<uint8_t>(i + 1)}};
      run->inject(encode(query), PacketSource{Endpoint{phone, kMulticastDNSPort}, 1, Family::v4});
      queue->advance(0.1);
    }
    // Gives answers that were held back by the limit time to go out before the log is read.
    queue->advance(2);
    const auto times = multicastTimes(seen, transport->interface().addresses[0]);
    ASSERT_FALSE(times.empty());
    size_t mostSends = 0;
    for (const auto& [record, at] : times) {
      SCOPED_TRACE(record);
      // A record sent only once has no gap to check and passes here. The count of the most
      // frequent record below is what catches a device that falls silent.
      for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], c.minimumGap - 1e-6);
      }
      mostSends = std::max(mostSends, at.size());
    }
    // It keeps answering all the same.
    EXPECT_GE(mostSends, c.minimumSends);
    // The single label shows that the room kept its name: the rival probes did not make the device
    // rename it.
    EXPECT_EQ(labels, std::vector<std::string>{"Room"});
  }
}

TEST_F(EngineTest, NamesWeOwnGetNegativeAnswersForTypesTheyLack) {
  // An IPv4-only device.
  const IPAddress address = *IPAddress::parse("198.18.0.77");
  // Built by hand and not through engine(), because the host must have this one IPv4 address and
  // no IPv6 address for the AAAA question to have no record behind it.
  auto transport = link->makeTransport({address});
  Engine::Options options;
  options.hostLabel = "device";
  auto device = Engine::create(std::move(transport), options);
  std::vector<std::string> labels;
  auto publication = publish(*device, room("Room"), labels);
  queue->advance(5);
  const DomainName host = name("device.local.");
  using Types = std::vector<uint16_t>;
  // The question's name as text, made into a DomainName in the loop: GCC 12 at -O3 takes
  // the cleanup of a partly built array of names for a read of uninitialised strings.
  const struct {
    const char* what;
    const char* name;  // the question's
    uint16_t type;
    std::optional<uint16_t> answerType;  // nothing: no response at all
    // An NSEC record lists the types a name does have, and so denies the others: {A} for the host
    // says that there is no AAAA. The lists are compared in order, so they are written by
    // ascending type number, TXT (16) before SRV (33).
    Types deniedBesides;                 // the types an NSEC answer lists
    Types additionalNSEC;                // the types an NSEC additional record lists
  } cases[] = {
      {"AAAA of an IPv4-only host",
       "device.local.",
       RecordType::AAAA,
       RecordType::NSEC,
       {RecordType::A},
       {}},
      {"A of a service instance",
       "Room._mox-karaoke._tcp.local.",
       RecordType::A,
       RecordType::NSEC,
       {RecordType::TXT, RecordType::SRV},
       {}},
      {"SRV of the instance",
       "Room._mox-karaoke._tcp.local.",
       RecordType::SRV,
       RecordType::SRV,
       {},
       {RecordType::A}},
      {"A of the host, which also says there is no AAAA",
       "device.local.",
       RecordType::A,
       RecordType::A,
       {},
       {RecordType::A}},
      {"every type of the host",
       "device.local.",
       RecordType::ANY,
       RecordType::A,
       {},
       {RecordType::A}},
      {"a name we do not own", "other.local.", RecordType::AAAA, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    queue->advance(2);  // past the one-second limit on repeating a record
    sent.clear();
    const Question question{name(c.name), c.type};
    Message query;
    query.questions.push_back(question);
    link->inject(encode(query), foreignHost());
    queue->advance(1);
    // Matching the sender's address keeps responses from any other host on the link out of the
    // check.
    const auto reply = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.message.isResponse() && s.from.endpoint.address == address;
    });
    // A name that belongs to someone else must be met with silence, not with a denial, since only
    // its owner can say which types it has.
    if (!c.answerType) {
      EXPECT_EQ(reply, sent.end());
      continue;
    }
    ASSERT_NE(reply, sent.end());
    const auto& answers = reply->message.answers;
    ASSERT_FALSE(answers.empty());
    // Every answer must fit the question's name and the one expected type. For ANY on the host
    // this means that just A records appear as answers.
    for (const auto& r : answers) {
      EXPECT_EQ(r.type, *c.answerType);
      EXPECT_TRUE(r.name == question.name);
    }
    if (*c.answerType == RecordType::NSEC) {
      ASSERT_EQ(answers.size(), 1u);
      Types types = answers[0].nsecTypes();
      EXPECT_EQ(types, c.deniedBesides);
      EXPECT_TRUE(answers[0].cacheFlush);
      EXPECT_EQ(answers[0].ttl, OwnedRecords::kHostTTL);
    }
    // Stays empty when the reply has no NSEC among its additional records, so an empty list in the
    // table means none was sent.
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
  // RFC 6762 lets a known answer suppress a record only if its TTL is at least half the true one.
  // Against the usual 4500 s for a PTR, 4400 is well above the 2250 needed.
  const auto ours = ResourceRecord::pointer(kType, instance, 4400);
  const auto theirs =
      ResourceRecord::pointer(kType, name("Elsewhere._mox-karaoke._tcp.local."), 4400);
  const struct {
    const char* what;
    // The list counts only for the host that asked. When another host lists our record, the asker
    // has still not said that it holds it, so the answer is due.
    IPAddress followUpFrom;
    ResourceRecord followUpLists;
    // The second asker never lists our record, so it is still owed the answer even after the first
    // one has withdrawn its need.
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
    // The truncated flag tells responders that more known answers follow, so the device must hold
    // its answer back. This first packet lists only the other room, so it does not suppress ours
    // by itself.
    first.flags = Flags::truncated;
    first.questions.push_back(Question{kType, RecordType::PTR});
    first.answers.push_back(theirs);
    link->inject(encode(first), PacketSource{Endpoint{asker, kMulticastDNSPort}, 1, Family::v4});
    if (c.otherAlsoAsks) {
      link->inject(encode(first), PacketSource{Endpoint{other, kMulticastDNSPort}, 1, Family::v4});
    }
    // RFC 6762 has a responder wait 400 to 500 ms after a truncated query, so a follow-up after 50
    // ms arrives while the answer is still pending.
    queue->advance(0.05);
    // Carries known answers but no question, as the later packets of a split query do. Its
    // truncated flag is clear, which marks it as the last.
    Message rest;
    rest.answers.push_back(c.followUpLists);
    link->inject(encode(rest),
                 PacketSource{Endpoint{c.followUpFrom, kMulticastDNSPort}, 1, Family::v4});
    queue->advance(1);
    // Looks for our own PTR in particular, so a response about something else does not count as an
    // answer.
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
  // The TTL of 4500 s is far longer than the time the test covers, so none of these rooms expires
  // and all of them stay in the known-answer list.
  for (int i = 0; i < 100; ++i) {
    rooms.answers.push_back(
        ResourceRecord::pointer(kType, *kType.prepending("Quiet " + std::to_string(i)), 4500));
  }
  link->inject(encode(rooms), foreignHost());
  queue->advance(1);
  auto peer = engine("peer");
  std::vector<std::string> labels;
  auto publication = publish(*peer, room("Room"), labels);
  queue->advance(5);
  // One hundred quiet rooms and the real one make 101, which proves that the browser holds
  // everything before the log is cleared. From here on, any PTR answer would tell it nothing new.
  ASSERT_EQ(found, 101u);
  sent.clear();
  queue->advance(60);
  const auto isTruncatedQuery = [](const Sent& s) {
    return !s.message.isResponse() && s.message.isTruncated();
  };
  // Makes sure the case really arose: if the known answers had fitted into one packet, the silence
  // checked below would say nothing about lists that are split.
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
      {"unicast, unasked, TTL 64", true, false, 64, false},
      {"unicast answer to our probe", true, true, 255, true},
      // What python-zeroconf sends when it defends a name it multicast recently.
      {"unicast answer to our probe, TTL 64", true, true, 64, true},
      {"unicast answer to our probe, TTL 1", true, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh link and device for each case start with an empty cache and a drop count of zero,
    // which the exact count at the end depends on.
    auto run = SimulatedLink::create(13);
    PacketLog seen(*run, *queue);
    // True once a query whose first question is the host name has been seen, which is how the
    // device's own probe shows in the log.
    const auto probed = [&] {
      return seen.any([&](const Sent& s) {
        return !s.message.isResponse() && !s.message.questions.empty() &&
               s.message.questions[0].name == host;
      });
    };
    Engine::Options options;
    options.hostLabel = "device";
    auto device = run->makeEngine(options);
    ASSERT_TRUE(device->start());
    if (c.duringProbe) {
      // Stops as soon as the probe is out, while its question is still open. Running on for a
      // fixed time could let probing finish and turn the response into an unasked one.
      ASSERT_TRUE(mox::test::runUntil(*queue, probed));
    } else {
      queue->advance(5);  // probed and announced long ago
    }
    Message response;
    response.flags = Flags::response | Flags::authoritative;
    // Differs from the address the unicast packet is sent to, so an entry with this value in the
    // cache can only have come from the injected response.
    const auto claimed = *IPAddress::parse("198.18.77.77");
    response.answers.push_back(ResourceRecord::address(host, claimed, 120));
    PacketSource from = foreignHost();
    from.hopLimit = c.hopLimit;
    if (c.unicast) {
      run->injectUnicast(encode(response), from, *IPAddress::parse("198.18.0.1"));
    } else {
      run->inject(encode(response), from);
    }
    queue->runUntilIdle();
    // The cache may hold other A records for the host, so the claimed address is searched for
    // among them; a mere hit on the name would prove nothing.
    const auto held = device->cache().lookup(host, RecordType::A, DispatchTime::now());
    const bool believed = std::any_of(held.begin(), held.end(), [&](const auto* entry) {
      return entry->record.addressValue() == claimed;
    });
    EXPECT_EQ(believed, c.believed);
    // A refused response must be counted as dropped exactly once, and a believed one not at all,
    // so the statistics agree with the cache.
    EXPECT_EQ(device->statistics().packetsDropped, c.believed ? 0u : 1u);
  }
}

}  // namespace
}  // namespace mox::mdns
