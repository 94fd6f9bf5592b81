#pragma once
// Continuous querying (RFC 6762 section 5.2): each question of interest is asked after a
// random 20-120 ms, then one second later, the interval doubling up to an hour. Each
// query carries the known answers of the cache (section 7.1) and spills them over into
// further packets, the truncated bit set, when they do not fit (section 7.2). A query
// from another host asking the same, with no known answer that we lack, stands in for
// ours (section 7.3). Records of interest are refreshed at 80, 85, 90 and 95% of their
// TTL (section 5.2).
#include <cstdint>
#include <vector>

#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/RecordCache.h"

namespace mox::mdns {

class Querier {
 public:
  static constexpr double kFirstInterval = 1.0;
  static constexpr double kMaxInterval = 3600.0;
  // A query with known answers that fill more packets than this sends only this many.
  static constexpr size_t kMaxPacketsPerQuery = 8;

  Querier(Context& context, RecordCache& cache) : context_(context), cache_(cache) {}

  // Questions are counted: the same question asked twice is sent once, and stays until
  // every interest in it is removed. The cache protects the records that answer it.
  void addInterest(const DomainName& name, uint16_t type);
  void removeInterest(const DomainName& name, uint16_t type);
  bool hasQuestions() const { return !active_.empty(); }

  // Sends every question due at `now`.
  void tick(DispatchTime now);
  DispatchTime nextDeadline() const;

  // The link changed: ask everything again from the start of the backoff.
  void restart(DispatchTime now);
  // A query heard on the link (ours looped back included).
  void observeQuery(const Message& query, DispatchTime now);
  // A record entered the cache: it may need a refresh query before the next send.
  void observeRecord(const RecordCache::Entry& entry);

 private:
  struct Active {
    DomainName name;
    uint16_t type;
    int interest = 0;
    DispatchTime nextSend;
    DispatchTime lastSent;
    double interval = kFirstInterval;
  };

  Active* find(const DomainName& name, uint16_t type);
  DispatchTime refreshTime(const RecordCache::Entry& entry) const;
  void recomputeRefresh(DispatchTime now);
  void send(const std::vector<const Active*>& due, DispatchTime now);

  Context& context_;
  RecordCache& cache_;
  std::vector<Active> active_;
  DispatchTime nextRefresh_ = never();
};

}  // namespace mox::mdns
