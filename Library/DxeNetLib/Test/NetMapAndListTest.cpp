// The key/value map with its item pool, and the list helpers.
#include "NetLibTestSupport.h"

#include <Library/BaseLib.h>
#include <Library/NetLib.h>

#include <vector>

namespace {

// Checks the map and list helpers through their return values and through the count of live pool
// blocks. The fixture adds nothing to its base, whose PoolTaken compares the live blocks with the
// count at the start of the test, so releasing a map must bring it back to 0. The map tests store
// small integers as keys and values. The list tests link nodes that live on the stack, and their
// callback records the order in which it is called, which shows how a walk copes with entries that
// leave during it.
class NetMapTest : public NetLibraryTest {};

// Makes a pointer out of a number. The tests only compare these pointers and never dereference
// them.
VOID *Key(UINTN Value) { return reinterpret_cast<VOID *>(Value); }

TEST_F(NetMapTest, RefillsItsPoolInBatchesAndReusesItems) {
  NetMap Map;
  NetMapSetup(&Map);
  EXPECT_TRUE(NetMapHasNoItems(&Map));
  ASSERT_EQ(NetMapAppend(&Map, Key(1), Key(101)), EFI_SUCCESS);
  EXPECT_EQ(PoolTaken(), NET_MAP_ITEM_BATCH);
  for (UINTN Index = 2; Index <= 64; Index++) {
    ASSERT_EQ(NetMapAppend(&Map, Key(Index), Key(100 + Index)), EFI_SUCCESS);
  }
  EXPECT_EQ(PoolTaken(), 64);
  // The first 64 items used up the first batch, so the 65th append takes another 64 blocks,
  // although only one of them is needed now.
  ASSERT_EQ(NetMapAppend(&Map, Key(65), Key(165)), EFI_SUCCESS);
  EXPECT_EQ(PoolTaken(), 128);
  EXPECT_EQ(Map.Count, 65u);

  NetMapItem *Item = NetMapLookup(&Map, Key(30));
  ASSERT_NE(Item, nullptr);
  VOID *Value = nullptr;
  EXPECT_EQ(NetMapTakeItem(&Map, Item, &Value), Key(30));
  EXPECT_EQ(Value, Key(130));
  EXPECT_FALSE(NetItemInMap(&Map, Item));
  EXPECT_EQ(NetMapLookup(&Map, Key(30)), nullptr);
  // Each round takes out the item it has just added, so 200 appends run on recycled items and the
  // block count must stay at 128.
  for (int Round = 0; Round < 200; Round++) {
    ASSERT_EQ(NetMapAppend(&Map, Key(30), Key(130)), EFI_SUCCESS);
    NetMapTakeItem(&Map, NetMapLookup(&Map, Key(30)), nullptr);
  }
  EXPECT_EQ(PoolTaken(), 128);
  EXPECT_EQ(NetMapTakeFirst(&Map, &Value), Key(1));
  EXPECT_EQ(Value, Key(101));
  // 65 items were added, then keys 30 and 1 were taken out. The rounds above add and remove one
  // each, which leaves 63.
  EXPECT_EQ(Map.Count, 63u);

  NetMapRelease(&Map);
  EXPECT_TRUE(NetMapHasNoItems(&Map));
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetMapTest, RefillStopsAtTheFirstFailedAllocation) {
  NetMap Map;
  NetMapSetup(&Map);
  hostfw::FailAllocations(0, 100);
  EXPECT_EQ(NetMapAppend(&Map, Key(1), Key(2)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Map.Count, 0u);
  // The first argument is the number of allocations that still succeed. The refill gets three
  // items, keeps them in spite of the failure that follows, and serves three appends; the fourth
  // finds no item and cannot get one.
  hostfw::FailAllocations(3, 100);
  for (UINTN Index = 0; Index < 3; Index++) {
    EXPECT_EQ(NetMapAppend(&Map, Key(Index), Key(Index)), EFI_SUCCESS);
  }
  EXPECT_EQ(NetMapAppend(&Map, Key(9), Key(9)), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  NetMapRelease(&Map);
  EXPECT_EQ(PoolTaken(), 0);
}

struct Visits {
  std::vector<UINTN> Keys;
  // Key at which the callback aborts. The tests use keys from 1 up, so 0 lets the walk run to its
  // end.
  UINTN FailAt = 0;
};

// Records the key and takes the visited item out of the map, so NetMapForEach must cope with the
// current item leaving. The key can still be read afterwards because a taken item goes back to the
// map's own pool and is not freed.
EFI_STATUS EFIAPI TakeEach(NetMap *Map, NetMapItem *Item, VOID *Arg) {
  auto *Seen = static_cast<Visits *>(Arg);
  Seen->Keys.push_back(reinterpret_cast<UINTN>(Item->Key));
  NetMapTakeItem(Map, Item, nullptr);
  return reinterpret_cast<UINTN>(Item->Key) == Seen->FailAt ? EFI_ABORTED : EFI_SUCCESS;
}

TEST_F(NetMapTest, ForEachVisitsEveryItemOnceWhileTakingThemOut) {
  NetMap Map;
  NetMapSetup(&Map);
  Visits Seen;
  // A walk over an empty map succeeds without a call; a stray visit would show up in the keys
  // compared below, as Seen is not cleared in between.
  EXPECT_EQ(NetMapForEach(&Map, TakeEach, &Seen), EFI_SUCCESS);
  for (UINTN Index = 1; Index <= 5; Index++) {
    NetMapAppend(&Map, Key(Index), nullptr);
  }
  EXPECT_EQ(NetMapForEach(&Map, TakeEach, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Keys, (std::vector<UINTN>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(NetMapHasNoItems(&Map));

  for (UINTN Index = 1; Index <= 5; Index++) {
    NetMapAppend(&Map, Key(Index), nullptr);
  }
  Seen = Visits{{}, 3};
  EXPECT_EQ(NetMapForEach(&Map, TakeEach, &Seen), EFI_ABORTED);
  EXPECT_EQ(Seen.Keys, (std::vector<UINTN>{1, 2, 3}));
  // The callback takes item 3 out before it returns the error, so only 4 and 5 remain.
  EXPECT_EQ(Map.Count, 2u);
  NetMapRelease(&Map);
}

struct Node {
  LIST_ENTRY Link;
  int Id;
};

struct Destroyer {
  std::vector<int> Calls;
  int Partner = -1;            // unlinked together with the first call's entry
  Node *Nodes = nullptr;
  int FailOn = -1;
};

// Removes odd nodes, keeps even ones and fails on FailOn before touching the list. The first
// removal can also unlink a partner node, which may be the very entry a walk has saved as its next
// one.
EFI_STATUS EFIAPI DestroyNode(LIST_ENTRY *Entry, VOID *Context) {
  auto *D = static_cast<Destroyer *>(Context);
  Node *N = BASE_CR(Entry, Node, Link);
  D->Calls.push_back(N->Id);
  if (N->Id == D->FailOn) {
    return EFI_ACCESS_DENIED;
  }
  if (N->Id % 2 == 0) {
    return EFI_SUCCESS;  // kept: the list shrinks no more once only these are left
  }
  ListRemoveEntry(Entry);
  if (D->Partner >= 0) {
    ListRemoveEntry(&D->Nodes[D->Partner].Link);
    // Cleared so that a later removal does not unlink the same partner a second time.
    D->Partner = -1;
  }
  return EFI_SUCCESS;
}

TEST_F(NetMapTest, ListDestroyRestartsWhenEntriesLeave) {
  Node Nodes[6];
  LIST_ENTRY List;
  InitListHead(&List);
  for (int Index = 0; Index < 6; Index++) {
    Nodes[Index].Id = Index;
    ListInsertTail(&List, &Nodes[Index].Link);
  }
  Destroyer D;
  D.Nodes = Nodes;
  D.Partner = 5;  // node 1's call also takes node 5 out
  UINTN Length = 99;
  EXPECT_EQ(NetListDestroy(&List, DestroyNode, &D, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 3u);
  // Pass 1: 0, 1 (takes 5; restart), 0, 2, 3 (restart), 0, 2, 4; pass 2 finds the same length.
  EXPECT_EQ(D.Calls, (std::vector<int>{0, 1, 0, 2, 3, 0, 2, 4, 0, 2, 4}));

  Destroyer Failing;
  Failing.FailOn = 2;
  // The list still holds 0, 2 and 4 here: node 0 is kept, then node 2 returns the error, which
  // NetListDestroy passes on. The length pointer may be null.
  EXPECT_EQ(NetListDestroy(&List, DestroyNode, &Failing, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(NetListDestroy(nullptr, DestroyNode, &D, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NetListDestroy(&List, nullptr, &D, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(NetMapTest, ListHelpers) {
  Node Nodes[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
  LIST_ENTRY List;
  InitListHead(&List);
  EXPECT_EQ(NetListTakeFirst(&List), nullptr);
  ListInsertTail(&List, &Nodes[2].Link);
  // Node 0 goes in front of 2, then node 1 in front of 2 as well, which gives 0, 1, 2; the loop
  // takes them off in that order.
  NetListLinkBefore(&Nodes[2].Link, &Nodes[0].Link);
  NetListLinkBefore(&Nodes[2].Link, &Nodes[1].Link);
  for (int Id = 0; Id < 3; Id++) {
    LIST_ENTRY *First = NetListTakeFirst(&List);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(BASE_CR(First, Node, Link)->Id, Id);
  }
  EXPECT_TRUE(IsListEmpty(&List));

  EFI_HANDLE Handles[] = {Key(1), Key(2)};
  EXPECT_TRUE(NetHandleListContains(Key(2), 2, Handles));
  EXPECT_FALSE(NetHandleListContains(Key(3), 2, Handles));
  EXPECT_FALSE(NetHandleListContains(Key(1), 2, nullptr));
}

}  // namespace
