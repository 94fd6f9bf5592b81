#pragma once
// The room discovery plug-in against real multicast DNS engines on a simulated link, in
// virtual time: "the device" runs the plug-in on the shared engine, "peers" publish and
// browse on engines of their own.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/MoxRoomDiscovery/MoxRoomDiscoveryPlugin.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/SimulatedLink.h"
#include "tests/App/MoxRoomDiscovery/CallLog.h"

namespace mox {

// Reaches the running scan's objects, to play late or impossible callbacks by hand.
struct MoxRoomDiscoveryPluginTestAccess {
  static std::shared_ptr<NetServiceBrowser> browser(MoxRoomDiscoveryPlugin& plugin) {
    return plugin.browser;
  }
  static std::vector<std::shared_ptr<NetService>> services(MoxRoomDiscoveryPlugin& plugin) {
    return plugin.services;
  }
};

namespace test {

using Rooms = std::vector<std::pair<std::string, std::string>>;

inline const std::string kHost = MOX_TEST_QUEUE_HOST;
inline const std::string kType = "_mox-karaoke._tcp.";

inline std::string room(const std::string& slug) {
  return "https://" + kHost + "/" + slug;
}

inline Data bytes(std::string_view text) {
  return Data(text.begin(), text.end());
}

// A room address of exactly `length` bytes: letters of the slug, and then of the host,
// written percent-encoded until the length is reached; a trailing slash fixes an odd
// remainder. The rule decodes both, so every such address is valid.
inline std::string roomAddressOfLength(size_t length) {
  std::string slug(48, 'a');
  size_t plain = 8 + kHost.size() + 1 + slug.size();
  EXPECT_LE(plain, length);
  size_t extra = length - plain;
  const bool trailingSlash = extra % 2 == 1;
  extra -= trailingSlash ? 1 : 0;
  auto encode = [&](std::string& text) {
    std::string out;
    for (char c : text) {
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

class RoomDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = ManualMainQueue::install();
    device = link->makeEngine({}, &deviceTransport);
    peer = link->makeEngine();
    previousShared = mdns::Engine::setShared(device);
    plugin = std::make_shared<MoxRoomDiscoveryPlugin>();
  }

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

  std::string call(const std::string& method, boost::json::object options = {}) {
    return test::invoke(*plugin, log, method, std::move(options));
  }

  std::optional<CallAnswer> answer(const std::string& id) const { return log->answerTo(id); }

  // Publishes a room service from a peer with the given TXT record data.
  std::shared_ptr<NetService> publishRaw(const std::string& name, std::optional<Data> txt) {
    auto service = std::make_shared<NetService>("local.", String(kType), String(name), 443, peer);
    service->setTXTRecord(txt);
    service->publish();
    published.push_back(service);
    return service;
  }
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
    if (!result) {
      ADD_FAILURE() << "discover not answered after 8 s";
      return {};
    }
    return roomsOf(*result);
  }

  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<mdns::SimulatedLink> link = mdns::SimulatedLink::create();
  mdns::SimulatedTransport* deviceTransport = nullptr;
  std::shared_ptr<mdns::Engine> device;
  std::shared_ptr<mdns::Engine> peer;
  std::shared_ptr<mdns::Engine> previousShared;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<MoxRoomDiscoveryPlugin> plugin;
  std::vector<std::shared_ptr<NetService>> published;
};

}  // namespace test
}  // namespace mox
