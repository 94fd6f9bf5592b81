#pragma once
// Answers to queries for our records (RFC 6762 sections 5 to 7), on the interface and
// family the query came in on:
//  - unicast now: to a legacy querier (not on port 5353), and for a question with the QU
//    bit when the record was multicast within a quarter of its TTL (everyone else has it);
//  - multicast now: when every answer is unique;
//  - multicast later, through the outgoing queue: after 20-120 ms when a shared record
//    is among the answers (other responders may answer too), after 400-500 ms when the
//    query is truncated (more known answers follow).
// Known answers with at least half our TTL suppress an answer (section 7.1). A name we
// own asked for a type it lacks gets our NSEC record for it (section 6.1). Unicast answers
// to one asker are bounded per second (UnicastLimit); beyond it a query gets none.
//
// Single-threaded (the main thread).
#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/OutgoingQueue.h"
#include "Platform/MulticastDNS/OwnedRecords.h"
#include "Platform/MulticastDNS/UnicastLimit.h"

namespace mox::mdns {

class Answerer {
 public:
  Answerer(Context& context, const OwnedRecords& owned, OutgoingQueue& outgoing)
      : context_(context), owned_(owned), outgoing_(outgoing) {}

  void answer(const Message& query, const PacketSource& source, DispatchTime now);

 private:
  void sendUnicast(std::vector<const OwnedRecord*>& answers, const Message& query,
                   const PacketSource& source, bool legacy, DispatchTime now);

  Context& context_;
  const OwnedRecords& owned_;
  OutgoingQueue& outgoing_;
  UnicastLimit unicastLimit_;
};

}  // namespace mox::mdns
