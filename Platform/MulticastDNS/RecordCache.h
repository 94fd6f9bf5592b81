#pragma once
// Records heard on the link, each until its TTL runs out (RFC 6762 section 10).
//
//  - A goodbye (TTL 0) does not delete at once: the record expires one second later, so
//    that a querier that just asked still sees it (section 10.1).
//  - A record with the cache-flush bit ends every other record of its set that was
//    received more than one second ago, again after one second (section 10.2).
//  - The cache holds at most `capacity` records. At the bound, the record closest to its
//    expiry makes room for the new one: a flood of fresh records on a busy or hostile
//    link pushes out what would leave soonest and the cache never grows past the bound.
//
// Time is passed in; the cache schedules nothing. Single-threaded (the main thread).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/ResourceRecord.h"

namespace mox::mdns {

class RecordCache {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  struct Entry {
    ResourceRecord record;  // ttl as received
    DispatchTime received;
    DispatchTime expires;
    uint32_t interfaceIndex = 0;
    uint8_t refreshesSent = 0;  // of the 80/85/90/95% refresh queries (section 5.2)

    // Remaining TTL in whole seconds at `now`, as a known answer carries it.
    uint32_t remainingTTL(DispatchTime now) const;
  };

  enum class Change : uint8_t { added, removed };
  using Observer = std::function<void(const ResourceRecord&, Change)>;

  explicit RecordCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Called for each record that enters or leaves the cache (not for TTL refreshes).
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Adds or refreshes a record heard at `now` on `interfaceIndex`; its entry, or nothing
  // for a goodbye.
  const Entry* insert(const ResourceRecord& record, DispatchTime now, uint32_t interfaceIndex);
  // Applies the cache-flush rule for the set of `record` (call once per set per packet,
  // before inserting the set's records of that packet).
  void flushOthers(const ResourceRecord& record, DispatchTime now);

  // Removes every record that has expired by `now`.
  void expire(DispatchTime now);
  // The earliest expiry; max when empty.
  DispatchTime nextExpiry() const;

  // Records of a watched name and type are the ones whose expiry someone must hear of at
  // its time (a browse); others may go whenever the cache next looks. Counted.
  void watch(const DomainName& name, uint16_t type);
  void unwatch(const DomainName& name, uint16_t type);
  // The earliest expiry of a watched record; max when none.
  DispatchTime nextWatchedExpiry() const;

  // Live records of a name and type (ANY matches every type).
  std::vector<const Entry*> lookup(const DomainName& name, uint16_t type, DispatchTime now) const;
  std::vector<Entry*> lookupForUpdate(const DomainName& name, uint16_t type, DispatchTime now);
  Entry* find(const ResourceRecord& record);

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  struct Key {
    DomainName name;
    uint16_t type;
    bool operator==(const Key& other) const { return type == other.type && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.name.hash() * 31 + key.type; }
  };
  using ExpiryKey = std::pair<DispatchTime, uint64_t>;
  struct Slot {
    Entry entry;
    uint64_t serial;
  };

  void setExpiry(const Key& key, Slot& slot, DispatchTime expires);
  bool isWatched(const Key& key) const { return !watched_.empty() && watched_.contains(key); }
  void removeAt(const Key& key, size_t index);
  void evictOne();

  size_t capacity_;
  size_t size_ = 0;
  uint64_t nextSerial_ = 0;
  std::unordered_map<Key, std::vector<Slot>, KeyHash> sets_;
  // Expiry order; the value finds the slot again.
  std::map<ExpiryKey, const Key*> byExpiry_;  // keys of sets_ are stable
  std::unordered_map<Key, int, KeyHash> watched_;
  std::set<ExpiryKey> watchedExpiry_;
  Observer observer_;
};

}  // namespace mox::mdns
