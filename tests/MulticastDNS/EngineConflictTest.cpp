// Names taken on the link: renames, tie-breaks, late conflicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Platform/MulticastDNS/Names.h"
#include "tests/MulticastDNS/EngineTestFixture.h"
#include "tests/MulticastDNS/Support/RunUntil.h"

namespace mox::mdns {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

// The name on the left is the one found taken, and the expected one is what the engine should try
// next. It must fit a DNS label, which holds at most 63 bytes, so a long name loses bytes at its
// end to make room for the number.
TEST_F(EngineTest, ServiceLabelsCountUpWithinSixtyThreeBytes) {
  const std::string long62(62, 'x');
  // The four bytes of " (2)" leave 59 for the name. Cutting there would split é, whose second byte
  // is at index 59, so the cut moves back to 58 and the result is 62 bytes long, not 63.
  const std::string accented = std::string(58, 'a') + "é" + "b";  // 61 bytes, é at 58-59
  // A number in parentheses counts as a suffix only from 2 up: "Room (1)" and "Room (x)" are
  // treated as plain names and get their own " (2)", while "Room (9)" grows by a digit.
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
  // Host labels count with a hyphen. The "-abc" tail is no number, so the first rename appends
  // "-2", and only then is there a number to raise.
  EXPECT_EQ(names::nextHostLabel("Mox-abc"), "Mox-abc-2");
  EXPECT_EQ(names::nextHostLabel("Mox-abc-2"), "Mox-abc-3");
}

// The publishers start one after another, with enough virtual time between them for the earlier
// ones to finish probing and defend their names. The third finds both "Room" and "Room (2)" held
// and has to move twice. Each vector holds one entry because a name given up during probing is
// never reported.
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
    // A fresh link for each seed keeps the names of the last round out of this one. It has no
    // queue of its own to advance: the fixture's queue drives it.
    auto run = SimulatedLink::create(seed);
    auto x = run->makeEngine();
    auto y = run->makeEngine();
    std::vector<std::string> a, b;
    auto pa = publish(*x, room("Room", "\x03u=a"), a);
    auto pb = publish(*y, room("Room", "\x03u=b"), b);
    queue->advance(8);
    // One report each means that the loser never claimed "Room" before it moved. It also has to
    // hold before the elements are read below.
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
  // Our own TXT is "u=m", which sorts between the two foreign values, so the same setup is won
  // against "u=a" and lost against "u=z".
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
    PacketLog seen(*run, *queue);
    Engine::Options options;
    options.hostLabel = "device";
    auto device = run->makeEngine(options);
    std::vector<std::string> labels;
    const double start = queue->elapsed();
    auto publication = publish(*device, room("Room", "\x03u=m"), labels);
    // Wait for our first probe, then probe back at once.
    ASSERT_TRUE(mox::test::runUntil(*queue, [&] {
      return seen.any([&](const Sent& s) { return isProbeFor(s.message, instance); });
    }));
    Message probe;
    probe.questions.push_back(Question{instance, RecordType::ANY, kClassIN, true});
    // The proposed record goes in the authority section. That is what makes this a probe to
    // compare with ours, and not a plain question.
    probe.authorities.push_back(ResourceRecord::text(instance, c.theirTXT, 4500));
    run->inject(encode(probe), foreignHost());
    queue->advance(1.5);
    // Probing takes at most a second: up to 0.25 s before the first probe, then three steps of
    // 0.25 s. An announcement inside that second means that the engine did not step back, since a
    // lost tie-break alone costs a further second.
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
  // Starting the engine is enough to claim its host name, with no service published. The three
  // seconds let the first engine settle on "same.local." before the second one probes for it.
  ASSERT_TRUE(first->start());
  queue->advance(3);
  ASSERT_TRUE(second->start());
  queue->advance(5);
  EXPECT_EQ(first->hostName(), name("same.local."));
  EXPECT_EQ(second->hostName(), name("same-2.local."));
}

TEST_F(EngineTest, EnginesWithoutAHostLabelPickDistinctOnes) {
  // Neither engine is started and the queue never advances, so the labels must already differ when
  // the engines are made, not after a conflict on the link.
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
  // Port 80 on another host differs from our SRV data, port 443 on our own host. Identical data
  // would be no conflict.
  claim.answers.push_back(
      ResourceRecord::service(instance, SRVData{0, 0, 80, name("other.local.")}, 120));
  const auto from = foreignHost();
  link->inject(encode(claim), from);
  queue->runUntilIdle();
  // It repeats its claim when we probe again.
  for (int i = 0; i < 4; ++i) {
    // Four claims 0.25 s apart cover the second round of probing, so the engine finds the name
    // defended and gives it up. With the first claim alone it could probe unopposed and keep
    // "Room".
    queue->advance(0.25);
    link->inject(encode(claim), from);
  }
  queue->advance(5);
  // The label callback runs again for a rename after publication, so both names are in the list,
  // in order.
  EXPECT_EQ(labels, (std::vector<std::string>{"Room", "Room (2)"}));
}

}  // namespace
}  // namespace mox::mdns
