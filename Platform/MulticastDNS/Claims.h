#pragma once
// Claiming names on the link and giving them up (RFC 6762 sections 8 to 10).
//
//  - Unique records are probed first: three probes 250 ms apart after a random 0-250 ms
//    delay. A response naming a record we probe, or a simultaneous probe that wins the
//    tie-break of section 8.2, is a conflict: the name is renamed ("Name (2)", "host-2")
//    and probed again. After fifteen conflicts in ten seconds, probing waits five seconds.
//  - Then announced twice, one second apart. A later conflicting response sends the
//    records back to probing (section 9).
//  - Goodbyes (TTL 0) when a group is removed and at shutdown.
//
// Single-threaded (the main thread). Time is passed in; nothing here schedules.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/OutgoingQueue.h"
#include "Platform/MulticastDNS/OwnedRecords.h"

namespace mox::mdns {

class Claims {
 public:
  static constexpr double kProbeInterval = 0.250;
  static constexpr int kProbeCount = 3;
  static constexpr int kAnnouncementCount = 2;

  // A published handler and the label to tell it, to be called once the step is over.
  using Report = std::pair<RecordGroup::PublishedHandler, std::string>;

  Claims(Context& context, OwnedRecords& owned, OutgoingQueue& outgoing)
      : context_(context), owned_(owned), outgoing_(outgoing) {}

  // Probing starts after a random 0-250 ms, so that hosts powered on together spread out.
  void probeSoon(RecordGroup& group, DispatchTime now);
  // Probing from the start at `at`.
  void restartProbing(RecordGroup& group, DispatchTime at);
  // New rdata of a record others already hold is announced again (section 8.4).
  void announceAgain(RecordGroup& group, DispatchTime now);
  // Goodbyes for what the group announced.
  void sayGoodbye(const RecordGroup& group);

  // A query with proposed records in its authority section (section 8.2).
  void heardProbe(const Message& probe, uint32_t interfaceIndex, DispatchTime now);
  // A record in someone else's response, and our records of its name: a conflict for a
  // name we probe or hold.
  void heardRecord(const ResourceRecord& record, const std::vector<const OwnedRecord*>& ours,
                   DispatchTime now);

  // Sends the probes and announcements due at `now`; returns what to report.
  std::vector<Report> tick(DispatchTime now);
  DispatchTime nextDeadline() const;

 private:
  void conflict(RecordGroup& group, DispatchTime now);
  bool tieBreakLost(const RecordGroup& group, const Message& probe, uint32_t interfaceIndex) const;
  void sendProbes(const std::vector<RecordGroup*>& groups);
  void announce(const RecordGroup& group, DispatchTime now);

  Context& context_;
  OwnedRecords& owned_;
  OutgoingQueue& outgoing_;
};

}  // namespace mox::mdns
