#pragma once
// Multicast responses waiting for their time, and the one place where our records go
// out by multicast (RFC 6762 sections 6 and 7).
//
//  - Answers due within a window join a batch of their interface and family that is
//    already due within it, so that answers to many queries leave in one packet.
//  - No record is multicast on an interface and family twice within a second, except
//    in defence against a probe, and then not within 250 ms: an answer asked for sooner
//    waits until the second is over, and one that finds at its time that the record just
//    went out is dropped. Additional records just multicast are left out.
//  - Each queued answer knows who is waiting for it. A querier that lists it as a known
//    answer in a later packet (the rest of a truncated query, section 7.2) no longer
//    waits; an answer nobody waits for is dropped. So is one another responder just
//    multicast (section 7.4).
//
// Single-threaded (the main thread).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/OwnedRecords.h"

namespace mox::mdns {

class OutgoingQueue {
 public:
  static constexpr double kRepeatInterval = 1.0;
  static constexpr double kProbeDefenceInterval = 0.250;

  struct Request {
    uint32_t interfaceIndex = 0;
    Family family = Family::v4;
    DispatchTime earliest;
    DispatchTime latest;
    Endpoint querier;
    bool probeDefence = false;
  };

  OutgoingQueue(Context& context, const OwnedRecords& owned);

  // Announcements and goodbyes: multicast at once, on their own schedule.
  void sendNow(std::span<const OwnedRecord* const> records, uint32_t interfaceIndex,
               Family family, DispatchTime now, bool goodbye);

  // Answers for a querier, to go within the request's window.
  void schedule(std::span<const OwnedRecord* const> answers, const Request& request);

  // The querier lists `record` as a known answer: it no longer waits for it.
  void knownBy(const OwnedRecord& record, uint32_t interfaceIndex, const Endpoint& querier);
  // Another responder multicast `record` with at least half our TTL.
  void heardFromOthers(const OwnedRecord& record, uint32_t interfaceIndex, Family family);

  // The group's records are about to change or go: nothing of them is sent any more.
  void forget(const RecordGroup& group);
  void clear() { batches_.clear(); }
  bool empty() const { return batches_.empty(); }

  // Sends every batch due at `now`.
  void tick(DispatchTime now);
  DispatchTime nextDeadline() const;

 private:
  struct Item {
    const OwnedRecord* record;
    std::vector<Endpoint> waiting;
    bool probeDefence = false;
  };
  struct Batch {
    uint32_t interfaceIndex;
    Family family;
    DispatchTime sendAt;
    std::vector<Item> items;
  };

  void send(const Batch& batch, DispatchTime now);
  void dropEmpty();

  Context& context_;
  const OwnedRecords& owned_;
  std::vector<Batch> batches_;
};

}  // namespace mox::mdns
