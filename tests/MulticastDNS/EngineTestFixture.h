/*
 * Builds the names, services and packet sources the tests need, and runs engines against each
 * other without real sockets or clocks. A test makes engines on the shared link, publishes,
 * browses or injects packets, and then advances the queue, which is what lets timers fire and
 * packets travel. Afterwards it reads the logged packets, using the two predicates at the end to
 * pick out probes and announcements, or checks what its callbacks collected.
 */
#pragma once
// The engine tests' fixture: engines on a simulated link, in virtual time, and every
// packet the link carries in `sent`.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/SimulatedLink.h"
#include "tests/MulticastDNS/Support/PacketLog.h"

namespace mox::mdns::test {

// The text must be a valid name, since the parse result is used without a check. Test names that
// should be refused with DomainName::parse itself.
inline DomainName name(std::string_view text) {
  return *DomainName::parse(text);
}

inline const DomainName kType = name("_mox-karaoke._tcp.local.");

// The default TXT is one string with its length in front: 0x0b is 11, the size of "url=https:x".
// The escape ends at the "u" because that is no hex digit.
inline ServiceDescription room(std::string label, std::string txt = "\x0burl=https:x") {
  return ServiceDescription{std::move(label), kType, 443, std::move(txt)};
}

// A host of no engine, multicasting from the link's port (hand-made packets).
inline PacketSource foreignHost() {
  return PacketSource{Endpoint{*IPAddress::parse("198.18.9.9"), kMulticastDNSPort}, 1, Family::v4};
}

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<Engine> engine(std::string hostLabel = {},
                                 SimulatedTransport** transport = nullptr) {
    Engine::Options options;
    options.hostLabel = std::move(hostLabel);
    return link->makeEngine(options, transport);
  }

  // Publishes and records each label the service is published under.
  std::unique_ptr<Publication> publish(Engine& e, ServiceDescription description,
                                       std::vector<std::string>& labels) {
    // The callback keeps a reference to the vector, so the vector must outlive the publication.
    // Tests declare it first for that reason.
    return e.publish(std::move(description),
                     [&labels](const std::string& label) { labels.push_back(label); });
  }

  // The order of these members matters: the log is built from the link and the queue, and so must
  // come after both.
  std::shared_ptr<ManualMainQueue> queue = ManualMainQueue::install();
  std::shared_ptr<SimulatedLink> link = SimulatedLink::create(7);
  PacketLog sent{*link, *queue};
};

// A plain query has no authority records. A probe carries there the records its sender wants to
// claim.
inline bool isProbeFor(const Message& m, const DomainName& instance) {
  return !m.isResponse() && !m.authorities.empty() &&
         std::any_of(m.questions.begin(), m.questions.end(),
                     [&](const Question& q) { return q.name == instance; });
}

// The SRV record is owned by the instance name, unlike the PTR, which is owned by the service
// type. The TTL check leaves out goodbyes.
inline bool announces(const Message& m, const DomainName& instance) {
  return m.isResponse() && std::any_of(m.answers.begin(), m.answers.end(), [&](const auto& r) {
           return r.name == instance && r.type == RecordType::SRV && r.ttl > 0;
         });
}

}  // namespace mox::mdns::test
