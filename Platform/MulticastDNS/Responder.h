#pragma once
// The records this host owns, and their defence on the link (RFC 6762 sections 6 to 9,
// RFC 6763 section 12).
//
//  - A host name of its own ("<label>.local.") with A/AAAA records for each interface's
//    addresses, and DNS-SD services (SRV, TXT and the PTR records of the type and of the
//    service type enumeration).
//  - Unique records are probed first: three probes 250 ms apart after a random 0-250 ms
//    delay. A response naming a record we probe, or a simultaneous probe that wins the
//    tie-break of section 8.2, is a conflict: the name is renamed ("Name (2)", "host-2")
//    and probed again. After fifteen conflicts in ten seconds, probing waits five seconds.
//  - Then announced twice, one second apart. A later conflicting response sends the
//    records back to probing (section 9).
//  - Queries are answered on the interface and family they came in on: unique answers at
//    once, shared ones after 20-120 ms (500 ms when the query is truncated), known answers
//    suppressed, no record multicast twice within a second, unicast when the QU bit asks
//    and the record was multicast recently, legacy unicast to the querier's port.
//  - Goodbyes (TTL 0) when a service is removed and at shutdown.
//
// Single-threaded (the main thread). Time is the context's; nothing here schedules.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"

namespace mox::mdns {

struct ServiceSpec {
  std::string instanceLabel;  // "Room 1" (one label, UTF-8)
  DomainName type;            // "_mox-karaoke._tcp.local."
  uint16_t port = 0;
  std::string txt;  // TXT rdata (length-prefixed strings)
};

class Responder {
 public:
  static constexpr uint32_t kHostTTL = 120;
  static constexpr uint32_t kServiceTTL = 4500;

  // Told the published label once probing has succeeded, and again after each rename.
  using PublishedHandler = std::function<void(const std::string& label)>;

  Responder(Context& context, std::string hostLabel);

  const DomainName& hostName() const;
  // Begins probing the host name (and anything added before).
  void start(DispatchTime now);
  bool started() const { return started_; }

  // The full name of a service instance; nothing when the label is empty or too long.
  static std::optional<DomainName> instanceName(const std::string& label, const DomainName& type);

  uint64_t addService(ServiceSpec spec, PublishedHandler onPublished);
  // Sends goodbyes for the service if it was announced.
  void removeService(uint64_t id);
  // Replaces a service's TXT rdata and announces it again.
  void updateText(uint64_t id, std::string txt);
  // Goodbyes for everything announced; the responder then owns nothing.
  void shutdown();

  void handleQuery(const Message& query, const PacketSource& source, DispatchTime now);
  void handleResponse(const Message& response, const PacketSource& source, DispatchTime now);
  void interfacesChanged(DispatchTime now);

  void tick(DispatchTime now);
  DispatchTime nextDeadline() const;

  // "Name" -> "Name (2)" -> "Name (3)", within 63 bytes.
  static std::string nextServiceLabel(const std::string& label);
  // "host" -> "host-2" -> "host-3".
  static std::string nextHostLabel(const std::string& label);

 private:
  struct Owned {
    ResourceRecord record;
    bool unique = false;
    uint32_t interfaceIndex = 0;  // 0: on every interface
    mutable std::vector<std::pair<uint32_t, DispatchTime>> lastMulticast;
  };
  enum class State : uint8_t { probing, announcing, established };
  struct Group {
    uint64_t id = 0;
    bool isHost = false;
    std::string label;
    DomainName name;
    ServiceSpec spec;
    std::vector<Owned> records;
    State state = State::probing;
    int probesSent = 0;
    int announcementsLeft = 0;
    bool announced = false;  // something was said on the link: goodbyes are due
    DispatchTime nextEvent;
    PublishedHandler onPublished;
    std::string reportedLabel;
    std::deque<DispatchTime> conflicts;
  };
  struct Pending {
    uint32_t interfaceIndex;
    Family family;
    DispatchTime sendAt;
    std::vector<const Owned*> answers;
  };

  void rebuildRecords(Group& group);
  void restartProbing(Group& group, DispatchTime at);
  void conflict(Group& group, DispatchTime now);
  bool tieBreakLost(const Group& group, const Message& probe, uint32_t interfaceIndex) const;
  void sendProbes(const std::vector<Group*>& groups, DispatchTime now);
  void announce(Group& group, DispatchTime now);
  void sendGoodbyes(const Group& group);
  void sendRecords(const std::vector<const Owned*>& answers, uint32_t interfaceIndex, Family family,
                   DispatchTime now, bool goodbye);
  void addAdditionals(const Owned& answer, uint32_t interfaceIndex,
                      std::vector<const Owned*>& additionals) const;
  bool onInterface(const Owned& owned, uint32_t interfaceIndex) const {
    return owned.interfaceIndex == 0 || owned.interfaceIndex == interfaceIndex;
  }
  static DispatchTime lastMulticastOn(const Owned& owned, uint32_t interfaceIndex);
  static void noteMulticast(const Owned& owned, uint32_t interfaceIndex, DispatchTime now);
  void dropPending(const Group& group);
  Group* hostGroup() { return groups_.front().get(); }
  const Group* hostGroup() const { return groups_.front().get(); }

  Context& context_;
  bool started_ = false;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<Group>> groups_;  // the host first
  std::vector<Pending> pending_;
};

}  // namespace mox::mdns
