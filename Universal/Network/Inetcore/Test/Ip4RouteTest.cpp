// Route tables: longest-prefix matching across an instance's table and the
// default table it chains to, the cache of results and what changes it.
#include "InetcoreLibFixture.h"

#include "Ip4Wire.h"

#include <string>
#include <vector>

namespace {

using ip4wire::Ip;

// Exercises the route table functions directly, with no driver started: each test builds its own
// tables, adds routes and looks up destinations. A lookup hands back a counted cache entry, which
// NextHop turns into a plain address by copying the hop and releasing the entry. Later lookups see
// the cache that earlier ones filled, so the order of adds, deletes and lookups is part of what is
// tested. Every test ends by checking that no pool memory is still taken, so a missed release of a
// table or an entry fails it.
class Ip4RouteTest : public InetcoreLibTest {
 protected:
  // The next hop a lookup gives, or 0 for none.
  uint32_t NextHop(Ip4RouteTable *Table, const char *Dest, uint32_t Src = 0) {
    Ip4RouteCacheEntry *Entry = Ip4RouteLookup(Table, Ip(Dest), Src);
    if (Entry == nullptr) {
      return 0;
    }
    // The hop is copied out first, as the release may free the entry.
    uint32_t Hop = Entry->NextHop;
    Ip4RouteCacheEntryRelease(Entry);
    return Hop;
  }
};

TEST_F(Ip4RouteTest, TheLongestPrefixWinsInEitherTable) {
  Ip4RouteTable *Default = Ip4RouteTableNew();
  Ip4RouteTable *Own = Ip4RouteTableNew();
  ASSERT_NE(Default, nullptr);
  ASSERT_NE(Own, nullptr);
  // Chaining is only this pointer. The test still owns both tables and releases each one itself at
  // the end.
  Own->Next = Default;

  EXPECT_EQ(NextHop(Own, "10.1.2.3"), 0u) << "no route at all";
  ASSERT_EQ(Ip4RouteAdd(Default, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.1")), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip("10.1.0.0"), Ip("255.255.0.0"), Ip("192.168.1.2")), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Own, Ip("10.3.0.0"), Ip("255.255.0.0"), Ip("192.168.1.3")), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip("10.3.0.0"), Ip("255.255.0.0"), Ip("192.168.1.4")), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip("10.3.7.0"), Ip("255.255.255.0"), Ip("192.168.1.5")), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Own, Ip("192.168.1.0"), Ip("255.255.255.0"), 0), EFI_SUCCESS);

  struct Case {
    const char *Dest;
    const char *Hop;
    const char *What;
  } Cases[] = {
      {"10.1.2.3", "192.168.1.2", "the /16 beats the /8"},
      {"10.2.0.1", "192.168.1.1", "only the /8 matches"},
      {"10.3.1.1", "192.168.1.3", "the instance's own /16 before the default's"},
      {"10.3.7.9", "192.168.1.5", "a longer prefix of the default table beats the instance's /16"},
      {"192.168.1.77", "192.168.1.77", "a direct route's next hop is the destination"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(NextHop(Own, C.Dest), Ip(C.Hop)) << C.What;
  }
  // This miss comes just before the default route is added and the same address is asked again, so
  // a failed lookup must not be remembered as an answer.
  EXPECT_EQ(NextHop(Own, "172.16.0.1"), 0u);
  ASSERT_EQ(Ip4RouteAdd(Default, 0, 0, Ip("192.168.1.254")), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Own, "172.16.0.1"), Ip("192.168.1.254")) << "the default route";

  Ip4RouteTableRelease(Own);
  Ip4RouteTableRelease(Default);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(Ip4RouteTest, DuplicatesAreRefusedAndDeletedRoutesLeaveTheCache) {
  Ip4RouteTable *Table = Ip4RouteTableNew();
  ASSERT_EQ(Ip4RouteAdd(Table, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.1")), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteAdd(Table, Ip("10.9.9.9"), Ip("255.0.0.0"), Ip("192.168.1.1")), EFI_ACCESS_DENIED)
      << "the same network and next hop";
  ASSERT_EQ(Ip4RouteAdd(Table, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.9")), EFI_SUCCESS)
      << "another next hop is another route";
  EXPECT_EQ(Table->TotalNum, 2u);
  uint32_t First = NextHop(Table, "10.1.1.1");
  EXPECT_EQ(First, Ip("192.168.1.9")) << "the newest route is found first";

  ASSERT_EQ(Ip4RouteDelete(Table, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.9")), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Table, "10.1.1.1"), Ip("192.168.1.1")) << "the cached result went with its route";
  EXPECT_EQ(Ip4RouteDelete(Table, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.9")), EFI_NOT_FOUND);
  Ip4RouteTableRelease(Table);
  EXPECT_EQ(PoolTaken(), 0);
}

// A cached result must follow the routes: a more specific route added
// later applies to destinations looked up before it.
TEST_F(Ip4RouteTest, AnAddedRouteAppliesToDestinationsAlreadyCached) {
  Ip4RouteTable *Table = Ip4RouteTableNew();
  ASSERT_EQ(Ip4RouteAdd(Table, 0, 0, Ip("192.168.1.1")), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Table, "10.1.1.1"), Ip("192.168.1.1"));
  ASSERT_EQ(Ip4RouteAdd(Table, Ip("10.0.0.0"), Ip("255.0.0.0"), Ip("192.168.1.2")), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Table, "10.1.1.1"), Ip("192.168.1.2"));
  Ip4RouteTableRelease(Table);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(Ip4RouteTest, ABucketKeepsItsSixtyThreeMostRecentResults) {
  Ip4RouteTable *Table = Ip4RouteTableNew();
  ASSERT_EQ(Ip4RouteAdd(Table, 0, 0, Ip("192.168.1.1")), EFI_SUCCESS);
  // Destinations 31 apart with source 0 share a bucket.
  std::vector<uint32_t> Dests;
  uint32_t Base = (Ip("10.0.0.0") + 30) / 31 * 31;
  for (uint32_t Index = 0; Index < 70; Index++) {
    Dests.push_back(Base + 31 * Index);
    ASSERT_EQ(IP4_ROUTE_CACHE_HASH(Dests.back(), 0u), IP4_ROUTE_CACHE_HASH(Dests[0], 0u));
    // Each entry is released at once, leaving the cache as its only holder; a reference kept here
    // would show up in PoolTaken at the end.
    Ip4RouteCacheEntryRelease(Ip4RouteLookup(Table, Dests.back(), 0));
  }
  LIST_ENTRY *Bucket = &Table->Cache.CacheBucket[IP4_ROUTE_CACHE_HASH(Dests[0], 0u)];
  std::vector<uint32_t> Kept;
  for (LIST_ENTRY *Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
    Kept.push_back(BASE_CR(Link, Ip4RouteCacheEntry, Link)->Dest);
  }
  ASSERT_EQ(Kept.size(), 63u);
  // With 70 results and room for 63, the seven oldest are gone: Kept[0] is Dests[69] and Kept[62]
  // is Dests[7].
  for (size_t Index = 0; Index < Kept.size(); Index++) {
    EXPECT_EQ(Kept[Index], Dests[69 - Index]) << "most recent first";
  }
  // A hit moves its entry to the front.
  Ip4RouteCacheEntryRelease(Ip4RouteLookup(Table, Dests[40], 0));
  EXPECT_EQ(BASE_CR(Bucket->ForwardLink, Ip4RouteCacheEntry, Link)->Dest, Dests[40]);
  Ip4RouteTableRelease(Table);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(Ip4RouteTest, AnEntryHeldByACallerOutlivesItsTable) {
  Ip4RouteTable *Table = Ip4RouteTableNew();
  ASSERT_EQ(Ip4RouteAdd(Table, 0, 0, Ip("192.168.1.1")), EFI_SUCCESS);
  Ip4RouteCacheEntry *Held = Ip4RouteLookup(Table, Ip("10.1.1.1"), 0);
  ASSERT_NE(Held, nullptr);
  Ip4RouteTableRelease(Table);
  // The caller's reference keeps the entry readable after the table is gone; the release below is
  // the last one and frees it.
  EXPECT_EQ(Held->NextHop, Ip("192.168.1.1"));
  Ip4RouteCacheEntryRelease(Held);
  EXPECT_EQ(PoolTaken(), 0);
}

}  // namespace
