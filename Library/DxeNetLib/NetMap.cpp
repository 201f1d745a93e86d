/** @file
  A small key/value map kept in insertion order, with a pool of recycled
  items so that steady use does not allocate.
**/
#include <Library/NetLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Keeps key and value pointers in items that move between two lists: Used holds the live entries,
// Recycled the spare ones. Appending draws an item from Recycled, which is refilled in batches
// when empty, and taking an entry puts its item back there. Count follows the length of Used.
// Setup must run before the other calls because it makes both list heads valid, and release is
// what returns the items to the pool allocator.
#define NET_MAP_ITEM(Entry)  BASE_CR (Entry, NetMapItem, Link)

extern "C" VOID
EFIAPI
NetMapSetup (
  NetMap  *Map
  )
{
  ASSERT (Map != NULL);
  InitListHead (&Map->Used);
  InitListHead (&Map->Recycled);
  Map->Count = 0;
}

// Frees the items only; the keys and values they point to stay with whoever supplied them.
static VOID
FreeItems (
  LIST_ENTRY  *List
  )
{
  while (!IsListEmpty (List)) {
    LIST_ENTRY  *Entry = List->ForwardLink;
    // The link lies inside the item, so it has to be unlinked before the memory is freed.
    ListRemoveEntry (Entry);
    FreePool (NET_MAP_ITEM (Entry));
  }
}

extern "C" VOID
EFIAPI
NetMapRelease (
  NetMap  *Map
  )
{
  ASSERT (Map != NULL);
  FreeItems (&Map->Used);
  Map->Count = 0;
  FreeItems (&Map->Recycled);
}

extern "C" BOOLEAN
EFIAPI
NetMapHasNoItems (
  NetMap  *Map
  )
{
  ASSERT (Map != NULL);
  return (BOOLEAN) (Map->Count == 0);
}

extern "C" NetMapItem *
EFIAPI
NetMapGetFreeItem (
  NetMap  *Map
  )
{
  ASSERT (Map != NULL);

  if (IsListEmpty (&Map->Recycled)) {
    for (UINTN Index = 0; Index < NET_MAP_ITEM_BATCH; Index++) {
      NetMapItem  *Item = static_cast<NetMapItem *>(AllocatePool (sizeof (NetMapItem)));
      if (Item == nullptr) {
        break;
      }

      ListInsertHead (&Map->Recycled, &Item->Link);
    }

    // A batch cut short by a failed allocation still counts as success if it produced at least one
    // item.
    if (IsListEmpty (&Map->Recycled)) {
      return nullptr;
    }
  }

  LIST_ENTRY  *Entry = Map->Recycled.ForwardLink;
  // The item is now on neither list, and its Key and Value are unset or left from earlier use, so
  // the caller must fill and link it.
  ListRemoveEntry (Entry);
  return NET_MAP_ITEM (Entry);
}

// Duplicate keys are not rejected. Lookup scans from the oldest entry, so a second entry with the
// same key stays hidden until the first is taken.
extern "C" EFI_STATUS
EFIAPI
NetMapAppend (
  NetMap  *Map,
  VOID    *Key,
  VOID    *Value
  )
{
  NetMapItem  *Item = NetMapGetFreeItem (Map);
  if (Item == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Item->Key   = Key;
  Item->Value = Value;
  ListInsertTail (&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

extern "C" BOOLEAN
EFIAPI
NetItemInMap (
  NetMap      *Map,
  NetMapItem  *Item
  )
{
  ASSERT ((Map != NULL) && (Item != NULL));
  for (LIST_ENTRY *Entry = Map->Used.ForwardLink; Entry != &Map->Used; Entry = Entry->ForwardLink) {
    if (Entry == &Item->Link) {
      return TRUE;
    }
  }

  return FALSE;
}

// Keys match by pointer value: equal contents at two addresses are different keys.
extern "C" NetMapItem *
EFIAPI
NetMapLookup (
  NetMap  *Map,
  VOID    *Key
  )
{
  ASSERT (Map != NULL);
  for (LIST_ENTRY *Entry = Map->Used.ForwardLink; Entry != &Map->Used; Entry = Entry->ForwardLink) {
    if (NET_MAP_ITEM (Entry)->Key == Key) {
      return NET_MAP_ITEM (Entry);
    }
  }

  return nullptr;
}

extern "C" VOID *
EFIAPI
NetMapTakeItem (
  NetMap      *Map,
  NetMapItem  *Item,
  VOID        **Value
  )
{
  ASSERT ((Map != NULL) && (Item != NULL));
  ASSERT (NetItemInMap (Map, Item));

  ListRemoveEntry (&Item->Link);
  Map->Count--;
  // The memory stays allocated, so Key and Value can still be read below. The item goes to the
  // head of Recycled and is the next one handed out, so callers must not keep using it.
  ListInsertHead (&Map->Recycled, &Item->Link);
  if (Value != nullptr) {
    *Value = Item->Value;
  }

  return Item->Key;
}

extern "C" VOID *
EFIAPI
NetMapTakeFirst (
  NetMap  *Map,
  VOID    **Value
  )
{
  ASSERT ((Map != NULL) && !IsListEmpty (&Map->Used));
  return NetMapTakeItem (Map, NET_MAP_ITEM (Map->Used.ForwardLink), Value);
}

extern "C" EFI_STATUS
EFIAPI
NetMapForEach (
  NetMap            *Map,
  NET_MAP_CALLBACK  CallBack,
  VOID              *Arg
  )
{
  ASSERT ((Map != NULL) && (CallBack != NULL));

  LIST_ENTRY  *Next;
  for (LIST_ENTRY *Entry = Map->Used.ForwardLink; Entry != &Map->Used; Entry = Next) {
    // Saved before the call because taking the item relinks it into Recycled. The callback may
    // take the item it is given, but must leave the following one on Used.
    Next = Entry->ForwardLink;
    EFI_STATUS  Status = CallBack (Map, NET_MAP_ITEM (Entry), Arg);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return EFI_SUCCESS;
}
