/** @file
  Route tables: longest-prefix matching over 33 lists (one per prefix
  length) with a cache of (destination, source) -> next hop results. An
  instance's table may chain to the service's default table, which is
  consulted after it for every prefix length.

  Runs at TPL_CALLBACK inside the driver; there is no locking of its own.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" {

// The new entry starts with one reference, which belongs to the caller; Ip4RouteAdd hands it on to
// the table's list. Returns null when the pool is exhausted.
static Ip4RouteEntry *
Ip4CreateRouteEntry (
  UINT32  Dest,
  UINT32  Netmask,
  UINT32  NextHop
  )
{
  Ip4RouteEntry  *Entry = static_cast<Ip4RouteEntry *>(AllocatePool (sizeof (Ip4RouteEntry)));
  if (Entry == nullptr) {
    return nullptr;
  }

  InitListHead (&Entry->Link);
  Entry->RefCnt  = 1;
  Entry->Dest    = Dest;
  Entry->Netmask = Netmask;
  Entry->NextHop = NextHop;
  Entry->Flag    = 0;
  return Entry;
}

// Drops one reference and frees the entry with the last one. It does not unlink, so whoever drops
// the list's reference must take the entry off its list first.
VOID
Ip4RouteEntryRelease (
  Ip4RouteEntry  *Entry
  )
{
  ASSERT (Entry->RefCnt > 0);
  if (--Entry->RefCnt == 0) {
    FreePool (Entry);
  }
}

static Ip4RouteCacheEntry *
Ip4CreateRouteCacheEntry (
  UINT32  Dest,
  UINT32  Src,
  UINT32  NextHop,
  UINTN   Tag
  )
{
  Ip4RouteCacheEntry  *Entry = static_cast<Ip4RouteCacheEntry *>(AllocatePool (sizeof (Ip4RouteCacheEntry)));
  if (Entry == nullptr) {
    return nullptr;
  }

  InitListHead (&Entry->Link);
  Entry->RefCnt  = 1;
  Entry->Dest    = Dest;
  Entry->Src     = Src;
  Entry->NextHop = NextHop;
  // The address of the route that gave this result, kept as a plain number. It is compared in
  // Ip4RouteCachePurge and not dereferenced, so it needs no reference on the route.
  Entry->Tag     = Tag;
  return Entry;
}

VOID
Ip4RouteCacheEntryRelease (
  Ip4RouteCacheEntry  *Entry
  )
{
  ASSERT (Entry->RefCnt > 0);
  if (--Entry->RefCnt == 0) {
    FreePool (Entry);
  }
}

VOID
Ip4RouteCacheInit (
  Ip4RouteCache  *Cache
  )
{
  for (UINT32 Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    InitListHead (&Cache->CacheBucket[Index]);
  }
}

// Unlinks every entry and drops the cache's reference. An entry that a caller still holds from a
// lookup outlives the flush and is freed by that caller's release.
VOID
Ip4RouteCacheFlush (
  Ip4RouteCache  *Cache
  )
{
  for (UINT32 Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    LIST_ENTRY  *Bucket = &Cache->CacheBucket[Index];
    while (!IsListEmpty (Bucket)) {
      Ip4RouteCacheEntry  *Entry = BASE_CR (Bucket->ForwardLink, Ip4RouteCacheEntry, Link);
      ListRemoveEntry (&Entry->Link);
      Ip4RouteCacheEntryRelease (Entry);
    }
  }
}

// Removes just the results that came from one route, identified by its address as Tag. All buckets
// are walked because the hash is taken from destination and source, not from the route.
VOID
Ip4RouteCachePurge (
  Ip4RouteCache  *Cache,
  UINTN          Tag
  )
{
  for (UINT32 Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    LIST_ENTRY  *Bucket = &Cache->CacheBucket[Index];
    for (LIST_ENTRY *Link = Bucket->ForwardLink, *Next; Link != Bucket; Link = Next) {
      // The successor is read first, since the release below may free the entry that contains
      // Link.
      Next = Link->ForwardLink;
      Ip4RouteCacheEntry  *Entry = BASE_CR (Link, Ip4RouteCacheEntry, Link);
      if (Entry->Tag == Tag) {
        ListRemoveEntry (&Entry->Link);
        Ip4RouteCacheEntryRelease (Entry);
      }
    }
  }
}

// Returns an empty table holding one reference for the caller. It is not chained to another table
// until the caller sets Next.
Ip4RouteTable *
Ip4RouteTableNew (
  VOID
  )
{
  Ip4RouteTable  *Table = static_cast<Ip4RouteTable *>(AllocatePool (sizeof (Ip4RouteTable)));
  if (Table == nullptr) {
    return nullptr;
  }

  Table->RefCnt   = 1;
  Table->TotalNum = 0;
  for (UINT32 Index = 0; Index < IP4_MASK_NUM; Index++) {
    InitListHead (&Table->RouteArea[Index]);
  }

  Table->Next = nullptr;
  Ip4RouteCacheInit (&Table->Cache);
  return Table;
}

VOID
Ip4RouteTableRelease (
  Ip4RouteTable  *Table
  )
{
  ASSERT (Table->RefCnt > 0);
  // Other holders remain, so routes and cache stay intact; the teardown below runs for the last
  // reference only.
  if (--Table->RefCnt > 0) {
    return;
  }

  // The Next table is only referenced: its owner drops that reference.
  for (UINT32 Index = 0; Index < IP4_MASK_NUM; Index++) {
    LIST_ENTRY  *Area = &Table->RouteArea[Index];
    while (!IsListEmpty (Area)) {
      Ip4RouteEntry  *Entry = BASE_CR (Area->ForwardLink, Ip4RouteEntry, Link);
      ListRemoveEntry (&Entry->Link);
      Ip4RouteEntryRelease (Entry);
    }
  }

  Ip4RouteCacheFlush (&Table->Cache);
  FreePool (Table);
}

// Adds a route at the head of the list for its prefix length. The same network with a different
// next hop is a separate route and is accepted; only a match in both is refused with
// EFI_ACCESS_DENIED.
EFI_STATUS
Ip4RouteAdd (
  Ip4RouteTable  *Table,
  UINT32         Dest,
  UINT32         Netmask,
  UINT32         NextHop
  )
{
  INTN  Length = NetMaskPrefixLength (Netmask);
  ASSERT (Length <= IP4_MASK_MAX);
  if (Length > IP4_MASK_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  LIST_ENTRY  *Head = &Table->RouteArea[Length];
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Ip4RouteEntry  *Existing = BASE_CR (Link, Ip4RouteEntry, Link);
    if (IP4_NET_EQUAL (Existing->Dest, Dest, Netmask) && (Existing->NextHop == NextHop)) {
      return EFI_ACCESS_DENIED;
    }
  }

  Ip4RouteEntry  *Route = Ip4CreateRouteEntry (Dest, Netmask, NextHop);
  if (Route == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // A next hop of all zeros marks a directly attached network. Ip4RouteLookup then answers with
  // the destination itself instead of this value.
  if (NextHop == IP4_ALLZERO_ADDRESS) {
    Route->Flag |= IP4_DIRECT_ROUTE;
  }

  // Inserting at the head means that, among routes of one length that match the same destination,
  // the latest added is found first. The list takes over the creation reference.
  ListInsertHead (Head, &Route->Link);
  Table->TotalNum++;
  // A new route can be a longer match for destinations already cached, so
  // the cached results would no longer be what a lookup gives.
  Ip4RouteCacheFlush (&Table->Cache);
  return EFI_SUCCESS;
}

// Removes the one route with this network, mask and next hop; Ip4RouteAdd refuses duplicates, so
// the search can stop at the first match.
EFI_STATUS
Ip4RouteDelete (
  Ip4RouteTable  *Table,
  UINT32         Dest,
  UINT32         Netmask,
  UINT32         NextHop
  )
{
  INTN  Length = NetMaskPrefixLength (Netmask);
  if (Length > IP4_MASK_MAX) {
    return EFI_NOT_FOUND;
  }

  LIST_ENTRY  *Head = &Table->RouteArea[Length];
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Ip4RouteEntry  *Route = BASE_CR (Link, Ip4RouteEntry, Link);
    if (IP4_NET_EQUAL (Route->Dest, Dest, Netmask) && (Route->NextHop == NextHop)) {
      // The purge must come before the release: once freed, the route's address could be reused by
      // a new route and old results would carry its tag. Results from other routes stay valid, as
      // removing a route that did not win changes nothing for them. Only this table's cache is
      // covered; tables chained to it have their own.
      Ip4RouteCachePurge (&Table->Cache, reinterpret_cast<UINTN>(Route));
      ListRemoveEntry (&Route->Link);
      Ip4RouteEntryRelease (Route);
      Table->TotalNum--;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

// Finds an exact destination and source pair without changing the bucket's order. A hit carries an
// extra reference that the caller must give back with Ip4RouteCacheEntryRelease.
Ip4RouteCacheEntry *
Ip4RouteCacheLookup (
  Ip4RouteTable  *Table,
  UINT32         Dest,
  UINT32         Src
  )
{
  LIST_ENTRY  *Bucket = &Table->Cache.CacheBucket[IP4_ROUTE_CACHE_HASH (Dest, Src)];
  for (LIST_ENTRY *Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
    Ip4RouteCacheEntry  *Entry = BASE_CR (Link, Ip4RouteCacheEntry, Link);
    if ((Entry->Dest == Dest) && (Entry->Src == Src)) {
      Entry->RefCnt++;
      return Entry;
    }
  }

  return nullptr;
}

// Returns the best route with a reference added for the caller, or null if nothing matches. The
// source address plays no part in the choice.
Ip4RouteEntry *
Ip4RouteMatch (
  Ip4RouteTable  *Table,
  UINT32         Dest
  )
{
  // Every prefix length is tried in this table and then in the tables it
  // chains to, so a longer prefix anywhere beats a shorter one.
  for (INTN Length = IP4_MASK_MAX; Length >= 0; Length--) {
    // At equal length the instance's own table wins over the chained one. For example, a /24 in
    // the chained table beats a /0 here, but a /24 here beats a /24 there.
    for (Ip4RouteTable *Search = Table; Search != nullptr; Search = Search->Next) {
      LIST_ENTRY  *Head = &Search->RouteArea[Length];
      for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
        Ip4RouteEntry  *Route = BASE_CR (Link, Ip4RouteEntry, Link);
        if (IP4_NET_EQUAL (Route->Dest, Dest, Route->Netmask)) {
          Route->RefCnt++;
          return Route;
        }
      }
    }
  }

  return nullptr;
}

// Answers from the cache or, on a miss, matches a route and caches the result in the table given,
// even if the route came from a chained table. The caller must release the entry returned. Null
// means either no route or no memory for the cache entry.
Ip4RouteCacheEntry *
Ip4RouteLookup (
  Ip4RouteTable  *Table,
  UINT32         Dest,
  UINT32         Src
  )
{
  UINT32      Count  = IP4_ROUTE_CACHE_HASH (Dest, Src);
  LIST_ENTRY  *Bucket = &Table->Cache.CacheBucket[Count];

  Ip4RouteCacheEntry  *Cached = Ip4RouteCacheLookup (Table, Dest, Src);
  if (Cached != nullptr) {
    // Moving a hit to the front keeps the bucket in order of use, which the trimming below relies
    // on to drop the least recently used.
    ListRemoveEntry (&Cached->Link);
    ListInsertHead (Bucket, &Cached->Link);
    return Cached;
  }

  Ip4RouteEntry  *Route = Ip4RouteMatch (Table, Dest);
  if (Route == nullptr) {
    return nullptr;
  }

  UINT32  NextHop = ((Route->Flag & IP4_DIRECT_ROUTE) != 0) ? Dest : Route->NextHop;
  UINTN   Tag     = reinterpret_cast<UINTN>(Route);
  // Next hop and tag are already copied, so the match's reference can go; the table's own keeps
  // the route alive.
  Ip4RouteEntryRelease (Route);

  Cached = Ip4CreateRouteCacheEntry (Dest, Src, NextHop, Tag);
  if (Cached == nullptr) {
    return nullptr;
  }

  ListInsertHead (Bucket, &Cached->Link);
  // The creation reference now belongs to the bucket; this second one is the caller's, so a later
  // flush or trim cannot free the entry while it is in use.
  Cached->RefCnt++;

  // The most recently used entries are at the front; the bucket keeps at
  // most IP4_ROUTE_CACHE_MAX - 1 of them.
  UINT32  Kept = 0;
  for (LIST_ENTRY *Link = Bucket->ForwardLink, *Next; Link != Bucket; Link = Next) {
    Next = Link->ForwardLink;
    // If the limit were 4, the first three entries would be kept and the fourth and later ones
    // dropped. The new entry is counted first.
    if (++Kept < IP4_ROUTE_CACHE_MAX) {
      continue;
    }

    Ip4RouteCacheEntry  *Old = BASE_CR (Link, Ip4RouteCacheEntry, Link);
    ListRemoveEntry (&Old->Link);
    Ip4RouteCacheEntryRelease (Old);
  }

  return Cached;
}

// Writes the routes of one prefix length to Out in list order and returns how many. Out must have
// room for all of them.
UINT32
Ip4RouteExportLength (
  Ip4RouteTable        *Table,
  INTN                 Length,
  EFI_IP4_ROUTE_TABLE  *Out
  )
{
  LIST_ENTRY  *Head  = &Table->RouteArea[Length];
  UINT32      Count  = 0;
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink, Count++) {
    Ip4RouteEntry  *Route = BASE_CR (Link, Ip4RouteEntry, Link);
    Out[Count].SubnetAddress  = Ip4HostToAddress (Route->Dest & Route->Netmask);
    Out[Count].SubnetMask     = Ip4HostToAddress (Route->Netmask);
    Out[Count].GatewayAddress = Ip4HostToAddress (Route->NextHop);
  }

  return Count;
}

// Rebuilds the instance's snapshot of its own and the chained routes, longest prefix first. The
// old array is freed up front, so pointers to it become invalid, and with no routes or no memory
// the instance is left with a null table and a zero count.
EFI_STATUS
Ip4RouteExport (
  Ip4ProtocolInstance  *Instance
  )
{
  if (Instance->EfiRouteTable != nullptr) {
    FreePool (Instance->EfiRouteTable);
    Instance->EfiRouteTable = nullptr;
    Instance->EfiRouteCount = 0;
  }

  Ip4RouteTable  *Table = Instance->RouteTable;
  // The array is sized from the TotalNum counters but filled by walking the lists, so every
  // insertion and removal must keep the counter in step.
  UINT32         Count  = Table->TotalNum + ((Table->Next != nullptr) ? Table->Next->TotalNum : 0);
  if (Count == 0) {
    return EFI_SUCCESS;
  }

  EFI_IP4_ROUTE_TABLE  *Routes = static_cast<EFI_IP4_ROUTE_TABLE *>(
                                   AllocatePool (sizeof (EFI_IP4_ROUTE_TABLE) * Count));
  if (Routes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // An instance's table chains only to the default table.
  ASSERT ((Table->Next == nullptr) || (Table->Next->Next == nullptr));
  UINT32  Written = 0;
  for (INTN Length = IP4_MASK_MAX; Length >= 0; Length--) {
    Written += Ip4RouteExportLength (Table, Length, Routes + Written);
    if (Table->Next != nullptr) {
      Written += Ip4RouteExportLength (Table->Next, Length, Routes + Written);
    }
  }

  ASSERT (Written == Count);
  Instance->EfiRouteTable = Routes;
  Instance->EfiRouteCount = Count;
  return EFI_SUCCESS;
}

// Empties the default table's cache and that of every child with a route table. Needed after a
// change to the default table, because Ip4RouteAdd and Ip4RouteDelete touch only the cache of the
// table they are given.
VOID
Ip4FlushServiceRouteCaches (
  Ip4Service  *Service
  )
{
  // Instance tables chain to the default table; their caches may hold
  // results that came from routes of it.
  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteCacheFlush (&Service->DefaultRouteTable->Cache);
  }

  for (LIST_ENTRY *Link = Service->Children.ForwardLink; Link != &Service->Children; Link = Link->ForwardLink) {
    Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_LINK (Link);
    if (Instance->RouteTable != nullptr) {
      Ip4RouteCacheFlush (&Instance->RouteTable->Cache);
    }
  }
}

}
