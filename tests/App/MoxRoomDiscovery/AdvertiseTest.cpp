// advertise and stop: the room as another device on the link sees it.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <map>
#include <thread>

#include "tests/App/MoxRoomDiscovery/PeerBrowser.h"
#include "tests/App/MoxRoomDiscovery/RoomDiscoveryTestFixture.h"

namespace mox {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the fixture's helpers

class AdvertiseTest : public RoomDiscoveryTest {
 protected:
  void SetUp() override {
    RoomDiscoveryTest::SetUp();
    watcher = PeerBrowser::start(peer);
  }
  void TearDown() override {
    watcher.reset();
    RoomDiscoveryTest::TearDown();
  }
  // The room services another device sees once things have settled.
  std::map<std::string, PeerBrowser::Seen> seen() {
    queue->advance(3.0);
    return watcher->present();
  }
  std::shared_ptr<PeerBrowser> watcher;
};

// The TXT record a room is published with: one string, "url=" and the address.
Data oneKeyTXT(const std::string& url) {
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
    ASSERT_EQ(present.size(), 1U);
    ASSERT_EQ(present.count(row.label), 1U);
    EXPECT_EQ(present.at(row.label).port, 443);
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
  EXPECT_TRUE(answer(first) && answer(first)->resolved);
  EXPECT_TRUE(answer(second) && answer(second)->resolved);
}

TEST_F(AdvertiseTest, ARefusedAdvertiseIsRejectedAtOnceAndLeavesTheEarlierRoom) {
  call("advertise", {{"url", room("kept")}, {"name", "Kept"}});
  ASSERT_EQ(seen().count("Kept"), 1U);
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
  const auto present = seen();
  EXPECT_EQ(present.size(), 1U);
  EXPECT_EQ(present.count("Kept"), 1U);
}

TEST_F(AdvertiseTest, StopWithdrawsTheRoomAndResolvesWithNothingAdvertised) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  const auto stopped = call("stop");
  EXPECT_TRUE(seen().empty());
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
  call("stop");
  EXPECT_TRUE(seen().empty());
  call("stop");
  call("advertise", {{"url", room("two")}, {"name", "Two"}});
  EXPECT_EQ(seen().count("Two"), 1U);
}

TEST_F(AdvertiseTest, DestroyingThePluginWithdrawsItsRoom) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  plugin.reset();
  EXPECT_TRUE(seen().empty());
}

TEST_F(AdvertiseTest, APluginReleasedOnAnotherThreadStillWithdrawsItsRoom) {
  call("advertise", {{"url", room("room")}, {"name", "Room"}});
  ASSERT_EQ(seen().size(), 1U);
  std::thread([owned = std::move(plugin)]() mutable { owned.reset(); }).join();
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace mox
