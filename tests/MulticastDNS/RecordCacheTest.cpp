// The record cache: TTLs, goodbyes, cache-flush and its bound.
#include <gtest/gtest.h>

#include <set>

#include "Platform/MulticastDNS/RecordCache.h"

namespace mox::mdns {
namespace {

const DomainName kHost = *DomainName::parse("host.local.");
const DispatchTime kStart{std::chrono::hours(1)};

ResourceRecord a(uint8_t last, uint32_t ttl, bool flush = false) {
  auto record = ResourceRecord::address(kHost, IPAddress{Family::v4, {198, 18, 0, last}}, ttl);
  record.cacheFlush = flush;
  return record;
}

size_t live(const RecordCache& cache, DispatchTime at) {
  return cache.lookup(kHost, RecordType::A, at).size();
}

TEST(RecordCacheTest, RecordsLiveForTheirTTLAndRefreshesExtendThem) {
  RecordCache cache;
  cache.insert(a(1, 120), kStart, 1);
  EXPECT_EQ(live(cache, kStart + 119.9), 1u);
  EXPECT_EQ(live(cache, kStart + 120.0), 0u);
  cache.insert(a(1, 120), kStart + 100, 1);
  EXPECT_EQ(live(cache, kStart + 219.9), 1u);
  EXPECT_EQ(cache.lookup(kHost, RecordType::A, kStart + 160)[0]->remainingTTL(kStart + 160), 60u);
  cache.expire(kStart + 220);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCacheTest, AGoodbyeLeavesOneSecondOfGrace) {
  RecordCache cache;
  std::vector<RecordCache::Change> changes;
  cache.setObserver([&](const ResourceRecord&, RecordCache::Change c) { changes.push_back(c); });
  cache.insert(a(1, 120), kStart, 1);
  cache.insert(a(1, 0), kStart + 10, 1);
  EXPECT_EQ(live(cache, kStart + 10.9), 1u);
  EXPECT_EQ(cache.nextExpiry(), kStart + 11.0);
  cache.expire(kStart + 11.0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(changes, (std::vector{RecordCache::Change::added, RecordCache::Change::removed}));
  // A goodbye for something never held leaves nothing behind.
  cache.insert(a(2, 0), kStart + 12, 1);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCacheTest, CacheFlushEndsOlderMembersOfTheSetAfterOneSecond) {
  RecordCache cache;
  cache.insert(a(1, 120), kStart, 1);        // old address
  cache.insert(a(2, 120), kStart + 5.0, 1);  // same burst as the flush below
  const DispatchTime now = kStart + 5.5;
  cache.flushOthers(a(3, 120, true), now);
  cache.insert(a(3, 120, true), now, 1);
  EXPECT_EQ(live(cache, now + 0.9), 3u);
  // The record heard more than a second ago goes; the one of this burst stays.
  const auto left = cache.lookup(kHost, RecordType::A, now + 1.0);
  ASSERT_EQ(left.size(), 2u);
  for (const auto* entry : left) {
    EXPECT_NE(entry->record.addressValue()->bytes[3], 1);
  }
}

TEST(RecordCacheTest, AtItsBoundTheRecordClosestToExpiryMakesRoom) {
  RecordCache cache(3);
  cache.insert(a(1, 100), kStart, 1);
  cache.insert(a(2, 50), kStart, 1);
  cache.insert(a(3, 300), kStart, 1);
  cache.insert(a(4, 200), kStart, 1);
  EXPECT_EQ(cache.size(), 3u);
  std::set<uint8_t> kept;
  for (const auto* entry : cache.lookup(kHost, RecordType::A, kStart)) {
    kept.insert(entry->record.addressValue()->bytes[3]);
  }
  EXPECT_EQ(kept, (std::set<uint8_t>{1, 3, 4}));
  for (uint8_t i = 10; i < 200; ++i) {
    cache.insert(a(i, 1000u + i), kStart, 1);
    ASSERT_LE(cache.size(), 3u);
  }
}

TEST(RecordCacheTest, OnlyWatchedRecordsCountForTheNextWatchedExpiry) {
  RecordCache cache;
  const DomainName type = *DomainName::parse("_t._tcp.local.");
  cache.insert(a(1, 10), kStart, 1);
  cache.insert(ResourceRecord::pointer(type, *type.prepending("x"), 100), kStart, 1);
  EXPECT_EQ(cache.nextWatchedExpiry(), DispatchTime{std::chrono::nanoseconds::max()});
  cache.watch(type, RecordType::PTR);
  EXPECT_EQ(cache.nextWatchedExpiry(), kStart + 100.0);
  cache.insert(ResourceRecord::pointer(type, *type.prepending("x"), 0), kStart + 1, 1);
  EXPECT_EQ(cache.nextWatchedExpiry(), kStart + 2.0);
  cache.unwatch(type, RecordType::PTR);
  EXPECT_EQ(cache.nextWatchedExpiry(), DispatchTime{std::chrono::nanoseconds::max()});
}

}  // namespace
}  // namespace mox::mdns
