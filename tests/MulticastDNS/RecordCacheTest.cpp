// The record cache: TTLs, goodbyes, cache-flush, and what stays when it is full.
#include <gtest/gtest.h>

#include <set>

#include "Platform/MulticastDNS/RecordCache.h"

namespace mox::mdns {
namespace {

// Records for this one name share a record set, so the tests below tell them apart by the last
// byte of the address alone.
const DomainName kHost = *DomainName::parse("host.local.");
// Times in these tests are offsets in seconds from this instant and are handed to the cache, so
// expiry is checked without sleeping.
const DispatchTime kStart{std::chrono::hours(1)};

// Two calls with the same `last` describe the same record, whatever the TTL: inserting the second
// refreshes the first, or with TTL 0 says goodbye to it. Another `last` gives a further member of
// the same set.
ResourceRecord a(uint8_t last, uint32_t ttl, bool flush = false) {
  auto record = ResourceRecord::address(kHost, IPAddress{Family::v4, {198, 18, 0, last}}, ttl);
  record.cacheFlush = flush;
  return record;
}

// Asks about any instant, also a future one, because lookup filters by the time it is given and
// removes nothing.
size_t live(const RecordCache& cache, DispatchTime at) {
  return cache.lookup(kHost, RecordType::A, at).size();
}

TEST(RecordCacheTest, RecordsLiveForTheirTTLAndRefreshesExtendThem) {
  RecordCache cache;
  cache.insert(a(1, 120), kStart, 1);
  EXPECT_EQ(live(cache, kStart + 119.9), 1u);
  // The end of the TTL is exclusive: at exactly 120 s the record is no longer found, though expire
  // has not run yet.
  EXPECT_EQ(live(cache, kStart + 120.0), 0u);
  // A refresh counts the TTL from when it was heard: 100 + 120 = 220, so the record lives at 219.9
  // and has 60 s left at 160.
  cache.insert(a(1, 120), kStart + 100, 1);
  EXPECT_EQ(live(cache, kStart + 219.9), 1u);
  EXPECT_EQ(cache.lookup(kHost, RecordType::A, kStart + 160)[0]->remainingTTL(kStart + 160), 60u);
  // size counts what is stored, expired or not, so it takes expire to bring it to zero.
  cache.expire(kStart + 220);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCacheTest, AGoodbyeLeavesOneSecondOfGrace) {
  RecordCache cache;
  std::vector<RecordCache::Change> changes;
  cache.setObserver([&](const ResourceRecord&, RecordCache::Change c) { changes.push_back(c); });
  cache.insert(a(1, 120), kStart, 1);
  // TTL 0 does not remove the record. It moves the expiry to one second after the goodbye, 10 + 1
  // = 11, instead of the original 120.
  cache.insert(a(1, 0), kStart + 10, 1);
  EXPECT_EQ(live(cache, kStart + 10.9), 1u);
  EXPECT_EQ(cache.nextExpiry(), kStart + 11.0);
  cache.expire(kStart + 11.0);
  EXPECT_EQ(cache.size(), 0u);
  // The goodbye itself reports no change; observers hear of the removal when expire drops the
  // record.
  EXPECT_EQ(changes, (std::vector{RecordCache::Change::added, RecordCache::Change::removed}));
  // A goodbye for something never held leaves nothing behind.
  cache.insert(a(2, 0), kStart + 12, 1);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCacheTest, CacheFlushEndsOlderMembersOfTheSetAfterOneSecond) {
  RecordCache cache;
  cache.insert(a(1, 120), kStart, 1);        // old address
  cache.insert(a(2, 120), kStart + 5.0, 1);  // same burst as the flush below
  // At this point record 1 is 5.5 s old and record 2 only 0.5 s, on either side of the one second
  // that separates older members from those of the same burst.
  const DispatchTime now = kStart + 5.5;
  // The flush is a step of its own, before the insert: it shortens record 1 to end at 5.5 + 1 =
  // 6.5 s and does not store record 3 itself.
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

// Records of other names, one per number, from one source unless told.
ResourceRecord other(int i, uint32_t ttl = 4500) {
  // The last address byte wraps past 255 (record 999 gets 231), but the number in the name keeps
  // the records distinct.
  return ResourceRecord::address(*DomainName::parse("other-" + std::to_string(i) + ".local."),
                                 IPAddress{Family::v4, {198, 18, 1, static_cast<uint8_t>(i)}},
                                 ttl);
}

// A source is an address together with an interface, so the same host heard on two interfaces
// counts as two sources.
RecordCache::Source from(uint8_t host, uint32_t interfaceIndex = 1) {
  return RecordCache::Source{IPAddress{Family::v4, {198, 18, 0, host}}, interfaceIndex};
}

// Gives the last address bytes as a set, so the order in which lookup returns records does not
// matter to the comparisons.
std::set<uint8_t> heldHosts(const RecordCache& cache, DispatchTime at) {
  std::set<uint8_t> kept;
  for (const auto* entry : cache.lookup(kHost, RecordType::A, at)) {
    kept.insert(entry->record.addressValue()->bytes[3]);
  }
  return kept;
}

TEST(RecordCacheTest, AtItsBoundUnrelatedRecordsMakeRoomLeastRecentlyHeardFirst) {
  RecordCache::Limits limits;
  limits.records = 4;
  // As high as the total bound, so neither source reaches its share and what is evicted is decided
  // by the total alone.
  limits.recordsPerSource = 4;
  const struct {
    const char* what;
    bool protectHost;        // a question of ours asks for kHost's addresses
    bool hostAnswersUs;      // records 1..3 answered our own probe
    std::set<uint8_t> kept;  // of kHost's records 1..3 and the newcomer 4
    size_t othersKept;
  } cases[] = {
      // other-1 was heard first, then 1, 2, 3, other-2: the first two heard make room.
      {"nothing protected", false, false, {2, 3, 4}, 1},
      {"protected survive, unrelated go", true, false, {1, 2, 3, 4}, 0},
      {"answers to our probe survive", false, true, {1, 2, 3, 4}, 0},
  };
  // With nothing protected, other-2 arrives as the fifth record and pushes out other-1, then
  // record 4 pushes out record 1. With records 1 to 3 kept back, other-2 is the one that goes for
  // record 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordCache cache(limits);
    if (c.protectHost) cache.protect(kHost, RecordType::A);
    // Long TTLs for the unrelated ones: the time left does not decide.
    cache.insert(other(1, 0xFFFFFFFF), kStart, from(9));
    // The last argument marks records 1 to 3 as answers to our own probe. Record 4 below is
    // inserted without it and still finds room, at the cost of an unrelated record.
    for (uint8_t i = 1; i <= 3; ++i) cache.insert(a(i, 10), kStart + i, from(1), c.hostAnswersUs);
    cache.insert(other(2, 0xFFFFFFFF), kStart + 4, from(9));
    cache.insert(a(4, 10), kStart + 5, from(2));
    EXPECT_EQ(cache.size(), 4u);
    // Record 1, heard at 1 s with a TTL of 10, would live until 11 s, so one missing at 5 s was
    // evicted and not expired.
    EXPECT_EQ(heldHosts(cache, kStart + 5), c.kept);
    EXPECT_EQ(cache.recordsFrom(from(9)), c.othersKept);
  }
}

TEST(RecordCacheTest, WhenOnlyProtectedRecordsAreLeftAnUnrelatedNewcomerIsNotKept) {
  RecordCache::Limits limits;
  limits.records = 3;
  RecordCache cache(limits);
  cache.protect(kHost, RecordType::A);
  // Each record has a source of its own, so only the total of three can be exceeded.
  for (uint8_t i = 1; i <= 3; ++i) cache.insert(a(i, 100), kStart, from(i));
  // A null result says that the newcomer was not stored; the held records are unchanged.
  EXPECT_EQ(cache.insert(other(1), kStart + 1, from(9)), nullptr);
  EXPECT_EQ(heldHosts(cache, kStart + 1), (std::set<uint8_t>{1, 2, 3}));
  // A protected newcomer takes the place of the protected record heard least recently.
  EXPECT_NE(cache.insert(a(4, 100), kStart + 1, from(4)), nullptr);
  // Records 1 to 3 were all heard at the same instant, and the one inserted first goes.
  EXPECT_EQ(heldHosts(cache, kStart + 1), (std::set<uint8_t>{2, 3, 4}));
  // Unprotected again, they make room as any other record.
  cache.unprotect(kHost, RecordType::A);
  EXPECT_NE(cache.insert(other(1), kStart + 2, from(9)), nullptr);
  // Record 2 is now the oldest, and an unrelated newcomer may displace it.
  EXPECT_EQ(heldHosts(cache, kStart + 2), (std::set<uint8_t>{3, 4}));
}

TEST(RecordCacheTest, OneSourceHoldsOnlyItsShare) {
  RecordCache::Limits limits;
  limits.records = 100;
  limits.recordsPerSource = 10;
  RecordCache cache(limits);
  cache.insert(a(1, 100), kStart, from(1));
  // All thousand arrive at one instant, so the order of insertion decides which ten remain: 990 to
  // 999.
  for (int i = 0; i < 1000; ++i) {
    cache.insert(other(i), kStart + 1, from(9));
  }
  EXPECT_EQ(cache.recordsFrom(from(9)), 10u);
  EXPECT_EQ(cache.size(), 11u);
  // Record 1 was heard before all the others, yet stays: a source over its share makes room among
  // its own records.
  EXPECT_EQ(heldHosts(cache, kStart + 1), (std::set<uint8_t>{1}));
  // Its most recent ones are what it keeps; a second interface is another source.
  EXPECT_EQ(cache.lookup(other(999).name, RecordType::A, kStart + 1).size(), 1u);
  // 989 is the last one that had to go, just outside the ten kept.
  EXPECT_EQ(cache.lookup(other(989).name, RecordType::A, kStart + 1).size(), 0u);
  cache.insert(other(1), kStart + 1, from(9, 2));
  EXPECT_EQ(cache.recordsFrom(from(9, 2)), 1u);
}

TEST(RecordCacheTest, TheByteBoundHoldsForLargeRecords) {
  RecordCache::Limits limits;
  limits.bytes = 64 * 1024;
  limits.bytesPerSource = 16 * 1024;
  RecordCache cache(limits);
  const std::string big(8000, 'x');
  for (int i = 0; i < 200; ++i) {
    const DomainName name = *DomainName::parse("big-" + std::to_string(i) + ".local.");
    // Below 200 the cast does not wrap, so each record has its own source and the total bound does
    // the evicting.
    cache.insert(ResourceRecord::text(name, big, 4500), kStart, from(static_cast<uint8_t>(i)));
    ASSERT_LE(cache.bytes(), limits.bytes);
    ASSERT_LE(cache.recordsFrom(from(static_cast<uint8_t>(i))), 1u);
  }
  // Eight texts of 8000 bytes would fit in 65536; asking for five leaves space for whatever else
  // the cache counts for a record.
  EXPECT_GE(cache.size(), 5u);
  // One record larger than a source's share is never kept.
  const std::string huge(20 * 1024, 'x');
  // 20480 bytes exceed the share of 16384, so the record is refused even though the whole cache
  // could hold it.
  EXPECT_EQ(cache.insert(ResourceRecord::text(kHost, huge, 4500), kStart, from(250)), nullptr);
}

TEST(RecordCacheTest, TTLsAreCappedAndRefreshedFromTheCap) {
  RecordCache cache;
  const auto* entry = cache.insert(a(1, 0xFFFFFFFF), kStart, from(1));
  ASSERT_NE(entry, nullptr);
  // The cap is written into the stored record, so whoever reads its TTL sees the capped value and
  // not the one received.
  EXPECT_EQ(entry->record.ttl, RecordCache::kMaxTTL);
  EXPECT_EQ(live(cache, kStart + (RecordCache::kMaxTTL - 1.0)), 1u);
  EXPECT_EQ(live(cache, kStart + double(RecordCache::kMaxTTL)), 0u);
  cache.insert(a(2, 120), kStart, from(1));
  EXPECT_EQ(cache.find(a(2, 120))->record.ttl, 120u);
}

TEST(RecordCacheTest, RecordsOfAnInterfaceThatWentAreRemoved) {
  RecordCache cache;
  std::vector<uint8_t> removed;
  cache.setObserver([&](const ResourceRecord& record, RecordCache::Change change) {
    if (change == RecordCache::Change::removed) removed.push_back(record.addressValue()->bytes[3]);
  });
  // Records 1 and 2 come from the same host on different interfaces, so removal by address alone
  // would give a wrong result.
  cache.insert(a(1, 100), kStart, from(1, 1));
  cache.insert(a(2, 100), kStart, from(1, 2));
  cache.insert(a(3, 100), kStart, from(2, 2));
  // The list names the interfaces that remain; records heard on others are dropped at once and
  // reported to the observer as removed.
  cache.keepInterfaces({1});
  EXPECT_EQ(heldHosts(cache, kStart), (std::set<uint8_t>{1}));
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(cache.recordsFrom(from(1, 2)), 0u);
}

TEST(RecordCacheTest, OnlyWatchedRecordsCountForTheNextWatchedExpiry) {
  RecordCache cache;
  const DomainName type = *DomainName::parse("_t._tcp.local.");
  cache.insert(a(1, 10), kStart, 1);
  cache.insert(ResourceRecord::pointer(type, *type.prepending("x"), 100), kStart, 1);
  // The maximum time stands for no expiry at all. The address record ends at 10 s but nobody
  // watches it.
  EXPECT_EQ(cache.nextWatchedExpiry(), DispatchTime{std::chrono::nanoseconds::max()});
  // Watching also covers records that were already held.
  cache.watch(type, RecordType::PTR);
  EXPECT_EQ(cache.nextWatchedExpiry(), kStart + 100.0);
  // The goodbye pulls the watched expiry forward from 100 s to 1 + 1 = 2 s.
  cache.insert(ResourceRecord::pointer(type, *type.prepending("x"), 0), kStart + 1, 1);
  EXPECT_EQ(cache.nextWatchedExpiry(), kStart + 2.0);
  cache.unwatch(type, RecordType::PTR);
  EXPECT_EQ(cache.nextWatchedExpiry(), DispatchTime{std::chrono::nanoseconds::max()});
}

}  // namespace
}  // namespace mox::mdns
