/*
 * Keeps heard records in sets by name and type, with further indexes that answer what expires
 * next, who was heard least recently and what one source holds. A packet's records come in through
 * flushOthers and then insert, which refreshes a match or evicts until the newcomer fits. Removals
 * funnel through removeAt, which clears the indexes, drops the slot and tells the observer. The
 * indexes refer to a slot by its stored key and serial, and are sorted by its expiry or heard
 * number, so those fields may change only together with the index entries built from them.
 */
#include "Platform/MulticastDNS/RecordCache.h"

#include <algorithm>

namespace mox::mdns {

namespace {

DispatchTime after(DispatchTime time, double seconds) {
  return time + seconds;
}

constexpr double kGoodbyeGrace = 1.0;  // RFC 6762 section 10.1

// What the cache keeps beside a record's name and rdata: the entry itself and a node in
// each of its orders (expiry, heard, its source's heard) and its set.
constexpr size_t kBookkeeping = 4 * 64;

// Slot is private to the cache, so its size is passed in. The result is stored in the slot, so
// that unaccount subtracts exactly what account added.
size_t footprint(const ResourceRecord& record, size_t slotSize) {
  return slotSize + kBookkeeping + record.name.wire().size() + record.rdata.size();
}

}  // namespace

RecordCache::Limits RecordCache::Limits::forCapacity(size_t records) {
  Limits limits;
  limits.records = records;
  // 4096 records give a share of 512; for 5 the division gives 0 and the share becomes 1. The byte
  // limits keep their defaults whatever the capacity.
  limits.recordsPerSource = std::max<size_t>(records / 8, 1);
  return limits;
}

size_t RecordCache::SourceHash::operator()(const Source& source) const {
  // The interface is part of the identity: the same address heard on two interfaces counts as two
  // sources, each with its own share.
  size_t hash = source.interfaceIndex * 131 + static_cast<size_t>(source.address.family);
  for (uint8_t byte : source.address.bytes) {
    hash = hash * 31 + byte;
  }
  return hash;
}

uint32_t RecordCache::Entry::remainingTTL(DispatchTime now) const {
  if (expires <= now) {
    return 0;
  }
  // Fractions are cut off, so 1.9 seconds left gives 1, and a record in its last second gives 0
  // although it is still live.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(expires.uptime - now.uptime);
  return static_cast<uint32_t>(left.count());
}

// The index entries are found by the old expiry, so they are erased before the slot's field is
// overwritten. Assigning `expires` alone would strand them under a key nobody can compute again.
void RecordCache::setExpiry(const Key& key, Slot& slot, DispatchTime expires) {
  if (isWatched(key)) {
    watchedExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
    watchedExpiry_.insert(ExpiryKey{expires, slot.serial});
  }
  // `key` is the one stored in sets_, so its address stays valid.
  byExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
  slot.entry.expires = expires;
  byExpiry_.emplace(ExpiryKey{expires, slot.serial}, &key);
}

// Enters a slot in the totals, the heard order of its protection class and its source's usage. The
// expiry indexes are kept separately by the callers.
void RecordCache::account(const Key& key, const Slot& slot) {
  ++size_;
  bytes_ += slot.bytes;
  byHeard_[isProtected(key, slot) ? 1 : 0].emplace(slot.heard, SlotRef{&key, slot.serial});
  Usage& usage = sources_[slot.source];
  ++usage.records;
  usage.bytes += slot.bytes;
  usage.byHeard.emplace(slot.heard, SlotRef{&key, slot.serial});
}

// The exact reverse of account. It finds the entries through the slot's heard number, source and
// protection, so it must run before any of these change.
void RecordCache::unaccount(const Key& key, const Slot& slot) {
  --size_;
  bytes_ -= slot.bytes;
  byHeard_[isProtected(key, slot) ? 1 : 0].erase(slot.heard);
  auto usage = sources_.find(slot.source);
  if (usage == sources_.end()) {
    return;
  }
  --usage->second.records;
  usage->second.bytes -= slot.bytes;
  usage->second.byHeard.erase(slot.heard);
  if (usage->second.records == 0) {
    // Dropping empty usages keeps the map from growing with senders that hold nothing, and lets
    // evictFromSource rely on a usage having a first record.
    sources_.erase(usage);
  }
}

// Moves the existing map nodes instead of erasing and inserting, which saves allocations. The new
// number is the highest so far, so the end is the right hint. The slot must already be accounted
// for, with source and protection unchanged, or extract would find no node.
void RecordCache::reheard(const Key& key, Slot& slot) {
  const uint64_t heard = nextHeard_++;
  auto& order = byHeard_[isProtected(key, slot) ? 1 : 0];
  auto node = order.extract(slot.heard);
  node.key() = heard;
  order.insert(order.end(), std::move(node));
  auto& usage = sources_.find(slot.source)->second;
  auto ofSource = usage.byHeard.extract(slot.heard);
  ofSource.key() = heard;
  usage.byHeard.insert(usage.byHeard.end(), std::move(ofSource));
  slot.heard = heard;
}

const RecordCache::Entry* RecordCache::insert(const ResourceRecord& record, DispatchTime now,
                                              const Source& source, bool answersOurQuestion) {
  const uint32_t ttl = std::min(record.ttl, kMaxTTL);
  Key key{record.name, record.type};
  auto found = sets_.find(key);
  if (found != sets_.end()) {
    for (auto& slot : found->second) {
      // Class and rdata tell records of a set apart. TTL and the cache-flush bit do not, so a
      // change in them refreshes the slot instead of adding a second one.
      if (slot.entry.record.rrclass != record.rrclass || slot.entry.record.rdata != record.rdata) {
        continue;
      }
      const DispatchTime expires = ttl == 0 ? after(now, kGoodbyeGrace) : after(now, ttl);
      if (ttl == 0) {
        // A goodbye only shortens: a record already on its way out keeps its time.
        if (expires < slot.entry.expires) {
          setExpiry(found->first, slot, expires);
        }
        return nullptr;
      }
      slot.entry.record.ttl = ttl;
      slot.entry.record.cacheFlush = record.cacheFlush;
      slot.entry.received = now;
      slot.entry.interfaceIndex = source.interfaceIndex;
      slot.entry.refreshesSent = 0;
      slot.entry.sender = source.address;
      // The second half fails only when the record becomes an answer to our question just now. It
      // may then have to change heard order, which reheard cannot do.
      if (slot.source == source && (slot.answersOurQuestion || !answersOurQuestion)) {
        // Heard again from the same source: only its place in the orders moves, to the end.
        reheard(found->first, slot);
      } else {
        unaccount(found->first, slot);
        slot.heard = nextHeard_++;
        slot.source = source;
        // Once set, this stays set: a later unsolicited copy does not take the protection away.
        slot.answersOurQuestion = slot.answersOurQuestion || answersOurQuestion;
        account(found->first, slot);
      }
      setExpiry(found->first, slot, expires);
      const Entry* refreshed = &slot.entry;
      // Heard again from another source, it may now pass that source's share.
      const Usage& usage = sources_[source];
      if (usage.records > limits_.recordsPerSource || usage.bytes > limits_.bytesPerSource) {
        evictFromSource(source);
        // The eviction may have hit this very record, when it is the source's only unrelated one,
        // or shifted its slot within the vector. Looking it up again gives the current address, or
        // null.
        return find(record);
      }
      return refreshed;
    }
  }
  if (ttl == 0) {
    return nullptr;  // a goodbye for something we never held
  }
  const size_t bytes = footprint(record, sizeof(Slot));
  // A record larger than a bound by itself would empty the source's share or the cache and still
  // not fit, so it is refused before anything is evicted.
  if (bytes > limits_.bytesPerSource || bytes > limits_.bytes) {
    return nullptr;
  }
  const bool isProtectedNew = answersOurQuestion || protected_.contains(key);
  // This source's share first: beyond it, only its own records make room.
  for (auto usage = sources_.find(source);
       usage != sources_.end() && (usage->second.records + 1 > limits_.recordsPerSource ||
                                   usage->second.bytes + bytes > limits_.bytesPerSource);
       usage = sources_.find(source)) {
    // Removing the source's last record also erases its usage, so the loop looks the usage up
    // afresh after each eviction.
    evictFromSource(source);
  }
  while (size_ + 1 > limits_.records || bytes_ + bytes > limits_.bytes) {
    if (evictUnrelated()) {
      continue;
    }
    // Only protected records are left: they stay for what waits for them, and an
    // unrelated newcomer is not kept.
    if (!isProtectedNew || !evictProtected()) {
      return nullptr;
    }
  }
  found = sets_.find(key);  // eviction may have removed the set
  if (found == sets_.end()) {
    found = sets_.emplace(std::move(key), std::vector<Slot>{}).first;
  }
  ResourceRecord kept = record;
  kept.ttl = ttl;
  // The serial names the slot for its whole life, while the heard number is replaced at each
  // refresh.
  Slot slot{Entry{std::move(kept), now, after(now, ttl), source.interfaceIndex, 0, source.address},
            nextSerial_++,
            nextHeard_++,
            bytes,
            source,
            answersOurQuestion};
  // The indexes store the address of the key inside sets_, so the set must exist by now; the local
  // key may have been moved from.
  byExpiry_.emplace(ExpiryKey{slot.entry.expires, slot.serial}, &found->first);
  if (isWatched(found->first)) {
    watchedExpiry_.insert(ExpiryKey{slot.entry.expires, slot.serial});
  }
  account(found->first, slot);
  // This may move the set's other slots in memory, so Entry pointers obtained earlier for this
  // name and type must not be used after an insert.
  found->second.push_back(std::move(slot));
  const Entry* added = &found->second.back().entry;
  if (observer_) {
    observer_(added->record, Change::added);
  }
  return added;
}

void RecordCache::flushOthers(const ResourceRecord& record, DispatchTime now) {
  auto found = sets_.find(Key{record.name, record.type});
  if (found == sets_.end()) {
    return;
  }
  const DispatchTime graceEnd = after(now, kGoodbyeGrace);
  // A record received at 10.0 is spared by a flush at 10.5 or 11.0; one at 12.0 makes it expire at
  // 13.0. The announced record itself is not exempt: if held, it is shortened too, and the insert
  // that follows gives it its full TTL back.
  for (auto& slot : found->second) {
    // Records received within the last second belong to the same announcement burst.
    if (slot.entry.record.rrclass == record.rrclass && after(slot.entry.received, 1.0) < now &&
        slot.entry.expires > graceEnd) {
      setExpiry(found->first, slot, graceEnd);
    }
  }
}

void RecordCache::forget(const ResourceRecord& record) {
  auto found = sets_.find(Key{record.name, record.type});
  if (found == sets_.end()) {
    return;
  }
  const auto& slots = found->second;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].entry.record.rrclass == record.rrclass &&
        slots[i].entry.record.rdata == record.rdata) {
      removeAt(found->first, i);
      return;
    }
  }
}

// `key` may be the stored key itself, which dies with the set, so it is not read after the erase.
// The slot is moved out first because the observer still needs its record once everything else is
// gone.
void RecordCache::removeAt(const Key& key, size_t index) {
  auto found = sets_.find(key);
  auto& slots = found->second;
  Slot slot = std::move(slots[index]);
  byExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
  watchedExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
  unaccount(found->first, slot);
  slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
  if (slots.empty()) {
    sets_.erase(found);
  }
  if (observer_) {
    observer_(slot.entry.record, Change::removed);
  }
}

// Searches by serial because positions in the vector shift with each removal. The reference is
// taken by value, since the order it was read from loses that node on the way.
void RecordCache::remove(SlotRef ref) {
  const Key key = *ref.key;  // the stored key goes with its set's last record
  auto& slots = sets_.find(key)->second;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].serial == ref.serial) {
      removeAt(key, i);
      return;
    }
  }
}

bool RecordCache::evictUnrelated() {
  if (byHeard_[0].empty()) {
    return false;
  }
  remove(byHeard_[0].begin()->second);
  return true;
}

bool RecordCache::evictProtected() {
  if (byHeard_[1].empty()) {
    return false;
  }
  remove(byHeard_[1].begin()->second);
  return true;
}

void RecordCache::evictFromSource(const Source& source) {
  auto usage = sources_.find(source);
  if (usage == sources_.end()) {
    return;
  }
  // Its least recently heard unrelated record, or its least recently heard one.
  for (const auto& [heard, ref] : usage->second.byHeard) {
    // Heard numbers are unique across the cache, so finding one in the unrelated order proves that
    // this slot is unrelated. If a source holds 3 (protected), 7 and 9 (unrelated), 7 goes.
    if (byHeard_[0].contains(heard)) {
      remove(ref);
      return;
    }
  }
  remove(usage->second.byHeard.begin()->second);
}

// The nodes keep their heard numbers, so records take their place by age in the other order rather
// than counting as newly heard.
void RecordCache::moveProtection(const Key& key, bool nowProtected) {
  auto found = sets_.find(key);
  if (found == sets_.end()) {
    return;
  }
  for (const auto& slot : found->second) {
    if (slot.answersOurQuestion) {
      continue;  // protected either way
    }
    auto node = byHeard_[nowProtected ? 0 : 1].extract(slot.heard);
    if (!node.empty()) {
      byHeard_[nowProtected ? 1 : 0].insert(std::move(node));
    }
  }
}

void RecordCache::protect(const DomainName& name, uint16_t type) {
  Key key{name, type};
  if (protected_[key]++ == 0) {
    moveProtection(key, true);
  }
}

void RecordCache::unprotect(const DomainName& name, uint16_t type) {
  Key key{name, type};
  auto count = protected_.find(key);
  if (count == protected_.end() || --count->second > 0) {
    return;
  }
  // isProtected tests for presence, not for the count, so an entry left at zero would still
  // protect.
  protected_.erase(count);
  moveProtection(key, false);
}

size_t RecordCache::recordsFrom(const Source& source) const {
  auto usage = sources_.find(source);
  return usage == sources_.end() ? 0 : usage->second.records;
}

void RecordCache::expire(DispatchTime now) {
  while (!byExpiry_.empty() && byExpiry_.begin()->first.first <= now) {
    // Copied, not bound by reference, because remove erases this node. Expiry at exactly `now`
    // counts as expired, matching lookup, which returns only later ones.
    const auto [expiryKey, key] = *byExpiry_.begin();
    remove(SlotRef{key, expiryKey.second});
  }
}

void RecordCache::keepInterfaces(const std::vector<uint32_t>& kept) {
  // Collected first, since removing during the walk would invalidate the iteration. A stored key
  // lives as long as its set has a slot, so the references still waiting stay valid. An empty
  // `kept` clears the cache.
  std::vector<SlotRef> gone;
  for (const auto& [key, slots] : sets_) {
    for (const auto& slot : slots) {
      if (std::find(kept.begin(), kept.end(), slot.entry.interfaceIndex) == kept.end()) {
        gone.push_back(SlotRef{&key, slot.serial});
      }
    }
  }
  for (const SlotRef& ref : gone) {
    remove(ref);
  }
}

DispatchTime RecordCache::nextExpiry() const {
  if (byExpiry_.empty()) {
    return DispatchTime{std::chrono::nanoseconds::max()};
  }
  return byExpiry_.begin()->first.first;
}

DispatchTime RecordCache::nextPurge() const {
  // With the default limits, no purge is due up to 256 records and 256 KiB; passing either is
  // enough. An earliest expiry at 100 seconds then gives a wake-up at 110.
  if (byExpiry_.empty() || (size_ <= limits_.records / 16 && bytes_ <= limits_.bytes / 16)) {
    return DispatchTime{std::chrono::nanoseconds::max()};
  }
  return DispatchTime{nextExpiry().uptime + kPurgeDelay};
}

void RecordCache::watch(const DomainName& name, uint16_t type) {
  Key key{name, type};
  if (watched_[key]++ > 0) {
    return;
  }
  // Only the first watch has to index what is already held; from then on insert and setExpiry keep
  // the index current.
  if (auto found = sets_.find(key); found != sets_.end()) {
    for (const auto& slot : found->second) {
      watchedExpiry_.insert(ExpiryKey{slot.entry.expires, slot.serial});
    }
  }
}

void RecordCache::unwatch(const DomainName& name, uint16_t type) {
  Key key{name, type};
  auto count = watched_.find(key);
  if (count == watched_.end() || --count->second > 0) {
    return;
  }
  watched_.erase(count);
  // setExpiry leaves the watched index alone once the key is unwatched, so entries left here would
  // go stale at the next refresh and report a wrong deadline.
  if (auto found = sets_.find(key); found != sets_.end()) {
    for (const auto& slot : found->second) {
      watchedExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
    }
  }
}

DispatchTime RecordCache::nextWatchedExpiry() const {
  if (watchedExpiry_.empty()) {
    return DispatchTime{std::chrono::nanoseconds::max()};
  }
  return watchedExpiry_.begin()->first;
}

std::vector<const RecordCache::Entry*> RecordCache::lookup(const DomainName& name, uint16_t type,
                                                           DispatchTime now) const {
  std::vector<const Entry*> result;
  const auto collect = [&](const std::vector<Slot>& slots) {
    for (const auto& slot : slots) {
      // Expired records can linger until expire runs, so they are filtered out here. The pointers
      // hold only until the cache is next changed.
      if (slot.entry.expires > now) {
        result.push_back(&slot.entry);
      }
    }
  };
  if (type != RecordType::ANY) {
    auto found = sets_.find(Key{name, type});
    if (found != sets_.end()) {
      collect(found->second);
    }
    return result;
  }
  // Sets are keyed by type, so ANY takes one search per type listed, and the results come grouped
  // in this order.
  for (uint16_t t :
       {RecordType::A, RecordType::AAAA, RecordType::PTR, RecordType::SRV, RecordType::TXT}) {
    auto found = sets_.find(Key{name, t});
    if (found != sets_.end()) {
      collect(found->second);
    }
  }
  return result;
}

// Callers may edit an entry but must leave `expires` alone, as the expiry indexes are sorted by
// it. The type is matched literally; ANY is not expanded here.
std::vector<RecordCache::Entry*> RecordCache::lookupForUpdate(const DomainName& name, uint16_t type,
                                                              DispatchTime now) {
  std::vector<Entry*> result;
  auto found = sets_.find(Key{name, type});
  if (found != sets_.end()) {
    for (auto& slot : found->second) {
      if (slot.entry.expires > now) {
        result.push_back(&slot.entry);
      }
    }
  }
  return result;
}

// Unlike lookup, this ignores expiry and can return a record whose time has passed but which has
// not been removed yet.
RecordCache::Entry* RecordCache::find(const ResourceRecord& record) {
  auto found = sets_.find(Key{record.name, record.type});
  if (found == sets_.end()) {
    return nullptr;
  }
  for (auto& slot : found->second) {
    if (slot.entry.record.rrclass == record.rrclass && slot.entry.record.rdata == record.rdata) {
      return &slot.entry;
    }
  }
  return nullptr;
}

}  // namespace mox::mdns
