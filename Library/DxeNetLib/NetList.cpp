/** @file
  List helpers: take the first entry, link in front, destroy through a
  callback that may unlink any entry, and handle-list membership.
**/
#include <Library/NetLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Primitives on circular doubly linked lists, plus a linear search in a handle array. The delicate
// part is destruction: the callback may unlink and free entries, so the walk trusts no saved
// pointer and checks by address what is still linked before reading it. Passes over the list
// repeat until one leaves the entry count unchanged.
extern "C" LIST_ENTRY *
EFIAPI
NetListTakeFirst (
  LIST_ENTRY  *Head
  )
{
  if (IsListEmpty (Head)) {
    return nullptr;
  }

  LIST_ENTRY  *First = Head->ForwardLink;
  ListRemoveEntry (First);
  DEBUG_CODE (
    First->ForwardLink = nullptr;
    First->BackLink    = nullptr;
    );
  return First;
}

extern "C" VOID
EFIAPI
NetListLinkBefore (
  LIST_ENTRY  *PostEntry,
  LIST_ENTRY  *NewEntry
  )
{
  // PostEntry->BackLink must be overwritten last: until then it is the only path to the old
  // predecessor, whose ForwardLink has to be redirected. Passing the list head as PostEntry
  // appends at the tail.
  NewEntry->BackLink              = PostEntry->BackLink;
  NewEntry->ForwardLink           = PostEntry;
  PostEntry->BackLink->ForwardLink = NewEntry;
  PostEntry->BackLink             = NewEntry;
}

static UINTN
CountEntries (
  CONST LIST_ENTRY  *List
  )
{
  UINTN  Count = 0;
  for (CONST LIST_ENTRY *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    Count++;
  }

  return Count;
}

/// Whether Entry is still on List, found by address only: a callback may
/// have freed it, so it is never read.
static BOOLEAN
IsStillLinked (
  CONST LIST_ENTRY  *List,
  CONST LIST_ENTRY  *Entry
  )
{
  for (CONST LIST_ENTRY *Node = List->ForwardLink; Node != List; Node = Node->ForwardLink) {
    if (Node == Entry) {
      return TRUE;
    }
  }

  return FALSE;
}

// An error from the callback ends the walk at once and leaves *ListLength unwritten. With three
// entries that each unlink themselves, the count goes from 3 to 0, so a second, empty pass runs
// and confirms 0.
extern "C" EFI_STATUS
EFIAPI
NetListDestroy (
  LIST_ENTRY                      *List,
  NET_LIST_DESTROY_CALLBACK  CallBack,
  VOID                            *Context,
  UINTN                           *ListLength
  )
{
  if ((List == NULL) || (CallBack == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN  Length = CountEntries (List);
  for ( ; ; ) {
    LIST_ENTRY  *Entry = List->ForwardLink;
    while (Entry != List) {
      EFI_STATUS  Status = CallBack (Entry, Context);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      // If the entry is gone, its successor may be gone too, so the walk restarts at the head;
      // entries that stayed linked are then visited again.
      Entry = IsStillLinked (List, Entry) ? Entry->ForwardLink : List->ForwardLink;
    }

    UINTN  Previous = Length;
    Length = CountEntries (List);
    if (Length == Previous) {
      break;
    }
  }

  if (ListLength != nullptr) {
    *ListLength = Length;
  }

  return EFI_SUCCESS;
}

extern "C" BOOLEAN
EFIAPI
NetHandleListContains (
  EFI_HANDLE  Handle,
  UINTN       NumberOfChildren,
  EFI_HANDLE  *ChildHandleBuffer
  )
{
  if (ChildHandleBuffer == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (ChildHandleBuffer[Index] == Handle) {
      return TRUE;
    }
  }

  return FALSE;
}
