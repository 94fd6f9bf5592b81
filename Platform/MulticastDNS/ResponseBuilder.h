#pragma once
// Writes our records into response packets: the answers, then the additional records
// they bring, each record once. Every change a record undergoes on its way out is made
// here, in one place:
//  - multicast and QU replies carry the cache-flush bit on unique records;
//  - goodbyes carry TTL 0 and no additional records;
//  - a legacy querier (one not on port 5353, RFC 6762 section 6.7) gets one packet with
//    its query id and questions back, TTLs of at most ten seconds and no cache-flush bit,
//    since it is a plain DNS resolver that would take the bit as part of the class.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/OwnedRecords.h"

namespace mox::mdns {

enum class Audience : uint8_t { multicast, unicast, legacy };

struct BuiltResponse {
  std::vector<std::vector<uint8_t>> packets;
  // Every record written, answers and additional records alike.
  std::vector<const OwnedRecord*> written;
};

class ResponseBuilder {
 public:
  // `legacyQuery` is the query a legacy reply answers (its id and questions come back).
  ResponseBuilder(const OwnedRecords& owned, Audience audience,
                  const Message* legacyQuery = nullptr);

  // Skips additional records for which this returns true (one recently multicast).
  void setSkipAdditional(std::function<bool(const OwnedRecord&)> skip) {
    skipAdditional_ = std::move(skip);
  }

  // Multicast responses spill over into further packets; a unicast reply is one packet,
  // and answers that do not fit are left out.
  BuiltResponse build(std::span<const OwnedRecord* const> answers, uint32_t interfaceIndex,
                      bool goodbye = false) const;

  // The record as it goes to this audience.
  ResourceRecord asSent(const OwnedRecord& owned, bool goodbye = false) const;

 private:
  MessageWriter newWriter() const;

  const OwnedRecords& owned_;
  Audience audience_;
  const Message* legacyQuery_;
  std::function<bool(const OwnedRecord&)> skipAdditional_;
};

}  // namespace mox::mdns
