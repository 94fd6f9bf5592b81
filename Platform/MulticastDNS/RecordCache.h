#pragma once
// Records heard on the link, each until its TTL runs out (RFC 6762 section 10), kept so
// that discovery works on a link that is busy, or hostile.
//
//  - A goodbye (TTL 0) does not delete at once: the record expires one second later, so
//    that a querier that just asked still sees it (section 10.1).
//  - A record with the cache-flush bit ends every other record of its set that was
//    received more than one second ago, again after one second (section 10.2).
//  - A record this host withdrew itself is forgotten at once (forget): the grace is for
//    a querier that cannot know the record is gone, and we do.
//  - TTLs are capped at kMaxTTL (see there).
//  - Protected records are those someone here is waiting for: of a name and type that is
//    protected (the querier protects every question it keeps asking: a browse's PTR, a
//    resolve's SRV, TXT and addresses), or heard as the answer to a question of our own
//    (a probe). Everything else is unrelated.
//  - Bounded in records and in bytes. At the bound, the unrelated record heard least
//    recently makes room; a protected one goes only when nothing unrelated is left, and
//    an unrelated newcomer is then not kept at all. So a burst of other people's records,
//    however long their TTLs, cannot push out what a browse or resolve is gathering.
//  - Each source (sender address) may hold only a share of either bound: beyond it, that
//    source's own least recently heard record makes room, so one host cannot fill the
//    cache for everyone else.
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
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

class RecordCache {
 public:
  static constexpr size_t kDefaultCapacity = 4096;
  // Longer TTLs are cut to 75 minutes, the longest any record needs (RFC 6762 section 10
  // recommends it for everything but host names, which get two minutes). A responder
  // that is still there answers the refresh query at 80% of the shorter time and its
  // record stays; one that left without a goodbye (or a host that sent TTL 2^32-1 to
  // stay for ever) is gone after at most this long instead of for the life of the process.
  static constexpr uint32_t kMaxTTL = 4500;

  struct Limits {
    size_t records = kDefaultCapacity;
    // A record's footprint counts its name, its rdata and what the cache keeps beside it.
    size_t bytes = 4 << 20;
    // What one source may hold: an eighth of the cache leaves room for every room's few
    // records beside seven hosts that fill their share.
    size_t recordsPerSource = kDefaultCapacity / 8;
    size_t bytesPerSource = (4 << 20) / 8;

    // The default shares of `records` records.
    static Limits forCapacity(size_t records);
  };

  struct Entry {
    ResourceRecord record;  // ttl as received, capped
    DispatchTime received;
    DispatchTime expires;
    uint32_t interfaceIndex = 0;
    uint8_t refreshesSent = 0;  // of the 80/85/90/95% refresh queries (section 5.2)
    IPAddress sender;           // who sent it last

    // Remaining TTL in whole seconds at `now`, as a known answer carries it.
    uint32_t remainingTTL(DispatchTime now) const;
  };

  // Who sent a record: its address, on an interface.
  struct Source {
    IPAddress address;
    uint32_t interfaceIndex = 0;
    bool operator==(const Source&) const = default;
  };

  enum class Change : uint8_t { added, removed };
  using Observer = std::function<void(const ResourceRecord&, Change)>;

  explicit RecordCache(size_t capacity = kDefaultCapacity)
      : RecordCache(Limits::forCapacity(capacity)) {}
  explicit RecordCache(Limits limits) : limits_(limits) {}

  // Called for each record that enters or leaves the cache (not for TTL refreshes).
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Adds or refreshes a record heard at `now` from `source`; its entry, or nothing for a
  // goodbye or a record not kept. `answersOurQuestion` protects it for as long as it lives.
  const Entry* insert(const ResourceRecord& record, DispatchTime now, const Source& source,
                      bool answersOurQuestion = false);
  const Entry* insert(const ResourceRecord& record, DispatchTime now, uint32_t interfaceIndex) {
    return insert(record, now, Source{IPAddress{}, interfaceIndex});
  }
  // Applies the cache-flush rule for the set of `record` (call once per set per packet,
  // before inserting the set's records of that packet).
  void flushOthers(const ResourceRecord& record, DispatchTime now);

  // Removes this record (name, type, class and rdata) at once, if held.
  void forget(const ResourceRecord& record);

  // Removes every record that has expired by `now`.
  void expire(DispatchTime now);
  // The earliest expiry; max when empty.
  DispatchTime nextExpiry() const;
  // When expired records are worth a wake-up of their own: kPurgeDelay after the earliest
  // expiry, so that such wake-ups come at least that far apart and each frees whatever has
  // expired by then; and only while the cache holds more than a sixteenth of either bound.
  // Below that, expired records wait for the next packet or wake-up: the few records of a
  // quiet link (an engine's own announcements come back to it) are not worth waking for,
  // while the records of a flood that fell silent are freed without any traffic. Max when
  // there is nothing worth purging.
  DispatchTime nextPurge() const;
  static constexpr std::chrono::seconds kPurgeDelay{10};
  // Removes every record heard on an interface not in `kept` (the others went away).
  void keepInterfaces(const std::vector<uint32_t>& kept);

  // Records of a watched name and type are the ones whose expiry someone must hear of at
  // its time (a browse); others may go whenever the cache next looks. Counted.
  void watch(const DomainName& name, uint16_t type);
  void unwatch(const DomainName& name, uint16_t type);
  // The earliest expiry of a watched record; max when none.
  DispatchTime nextWatchedExpiry() const;

  // Records of a protected name and type leave only when nothing unrelated is left to
  // make room. Counted.
  void protect(const DomainName& name, uint16_t type);
  void unprotect(const DomainName& name, uint16_t type);

  // Live records of a name and type (ANY matches every type).
  std::vector<const Entry*> lookup(const DomainName& name, uint16_t type, DispatchTime now) const;
  std::vector<Entry*> lookupForUpdate(const DomainName& name, uint16_t type, DispatchTime now);
  Entry* find(const ResourceRecord& record);

  size_t size() const { return size_; }
  size_t capacity() const { return limits_.records; }
  size_t bytes() const { return bytes_; }
  const Limits& limits() const { return limits_; }
  // What one source holds now.
  size_t recordsFrom(const Source& source) const;

 private:
  struct Key {
    DomainName name;
    uint16_t type;
    bool operator==(const Key& other) const { return type == other.type && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.name.hash() * 31 + key.type; }
  };
  struct SourceHash {
    size_t operator()(const Source& source) const;
  };
  using ExpiryKey = std::pair<DispatchTime, uint64_t>;
  struct Slot {
    Entry entry;
    uint64_t serial;
    uint64_t heard;  // the order in which records were last heard; unique
    size_t bytes;
    Source source;
    bool answersOurQuestion;
  };
  // A slot found again from an order: its set's key and its serial.
  struct SlotRef {
    const Key* key;  // keys of sets_ are stable
    uint64_t serial;
  };
  struct Usage {
    size_t records = 0;
    size_t bytes = 0;
    std::map<uint64_t, SlotRef> byHeard;
  };

  void setExpiry(const Key& key, Slot& slot, DispatchTime expires);
  bool isWatched(const Key& key) const { return !watched_.empty() && watched_.contains(key); }
  bool isProtected(const Key& key, const Slot& slot) const {
    return slot.answersOurQuestion || (!protected_.empty() && protected_.contains(key));
  }
  void account(const Key& key, const Slot& slot);
  void unaccount(const Key& key, const Slot& slot);
  void reheard(const Key& key, Slot& slot);
  void remove(SlotRef ref);
  void removeAt(const Key& key, size_t index);
  bool evictUnrelated();
  bool evictProtected();
  void evictFromSource(const Source& source);
  void moveProtection(const Key& key, bool nowProtected);

  Limits limits_;
  size_t size_ = 0;
  size_t bytes_ = 0;
  uint64_t nextSerial_ = 0;
  uint64_t nextHeard_ = 0;
  std::unordered_map<Key, std::vector<Slot>, KeyHash> sets_;
  // Expiry order; the value finds the slot again.
  std::map<ExpiryKey, const Key*> byExpiry_;
  // Least recently heard first: [0] unrelated, [1] protected.
  std::map<uint64_t, SlotRef> byHeard_[2];
  std::unordered_map<Source, Usage, SourceHash> sources_;
  std::unordered_map<Key, int, KeyHash> watched_;
  std::set<ExpiryKey> watchedExpiry_;
  std::unordered_map<Key, int, KeyHash> protected_;
  Observer observer_;
};

}  // namespace mox::mdns
