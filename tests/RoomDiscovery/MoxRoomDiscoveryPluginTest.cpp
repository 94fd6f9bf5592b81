// The room discovery plug-in against real multicast DNS engines on a simulated link, in
// virtual time: "the device" runs the plug-in on the shared engine, "peers" publish and
// browse on engines of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <set>
#include <thread>

#include "App/MoxRoomDiscovery/MoxRoomDiscoveryPlugin.h"
#include "Platform/Dispatch/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/SimulatedLink.h"
#include "tests/RoomDiscovery/CallLog.h"
#include "tests/RoomDiscovery/PeerBrowser.h"

namespace mox {

// Reaches the running scan's objects, to play late or impossible callbacks by hand.
struct MoxRoomDiscoveryPluginTestAccess {
  // Returns a shared pointer, so a test can hold the browser beyond the end of its scan.
  static std::shared_ptr<NetServiceBrowser> browser(MoxRoomDiscoveryPlugin& plugin) {
    return plugin.browser;
  }
  // A copy of the list, which stays intact when the plug-in later changes its own.
  static std::vector<std::shared_ptr<NetService>> services(MoxRoomDiscoveryPlugin& plugin) {
    return plugin.services;
  }
};

namespace {

using Access = MoxRoomDiscoveryPluginTestAccess;
using test::CallLog;
using test::PeerBrowser;
using test::roomsOf;
using Rooms = std::vector<std::pair<std::string, std::string>>;

// Set by the build; expected addresses are put together from it, so the tests do not depend on one
// particular host.
const std::string kHost = MOX_TEST_QUEUE_HOST;
const std::string kType = "_mox-karaoke._tcp.";

std::string room(const std::string& slug) {
  return "https://" + kHost + "/" + slug;
}

Data bytes(std::string_view text) {
  return Data(text.begin(), text.end());
}

// A room address of exactly `length` bytes: letters of the slug, and then of the host,
// written percent-encoded until the length is reached; a trailing slash fixes an odd
// remainder. The rule decodes both, so every such address is valid.
std::string roomAddressOfLength(size_t length) {
  // With a host of 20 letters the plain address has 8 + 20 + 1 + 48 = 77 bytes. For 200 bytes 123
  // are missing: one becomes the trailing slash and 122 come from encoding 61 letters, 48 in the
  // slug and 13 in the host.
  std::string slug(48, 'a');
  size_t plain = 8 + kHost.size() + 1 + slug.size();
  EXPECT_LE(plain, length);
  size_t extra = length - plain;
  const bool trailingSlash = extra % 2 == 1;
  extra -= trailingSlash ? 1 : 0;
  // Both calls draw on the same `extra`, so the host only takes what the slug could not use up.
  auto encode = [&](std::string& text) {
    std::string out;
    for (char c : text) {
      // Encoding turns one byte into three, "a" into "%61", and so uses up two. Dots, digits and
      // hyphens stay as they are.
      if (extra >= 2 && c >= 'a' && c <= 'z') {
        static const char* hex = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
        extra -= 2;
      } else {
        out += c;
      }
    }
    text = out;
  };
  encode(slug);
  std::string host = kHost;
  encode(host);
  EXPECT_EQ(extra, 0U) << "the test host is too short for a " << length << "-byte address";
  std::string address = "https://" + host + "/" + slug + (trailingSlash ? "/" : "");
  EXPECT_EQ(address.size(), length);
  return address;
}

// The id and name the shell passes do not change what the plug-in reports, and its bridge may be
// gone already. The order of the methods is checked as well.
TEST(RoomDiscoveryPluginIdentity, NamesAndMethodTable) {
  // Both creations: the app's own, and the shell's from a bridge and its names.
  const std::shared_ptr<MoxRoomDiscoveryPlugin> plugins[] = {
      std::make_shared<MoxRoomDiscoveryPlugin>(),
      std::make_shared<MoxRoomDiscoveryPlugin>(std::weak_ptr<PluginBridge>{}, "shell-id",
                                               "shell-name")};
  for (const auto& plugin : plugins) {
    EXPECT_EQ(plugin->identifier(), "MoxRoomDiscoveryPlugin");
    EXPECT_EQ(plugin->jsName(), "MoxRoomDiscovery");
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& method : plugin->pluginMethods()) {
      table.emplace_back(method.name, method.returnType);
    }
    EXPECT_EQ(table, (std::vector<std::pair<std::string, std::string>>{
                         {"discover", "promise"}, {"advertise", "promise"}, {"stop", "promise"}}));
  }
}

// Joins two engines by one simulated link and runs both on the manual queue, so nothing happens
// until a test advances time. Calls go to the plug-in by name and their answers are read from the
// log by call id.
class RoomDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = ManualMainQueue::install();
    device = link->makeEngine({}, &deviceTransport);
    peer = link->makeEngine();
    // Done before the plug-in is created, so that it works on this test's link. The previous
    // engine is kept to be put back in TearDown.
    previousShared = mdns::Engine::setShared(device);
    plugin = std::make_shared<MoxRoomDiscoveryPlugin>();
  }

  // The order matters: the plug-in and the peers' services go first, then ten seconds let
  // withdrawals and a pending 8-second scan finish while the test's engine is still the shared
  // one. Duplicates are counted last, so a late second answer is noticed too.
  void TearDown() override {
    plugin.reset();
    for (auto& service : published) {
      service->stop();
    }
    published.clear();
    queue->advance(10.0);
    mdns::Engine::setShared(previousShared);
    EXPECT_EQ(log->duplicateCount(), 0U);
  }

  // Returns the id of the call, not its result; the answer arrives in the log, for most calls only
  // once the queue has run.
  std::string call(const std::string& method, boost::json::object options = {}) {
    return test::invoke(*plugin, log, method, std::move(options));
  }

  // Empty as long as the call has not been answered.
  std::optional<CallAnswer> answer(const std::string& id) const { return log->answerTo(id); }

  // Publishes a room service from a peer with the given TXT record data.
  std::shared_ptr<NetService> publishRaw(const std::string& name, std::optional<Data> txt) {
    auto service = std::make_shared<NetService>("local.", String(kType), String(name), 443, peer);
    service->setTXTRecord(txt);
    service->publish();
    // Kept so that the service stays published when the caller ignores the result, and so that
    // TearDown can stop it.
    published.push_back(service);
    return service;
  }
  // The ordinary case, a record with the one key "url"; publishRaw takes records that are
  // malformed or have other keys.
  std::shared_ptr<NetService> publish(const std::string& name, const std::string& url) {
    return publishRaw(name, NetService::dataFromTXTRecord({{"url", bytes(url)}}));
  }

  // Lets peers' probing and announcing finish before a scan starts.
  void settle() { queue->advance(3.0); }

  // Starts a scan, lets its 8 seconds run out, and gives its rooms.
  Rooms scan() {
    const auto id = call("discover");
    queue->advance(8.0);
    const auto result = answer(id);
    // Recorded with ADD_FAILURE because a gtest ASSERT cannot be used in a function that returns a
    // value.
    if (!result) {
      ADD_FAILURE() << "discover not answered after 8 s";
      return {};
    }
    return roomsOf(*result);
  }

  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<mdns::SimulatedLink> link = mdns::SimulatedLink::create();
  // Not owned; filled in by makeEngine, so that a test can make the device's transport fail.
  mdns::SimulatedTransport* deviceTransport = nullptr;
  std::shared_ptr<mdns::Engine> device;
  std::shared_ptr<mdns::Engine> peer;
  std::shared_ptr<mdns::Engine> previousShared;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<MoxRoomDiscoveryPlugin> plugin;
  std::vector<std::shared_ptr<NetService>> published;
};

// discover

TEST_F(RoomDiscoveryTest, EmptyLinkAnswersWithNoRoomsAtExactlyEightSeconds) {
  const auto id = call("discover");
  // A millisecond short of the end there must be no answer yet, which shows that an empty link
  // does not end the scan early.
  queue->advance(7.999);
  EXPECT_FALSE(answer(id));
  queue->advance(0.001);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)), Rooms{});
}

TEST_F(RoomDiscoveryTest, OnlyTXTRecordsWithAValidURLGiveRooms) {
  const std::string longest = roomAddressOfLength(200);
  const std::string tooLong = roomAddressOfLength(201);
  struct Row {
    const char* name;
    std::optional<Data> txt;
    bool room;
  };
  // TXT data is a series of strings, each after a length byte. {3, 'u', 'r', 'l'} is therefore a
  // key with no "=", and {0} a single empty string; "\xC3" begins a two-byte character that never
  // ends.
  const Row rows[] = {
      {"Plain", NetService::dataFromTXTRecord({{"url", bytes(room("plain"))}}), true},
      {"Other keys too",
       NetService::dataFromTXTRecord(
           {{"a", bytes("1")}, {"url", bytes(room("others"))}, {"zz", bytes("")}}),
       true},
      {"Exactly 200 bytes", NetService::dataFromTXTRecord({{"url", bytes(longest)}}), true},
      // Valid by the rule once the trailing slash is removed, but one byte over.
      {"201 bytes", NetService::dataFromTXTRecord({{"url", bytes(tooLong)}}), false},
      {"Not UTF-8",
       NetService::dataFromTXTRecord({{"url", bytes("https://" + kHost + "/caf\xC3")}}), false},
      {"Overlong UTF-8",
       NetService::dataFromTXTRecord({{"url", bytes("https://" + kHost + "/ab\xC0\xE1")}}), false},
      {"Other host", NetService::dataFromTXTRecord({{"url", bytes("https://evil.example/room")}}),
       false},
      {"Port", NetService::dataFromTXTRecord({{"url", bytes("https://" + kHost + ":443/port")}}),
       false},
      {"Empty value", NetService::dataFromTXTRecord({{"url", Data{}}}), false},
      {"Key without value", Data{3, 'u', 'r', 'l'}, false},
      {"No url key", NetService::dataFromTXTRecord({{"link", bytes(room("nokey"))}}), false},
      {"Empty TXT", Data{0}, false},
  };
  Rooms expected;
  for (const auto& row : rows) {
    ASSERT_TRUE(row.txt) << row.name;
    publishRaw(row.name, row.txt);
    if (row.room) {
      // The expected address is read back from the published record, so the comparison covers its
      // exact bytes.
      const auto map = NetService::dictionaryFromTXTRecord(*row.txt);
      const Data& url = *map.at("url");
      expected.emplace_back(std::string(url.begin(), url.end()), row.name);
    }
  }
  settle();
  Rooms rooms = scan();
  // All services are published together and may resolve in any order, so both lists are sorted.
  std::sort(rooms.begin(), rooms.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rooms, expected);
}

TEST_F(RoomDiscoveryTest, SameAddressTwiceGivesOneRoomNamedAfterTheFirstResolved) {
  publish("First", room("shared"));
  settle();
  const auto id = call("discover");
  queue->advance(3.0);
  // Found and resolved well after the first; same address, byte for byte.
  publish("Second", room("shared"));
  // An address that differs only in its bytes is another room.
  publish("Encoded", "https://" + kHost + "/%73hared");
  // Completes the 8 seconds, and gives the two late services time to probe, announce and resolve.
  // "%73" decodes to "s", so only a comparison of the undecoded bytes keeps the two addresses
  // apart.
  queue->advance(5.0);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)),
            (Rooms{{room("shared"), "First"}, {"https://" + kHost + "/%73hared", "Encoded"}}));
}

TEST_F(RoomDiscoveryTest, RoomsComeInTheOrderResolvedNotSorted) {
  publish("Zulu", room("zulu"));
  settle();
  const auto id = call("discover");
  // The services appear at 0, 2 and 4.5 s, and 2 + 2.5 + 3.5 makes up the 8 s of the scan. Their
  // names run backwards through the alphabet, so a sorted answer would fail.
  queue->advance(2.0);
  publish("Mike", room("mike"));
  queue->advance(2.5);
  publish("Alpha", room("alpha"));
  queue->advance(3.5);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)),
            (Rooms{{room("zulu"), "Zulu"}, {room("mike"), "Mike"}, {room("alpha"), "Alpha"}}));
}

TEST_F(RoomDiscoveryTest, OnlyTheFirstTwentyServicesFoundAreResolved) {
  for (int i = 0; i < 25; ++i) {
    publish("Room " + std::to_string(i), room("room-" + std::to_string(i)));
  }
  settle();
  const auto id = call("discover");
  // One second before the end the plug-in still holds the scan's services.
  queue->advance(7.0);
  std::set<std::string> tracked;
  for (const auto& service : Access::services(*plugin)) {
    tracked.insert(service->name().utf8());
  }
  EXPECT_EQ(tracked.size(), 20U);
  queue->advance(1.0);
  ASSERT_TRUE(answer(id));
  std::set<std::string> named;
  for (const auto& [url, name] : roomsOf(*answer(id))) {
    named.insert(name);
  }
  // Which twenty of the 25 are found first is up to the link, so the answer is compared with those
  // actually tracked and not with fixed names.
  EXPECT_EQ(named, tracked);
}

TEST_F(RoomDiscoveryTest, SecondDiscoverIsRejectedAndTheFirstStillAnswersAtEightSeconds) {
  publish("Room", room("room"));
  settle();
  const auto first = call("discover");
  queue->advance(4.0);
  const auto second = call("discover");
  // Runs what is queued without moving time on: the refusal does not wait for the running scan.
  queue->runUntilIdle();
  ASSERT_TRUE(answer(second));
  EXPECT_FALSE(answer(second)->resolved);
  EXPECT_EQ(answer(second)->message, "Discovery is already running.");
  EXPECT_FALSE(answer(second)->data);
  EXPECT_FALSE(answer(first));
  // 4 + 4 = 8 s after the first call. The refused call neither restarted nor shortened the first
  // scan.
  queue->advance(4.0);
  ASSERT_TRUE(answer(first));
  EXPECT_EQ(roomsOf(*answer(first)), (Rooms{{room("room"), "Room"}}));
}

TEST_F(RoomDiscoveryTest, EachScanStartsEmpty) {
  auto gone = publish("Gone", room("gone"));
  settle();
  EXPECT_EQ(scan(), (Rooms{{room("gone"), "Gone"}}));
  gone->stop();
  publish("Later", room("later"));
  // Three seconds also outlast the one second for which a withdrawn record is still held, so
  // "Gone" cannot come out of the engine's cache.
  settle();
  EXPECT_EQ(scan(), (Rooms{{room("later"), "Later"}}));
}

TEST_F(RoomDiscoveryTest, CallbacksFromAnEarlierScanAddNothing) {
  auto old = publish("Old", room("old"));
  settle();
  const auto first = call("discover");
  queue->advance(4.0);
  // Taken in the middle of the scan, while the plug-in has them. Holding them here keeps the
  // objects alive for the late callbacks further down.
  const auto oldBrowser = Access::browser(*plugin);
  const auto oldServices = Access::services(*plugin);
  ASSERT_TRUE(oldBrowser);
  ASSERT_EQ(oldServices.size(), 1U);
  queue->advance(4.0);
  ASSERT_TRUE(answer(first));
  // Withdrawn so that the second scan cannot find it by itself: a room in its answer could only
  // come from the late callbacks.
  old->stop();
  settle();

  const auto second = call("discover");
  queue->advance(1.0);
  // A resolution, and a find, reported late by objects of the scan that has ended.
  plugin->netServiceDidResolveAddress(*oldServices[0]);
  plugin->netServiceBrowserDidFind(*oldBrowser, oldServices[0], false);
  plugin->netServiceDidResolveAddress(*oldServices[0]);
  // A failure of the old browser must not end the scan that is now running, which the next line
  // checks.
  plugin->netServiceBrowserDidNotSearch(*oldBrowser, NetServiceError{});
  EXPECT_FALSE(answer(second));
  queue->advance(7.0);
  ASSERT_TRUE(answer(second));
  EXPECT_EQ(roomsOf(*answer(second)), Rooms{});
}

TEST_F(RoomDiscoveryTest, ABrowserThatCannotSearchEndsTheScanAtOnce) {
  // No socket on any interface: nothing can be searched.
  deviceTransport->setFailsToStart(true);
  const auto id = call("discover");
  queue->runUntilIdle();
  queue->advance(0.001);
  ASSERT_TRUE(answer(id));
  // The scan ends as a success without rooms, not as a rejection.
  EXPECT_EQ(roomsOf(*answer(id)), Rooms{});
  // The scan is over: the next discover starts one rather than being refused.
  const auto next = call("discover");
  queue->advance(0.001);
  ASSERT_TRUE(answer(next));
  EXPECT_TRUE(answer(next)->resolved);
}

TEST_F(RoomDiscoveryTest, StopDuringAScanLeavesItRunning) {
  publish("Room", room("room"));
  settle();
  const auto scanId = call("discover");
  queue->advance(1.0);
  // Stop acts on the advertised room only. It is answered at once and with no data, while the scan
  // still reports at 1 + 7 = 8 s.
  const auto stopId = call("stop");
  queue->runUntilIdle();
  ASSERT_TRUE(answer(stopId));
  EXPECT_TRUE(answer(stopId)->resolved);
  EXPECT_FALSE(answer(stopId)->data);
  EXPECT_FALSE(answer(scanId));
  queue->advance(7.0);
  ASSERT_TRUE(answer(scanId));
  EXPECT_EQ(roomsOf(*answer(scanId)), (Rooms{{room("room"), "Room"}}));
}

TEST_F(RoomDiscoveryTest, FindsTheRoomItAdvertisesItself) {
  publish("Peer Room", room("peer"));
  // The room goes out through the same engine that searches, so the engine must also report its
  // own services.
  call("advertise", {{"url", room("mine")}, {"name", "My Room"}});
  settle();
  Rooms rooms = scan();
  std::sort(rooms.begin(), rooms.end());
  EXPECT_EQ(rooms, (Rooms{{room("mine"), "My Room"}, {room("peer"), "Peer Room"}}));
}

TEST_F(RoomDiscoveryTest, ThePendingScanKeepsAReleasedPluginAlive) {
  publish("Room", room("room"));
  settle();
  const auto id = call("discover");
  std::weak_ptr<MoxRoomDiscoveryPlugin> watch = plugin;
  // Drops the test's own reference; from here on only the pending scan keeps the plug-in alive.
  plugin.reset();
  queue->advance(4.0);
  EXPECT_FALSE(watch.expired());
  queue->advance(4.0);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)), (Rooms{{room("room"), "Room"}}));
  // Once it has answered, the scan must let go of the plug-in, or it would never be destroyed.
  EXPECT_TRUE(watch.expired());
}

// delegate calls no link can produce

TEST_F(RoomDiscoveryTest, ARoomNameIsCutToItsFirstHundredCharacters) {
  // DNS labels stop at 63 bytes, so only a hand-made service can carry such a name.
  // "e" + combining acute is one character of three bytes; the cut must not split it.
  std::string hundred;
  // Each pass adds two characters, the accented e and the x, in four bytes: 100 characters in 200
  // bytes after fifty passes. A cut that counted bytes or code points would end too early.
  for (int i = 0; i < 50; ++i) {
    hundred += "e\u0301x";
  }
  const auto id = call("discover");
  // Lets the scan start, since its browser is needed below.
  queue->runUntilIdle();
  const auto browser = Access::browser(*plugin);
  ASSERT_TRUE(browser);
  const std::pair<std::string, std::string> rows[] = {
      {hundred + "\U0001F3A4", "long"},  // 101 characters
      {hundred, "exact"},                // 100 characters
  };
  for (const auto& [name, slug] : rows) {
    auto service = std::make_shared<NetService>("local.", String(kType), String(name), device);
    service->setTXTRecord(NetService::dataFromTXTRecord({{"url", bytes(room(slug))}}));
    // The find has to come first and name the current browser: a resolution counts only for a
    // service that belongs to the running scan.
    plugin->netServiceBrowserDidFind(*browser, service, false);
    plugin->netServiceDidResolveAddress(*service);
    // A second report of the same resolution is still one room.
    plugin->netServiceDidResolveAddress(*service);
  }
  queue->advance(8.0);
  ASSERT_TRUE(answer(id));
  // Both names end up the same, yet there are two rooms, because rooms are told apart by address.
  EXPECT_EQ(roomsOf(*answer(id)), (Rooms{{room("long"), hundred}, {room("exact"), hundred}}));
}

// advertise and stop

class AdvertiseTest : public RoomDiscoveryTest {
 protected:
  void SetUp() override {
    // The base comes first because it creates the peer engine the watcher browses on.
    RoomDiscoveryTest::SetUp();
    watcher = PeerBrowser::start(peer);
  }
  void TearDown() override {
    // Ends the browsing before the base winds down the engines.
    watcher.reset();
    RoomDiscoveryTest::TearDown();
  }
  // The room services another device sees once things have settled.
  std::map<std::string, PeerBrowser::Seen> seen() {
    // Each call moves time on by three seconds, enough for a room to be announced or withdrawn, so
    // this is more than a plain getter.
    queue->advance(3.0);
    return watcher->present();
  }
  std::shared_ptr<PeerBrowser> watcher;
};

// The TXT record a room is published with: one string, "url=" and the address.
Data oneKeyTXT(const std::string& url) {
  // The length byte covers "url=" and the address: 4 + 200 = 204 for the longest one used here. It
  // can describe addresses of up to 251 bytes.
  Data txt{static_cast<uint8_t>(4 + url.size()), 'u', 'r', 'l', '='};
  txt.insert(txt.end(), url.begin(), url.end());
  return txt;
}

TEST_F(AdvertiseTest, PublishesTheLabelOnPort443WithTheAddressAsReceived) {
  struct Row {
    std::optional<std::string> name;
    std::string url;
    std::string label;
  };
  // A missing name or one of blanks only gives the default label, and a dot becomes a hyphen;
  // other characters pass unchanged.
  const Row rows[] = {
      {std::nullopt, room("room-1"), "Mox Karaoke"},
      {"Room 1.2", room("room-2"), "Room 1-2"},
      {"   ", room("room-3"), "Mox Karaoke"},
      // The rule looks past a trailing slash; the record keeps it.
      {"Slash", room("room-4") + "/", "Slash"},
      {"Ünïcode ☕", room("room-5"), "Ünïcode ☕"},
      // As long as discover reads.
      {"Longest", roomAddressOfLength(200), "Longest"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    boost::json::object options{{"url", row.url}};
    if (row.name) {
      options["name"] = *row.name;
    }
    const auto id = call("advertise", options);
    const auto present = seen();
    ASSERT_TRUE(answer(id));
    EXPECT_TRUE(answer(id)->resolved);
    EXPECT_FALSE(answer(id)->data);
    // The rows run on one plug-in without a stop between them, so a single service also shows that
    // each advertise replaced the one before.
    ASSERT_EQ(present.size(), 1U);
    ASSERT_EQ(present.count(row.label), 1U);
    EXPECT_EQ(present.at(row.label).port, 443);
    // Compares the whole record, so an added key or a dropped trailing slash would fail.
    EXPECT_EQ(present.at(row.label).txt, oneKeyTXT(row.url));
  }
}

TEST_F(AdvertiseTest, ASecondAdvertiseReplacesTheFirst) {
  const auto first = call("advertise", {{"url", room("first")}, {"name", "First"}});
  EXPECT_EQ(seen().count("First"), 1U);
  const auto second = call("advertise", {{"url", room("second")}, {"name", "Second"}});
  const auto present = seen();
  EXPECT_EQ(present.size(), 1U);
  EXPECT_EQ(present.count("Second"), 1U);
  // The first call stays resolved although its room has been replaced.
  EXPECT_TRUE(answer(first) && answer(first)->resolved);
  EXPECT_TRUE(answer(second) && answer(second)->resolved);
}

TEST_F(AdvertiseTest, ARefusedAdvertiseIsRejectedAtOnceAndLeavesTheEarlierRoom) {
  call("advertise", {{"url", room("kept")}, {"name", "Kept"}});
  ASSERT_EQ(seen().count("Kept"), 1U);
  // Covers a missing address, one that is no string, an empty one, another host, a slug in
  // capitals and one that is a byte too long. All get the same message.
  const boost::json::object refused[] = {
      {{"name", "No URL"}},
      {{"url", "https://evil.example/room"}, {"name", "Other host"}},
      {{"url", 42}, {"name", "Number"}},
      {{"url", ""}, {"name", "Empty"}},
      {{"url", room("UPPER")}, {"name", "Uppercase"}},
      // A valid address longer than discover reads: no Mox device could find it.
      {{"url", roomAddressOfLength(201)}, {"name", "One byte too long"}},
  };
  for (const auto& options : refused) {
    SCOPED_TRACE(boost::json::serialize(options));
    const auto id = call("advertise", options);
    // Answered on the calling thread, before the main queue has run anything.
    ASSERT_TRUE(answer(id));
    EXPECT_FALSE(answer(id)->resolved);
    EXPECT_EQ(answer(id)->message, "Invalid room address.");
  }
  // Time moves on only now, so a refused room that had been published after all, or a withdrawal
  // of "Kept", would show here.
  const auto present = seen();
  EXPECT_EQ(present.size(), 1U);
  EXPECT_EQ(present.count("Kept"), 1U);
}

TEST_F(AdvertiseTest, StopWithdrawsTheRoomAndResolvesWithNothingAdvertised) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  const auto stopped = call("stop");
  EXPECT_TRUE(seen().empty());
  // Nothing is advertised any more at this point, and stop still succeeds.
  const auto again = call("stop");
  queue->runUntilIdle();
  for (const auto& id : {stopped, again}) {
    ASSERT_TRUE(answer(id));
    EXPECT_TRUE(answer(id)->resolved);
    EXPECT_FALSE(answer(id)->data);
  }
}

TEST_F(AdvertiseTest, StepsRunInTheOrderSubmitted) {
  // advertise then stop leaves nothing; stop then advertise leaves the room.
  call("advertise", {{"url", room("one")}, {"name", "One"}});
  // Time is not advanced between the two calls, so both wait on the main queue together. If they
  // changed places, room "One" would stay published.
  call("stop");
  EXPECT_TRUE(seen().empty());
  call("stop");
  // The reverse pair: a stop that ran late would withdraw "Two".
  call("advertise", {{"url", room("two")}, {"name", "Two"}});
  EXPECT_EQ(seen().count("Two"), 1U);
}

TEST_F(AdvertiseTest, DestroyingThePluginWithdrawsItsRoom) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  plugin.reset();
  // The watcher browses on the peer's engine and outlives the plug-in; running the queue here lets
  // the withdrawal reach it.
  EXPECT_TRUE(seen().empty());
}

TEST_F(AdvertiseTest, APluginReleasedOnAnotherThreadStillWithdrawsItsRoom) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  // Moving empties `plugin`, so the test's reference is dropped on the other thread; the lambda is
  // mutable so that it may reset what it owns. After join the release is complete, and seen() runs
  // the main queue.
  std::thread([owned = std::move(plugin)]() mutable { owned.reset(); }).join();
  EXPECT_TRUE(seen().empty());
}

// threads

TEST_F(RoomDiscoveryTest, CallsFromManyThreadsAreEachAnsweredOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 30;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Adding the thread's number shifts its starting point, so different methods are called at
        // the same time. Of the 8 × 30 = 240 calls, 60 are discovers.
        switch ((t + i) % 4) {
          case 0:
            call("discover");
            break;
          case 1:
            call("advertise", {{"url", room("room-" + std::to_string(t))},
                               {"name", "Room " + std::to_string(i)}});
            break;
          case 2:
            call("advertise", {{"url", "https://evil.example/room"}});
            break;
          default:
            call("stop");
        }
      }
      // Counts threads that have made all their calls; the answers may still be waiting on the
      // main queue.
      ++finished;
    });
  }
  // Runs the main queue while the threads submit to it, so calls and queued work overlap.
  ASSERT_TRUE(queue->runUntil([&] { return finished.load() == kThreads; }));
  for (auto& thread : threads) {
    thread.join();
  }
  // Handles what the last calls left behind; the 8 seconds after it then end the scan that is
  // still open.
  queue->runUntilIdle();
  queue->advance(8.0);

  const auto answers = log->answers();
  EXPECT_EQ(answers.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  size_t scans = 0;
  for (const auto& each : answers) {
    // insert reports false for an id seen before, so a second answer to the same call fails here.
    EXPECT_TRUE(ids.insert(each.callId).second) << each.callId;
    // Call ids begin with the method's name; rfind with position 0 tests for that prefix only.
    if (each.callId.rfind("discover", 0) == 0 && each.resolved) {
      ++scans;
    }
  }
  // Every discover was submitted within the first scan's 8 virtual seconds.
  EXPECT_EQ(scans, 1U);
  EXPECT_EQ(log->duplicateCount(), 0U);
}

}  // namespace
}  // namespace mox
