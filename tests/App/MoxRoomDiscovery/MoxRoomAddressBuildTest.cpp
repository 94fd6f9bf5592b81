/*
 * Checks that queueHost() returns CONFIGURED_QUEUE_HOST and that valid() compares the whole host:
 * putting "not-" in front of it is enough to be refused.
 */
#include <gtest/gtest.h>

#include "App/MoxRoomDiscovery/MoxRoomAddress.h"

namespace mox {
namespace {

TEST(RoomAddressBuild, QueueHostIsTheConfiguredOne) {
  EXPECT_EQ(MoxRoomAddress::queueHost().utf8(), CONFIGURED_QUEUE_HOST);
  EXPECT_TRUE(
      MoxRoomAddress::valid(String(std::string("https://") + CONFIGURED_QUEUE_HOST + "/room-42")));
  EXPECT_FALSE(MoxRoomAddress::valid(
      String(std::string("https://not-") + CONFIGURED_QUEUE_HOST + "/room-42")));
}

}  // namespace
}  // namespace mox
