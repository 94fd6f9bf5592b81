// The engine on a simulated link, in virtual time.
#include <gtest/gtest.h>

#include <map>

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

}  // namespace
}  // namespace mox::mdns
