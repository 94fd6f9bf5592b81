#include "Platform/MulticastDNS/RecordCache.h"

#include <algorithm>

namespace mox::mdns {

namespace {

DispatchTime after(DispatchTime time, double seconds) {
  return time + seconds;
}

constexpr double kGoodbyeGrace = 1.0;  // RFC 6762 section 10.1

}  // namespace

uint32_t RecordCache::Entry::remainingTTL(DispatchTime now) const {
  if (expires <= now) {
    return 0;
  }
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(expires.uptime - now.uptime);
  return static_cast<uint32_t>(left.count());
}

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

const RecordCache::Entry* RecordCache::insert(const ResourceRecord& record, DispatchTime now,
                                              uint32_t interfaceIndex) {
  Key key{record.name, record.type};
  auto found = sets_.find(key);
  if (found != sets_.end()) {
    for (auto& slot : found->second) {
      if (slot.entry.record.rrclass == record.rrclass && slot.entry.record.rdata == record.rdata) {
        const DispatchTime expires =
            record.ttl == 0 ? after(now, kGoodbyeGrace) : after(now, record.ttl);
        if (record.ttl == 0) {
          // A goodbye only shortens: a record already on its way out keeps its time.
          if (expires < slot.entry.expires) {
            setExpiry(found->first, slot, expires);
          }
          return nullptr;
        }
        slot.entry.record.ttl = record.ttl;
        slot.entry.record.cacheFlush = record.cacheFlush;
        slot.entry.received = now;
        slot.entry.interfaceIndex = interfaceIndex;
        slot.entry.refreshesSent = 0;
        setExpiry(found->first, slot, expires);
        return &slot.entry;
      }
    }
  }
  if (record.ttl == 0) {
    return nullptr;  // a goodbye for something we never held
  }
  if (size_ >= capacity_) {
    evictOne();
    found = sets_.find(key);  // eviction may have removed the set
  }
  if (found == sets_.end()) {
    found = sets_.emplace(std::move(key), std::vector<Slot>{}).first;
  }
  const uint64_t serial = nextSerial_++;
  Entry entry{record, now, after(now, record.ttl), interfaceIndex, 0};
  byExpiry_.emplace(ExpiryKey{entry.expires, serial}, &found->first);
  if (isWatched(found->first)) {
    watchedExpiry_.insert(ExpiryKey{entry.expires, serial});
  }
  found->second.push_back(Slot{std::move(entry), serial});
  ++size_;
  const Entry* added = &found->second.back().entry;
  if (observer_) {
    observer_(record, Change::added);
  }
  return added;
}

void RecordCache::flushOthers(const ResourceRecord& record, DispatchTime now) {
  auto found = sets_.find(Key{record.name, record.type});
  if (found == sets_.end()) {
    return;
  }
  const DispatchTime graceEnd = after(now, kGoodbyeGrace);
  for (auto& slot : found->second) {
    // Records received within the last second belong to the same announcement burst.
    if (slot.entry.record.rrclass == record.rrclass && after(slot.entry.received, 1.0) < now &&
        slot.entry.expires > graceEnd) {
      setExpiry(found->first, slot, graceEnd);
    }
  }
}

void RecordCache::removeAt(const Key& key, size_t index) {
  auto found = sets_.find(key);
  auto& slots = found->second;
  Slot slot = std::move(slots[index]);
  byExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
  watchedExpiry_.erase(ExpiryKey{slot.entry.expires, slot.serial});
  slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
  --size_;
  if (slots.empty()) {
    sets_.erase(found);
  }
  if (observer_) {
    observer_(slot.entry.record, Change::removed);
  }
}

void RecordCache::evictOne() {
  if (byExpiry_.empty()) {
    return;
  }
  const auto [expiryKey, key] = *byExpiry_.begin();
  const Key copy = *key;
  auto& slots = sets_.find(copy)->second;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].serial == expiryKey.second) {
      removeAt(copy, i);
      return;
    }
  }
}

void RecordCache::expire(DispatchTime now) {
  while (!byExpiry_.empty() && byExpiry_.begin()->first.first <= now) {
    evictOne();
  }
}

DispatchTime RecordCache::nextExpiry() const {
  if (byExpiry_.empty()) {
    return DispatchTime{std::chrono::nanoseconds::max()};
  }
  return byExpiry_.begin()->first.first;
}

void RecordCache::watch(const DomainName& name, uint16_t type) {
  Key key{name, type};
  if (watched_[key]++ > 0) {
    return;
  }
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
  for (uint16_t t :
       {RecordType::A, RecordType::AAAA, RecordType::PTR, RecordType::SRV, RecordType::TXT}) {
    auto found = sets_.find(Key{name, t});
    if (found != sets_.end()) {
      collect(found->second);
    }
  }
  return result;
}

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
