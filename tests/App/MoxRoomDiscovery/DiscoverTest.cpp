// discover: scans of the link, what makes a room, and calls from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>

#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/Names.h"
#include "tests/App/MoxRoomDiscovery/RoomDiscoveryTestFixture.h"

namespace mox {
namespace {

using Access = MoxRoomDiscoveryPluginTestAccess;
using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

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

TEST_F(RoomDiscoveryTest, EmptyLinkAnswersWithNoRoomsAtExactlyEightSeconds) {
  const auto id = call("discover");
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
      const auto map = NetService::dictionaryFromTXTRecord(*row.txt);
      const Data& url = *map.at("url");
      expected.emplace_back(std::string(url.begin(), url.end()), row.name);
    }
  }
  settle();
  Rooms rooms = scan();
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
  queue->advance(5.0);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)),
            (Rooms{{room("shared"), "First"}, {"https://" + kHost + "/%73hared", "Encoded"}}));
}

TEST_F(RoomDiscoveryTest, RoomsComeInTheOrderResolvedNotSorted) {
  publish("Zulu", room("zulu"));
  settle();
  const auto id = call("discover");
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
  EXPECT_EQ(named, tracked);
}

// Which 20 services a scan tracks when more are announced: no host can take the places of
// the others' rooms with services that never resolve, and rooms that resolve are all
// found up to 20, whoever announces them.
struct FairChoiceRow {
  const char* what;
  int unresolvable;  // PTR records alone, announced by one host before any room
  int hosts;         // hosts that publish real rooms
  int roomsPerHost;
  size_t expected;
  friend void PrintTo(const FairChoiceRow& row, std::ostream* out) { *out << row.what; }
};

class FairChoiceTest : public RoomDiscoveryTest,
                       public ::testing::WithParamInterface<FairChoiceRow> {
 protected:
  // One packet of PTR records for instances nobody will ever describe, from an address
  // no engine of the link answers for.
  void announceUnresolvable(int count) {
    const auto type = *mdns::names::serviceType(kType, "local.");
    mdns::Message flood;
    flood.flags = mdns::Flags::response | mdns::Flags::authoritative;
    for (int i = 0; i < count; ++i) {
      const auto instance = *mdns::names::instanceName("Ghost " + std::to_string(i), type);
      flood.answers.push_back(mdns::ResourceRecord::pointer(type, instance, 4500));
    }
    const mdns::PacketSource from{
        mdns::Endpoint{*mdns::IPAddress::parse("198.18.9.9"), mdns::kMulticastDNSPort}, 1,
        mdns::Family::v4};
    link->inject(mdns::encode(flood), from);
  }
};

TEST_P(FairChoiceTest, RoomsThatResolveAreChosenFirstAndOneHostHidesNoOther) {
  const FairChoiceRow& row = GetParam();
  ASSERT_TRUE(device->start());  // so that it hears everything from the first packet on
  announceUnresolvable(row.unresolvable);
  std::vector<std::shared_ptr<mdns::Engine>> hosts;
  std::set<std::string> offered;
  for (int h = 0; h < row.hosts; ++h) {
    hosts.push_back(link->makeEngine());
    for (int r = 0; r < row.roomsPerHost; ++r) {
      const std::string slug = std::to_string(h) + "-" + std::to_string(r);
      auto service = std::make_shared<NetService>("local.", String(kType), String("Room " + slug),
                                                  443, hosts.back());
      service->setTXTRecord(NetService::dataFromTXTRecord({{"url", bytes(room(slug))}}));
      service->publish();
      published.push_back(service);
      offered.insert(room(slug));
    }
  }
  settle();
  // The device heard the unresolvable ones first: in the order found, they come first.
  std::set<std::string> first;
  for (const auto& [url, name] : scan()) {
    first.insert(url);
  }
  EXPECT_EQ(first.size(), row.expected);
  EXPECT_TRUE(std::includes(offered.begin(), offered.end(), first.begin(), first.end()));
  // The same rule on the next scan gives the same rooms.
  std::set<std::string> again;
  for (const auto& [url, name] : scan()) {
    again.insert(url);
  }
  EXPECT_EQ(again, first);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FairChoiceTest,
    ::testing::Values(FairChoiceRow{"25 that never resolve from one host, 3 rooms", 25, 3, 1, 3},
                      FairChoiceRow{"one server with 20 rooms", 0, 1, 20, 20},
                      FairChoiceRow{"25 that never resolve, one server with 20 rooms", 25, 1, 20,
                                    20},
                      FairChoiceRow{"200 rooms from 10 hosts", 0, 10, 20, 20}),
    [](const ::testing::TestParamInfo<FairChoiceRow>& row) {
      std::string name;
      for (const char* c = row.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
      }
      return name;
    });

TEST_F(RoomDiscoveryTest, SecondDiscoverIsRejectedAndTheFirstStillAnswersAtEightSeconds) {
  publish("Room", room("room"));
  settle();
  const auto first = call("discover");
  queue->advance(4.0);
  const auto second = call("discover");
  queue->runUntilIdle();
  ASSERT_TRUE(answer(second));
  EXPECT_FALSE(answer(second)->resolved);
  EXPECT_EQ(answer(second)->message, "Discovery is already running.");
  EXPECT_FALSE(answer(second)->data);
  EXPECT_FALSE(answer(first));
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
  settle();
  EXPECT_EQ(scan(), (Rooms{{room("later"), "Later"}}));
}

TEST_F(RoomDiscoveryTest, CallbacksFromAnEarlierScanAddNothing) {
  auto old = publish("Old", room("old"));
  settle();
  const auto first = call("discover");
  queue->advance(4.0);
  const auto oldBrowser = Access::browser(*plugin);
  const auto oldServices = Access::services(*plugin);
  ASSERT_TRUE(oldBrowser);
  ASSERT_EQ(oldServices.size(), 1U);
  queue->advance(4.0);
  ASSERT_TRUE(answer(first));
  old->stop();
  settle();

  const auto second = call("discover");
  queue->advance(1.0);
  // A resolution, and a find, reported late by objects of the scan that has ended.
  plugin->netServiceDidResolveAddress(*oldServices[0]);
  plugin->netServiceBrowserDidFind(*oldBrowser, oldServices[0], false);
  plugin->netServiceDidResolveAddress(*oldServices[0]);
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
  plugin.reset();
  queue->advance(4.0);
  EXPECT_FALSE(watch.expired());
  queue->advance(4.0);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)), (Rooms{{room("room"), "Room"}}));
  EXPECT_TRUE(watch.expired());
}

// delegate calls no link can produce

TEST_F(RoomDiscoveryTest, ARoomNameIsCutToItsFirstHundredCharacters) {
  // DNS labels stop at 63 bytes, so only a hand-made service can carry such a name.
  // "e" + combining acute is one character of three bytes; the cut must not split it.
  std::string hundred;
  for (int i = 0; i < 50; ++i) {
    hundred += "e\u0301x";
  }
  const auto id = call("discover");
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
    plugin->netServiceBrowserDidFind(*browser, service, false);
    plugin->netServiceDidResolveAddress(*service);
    // A second report of the same resolution is still one room.
    plugin->netServiceDidResolveAddress(*service);
  }
  queue->advance(8.0);
  ASSERT_TRUE(answer(id));
  EXPECT_EQ(roomsOf(*answer(id)), (Rooms{{room("long"), hundred}, {room("exact"), hundred}}));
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
      ++finished;
    });
  }
  ASSERT_TRUE(queue->runUntil([&] { return finished.load() == kThreads; }));
  for (auto& thread : threads) {
    thread.join();
  }
  queue->runUntilIdle();
  queue->advance(8.0);

  const auto answers = log->answers();
  EXPECT_EQ(answers.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  size_t scans = 0;
  for (const auto& each : answers) {
    EXPECT_TRUE(ids.insert(each.callId).second) << each.callId;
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
