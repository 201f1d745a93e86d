/** @file
  Circular doubly-linked lists. With assertions on, every operation first
  walks its list once (the node check), so a corrupted or runaway list stops
  at the length limit instead of looping for ever; with assertions off the
  check is not even called.
**/
#include "BaseLibInternals.h"

extern "C" BOOLEAN EFIAPI
InternalBaseLibIsNodeInList (
  CONST LIST_ENTRY  *List,
  CONST LIST_ENTRY  *Node,
  BOOLEAN           VerifyNodeInList
  )
{
  UINTN             Count = 0;
  CONST LIST_ENTRY  *Walk = List;

  ASSERT (List != NULL);
  ASSERT (List->ForwardLink != NULL);
  ASSERT (List->BackLink != NULL);
  ASSERT (Node != NULL);

  if (VerifyNodeInList && FixedPcdGetBool (PcdListMembershipCheck)) {
    do {
      Walk = Walk->ForwardLink;
      if (++Count == FixedPcdGet32 (PcdMaximumLinkedListLength)) {
        ASSERT (Count < FixedPcdGet32 (PcdMaximumLinkedListLength));
        return FALSE;
      }
    } while ((Walk != List) && (Walk != Node));

    return (BOOLEAN)(Walk == Node);
  }

  for (Walk = List->ForwardLink; Walk != List; Walk = Walk->ForwardLink) {
    if (++Count == FixedPcdGet32 (PcdMaximumLinkedListLength)) {
      ASSERT (Count < FixedPcdGet32 (PcdMaximumLinkedListLength));
      break;
    }
  }

  return TRUE;
}

namespace {

//
// The link changes themselves, without the node check: a list operation
// checks its list once, however many links it changes.
//

/// Entry goes between Previous and Previous's follower.
VOID
LinkAfter (
  LIST_ENTRY  *Previous,
  LIST_ENTRY  *Entry
  )
{
  Entry->ForwardLink              = Previous->ForwardLink;
  Entry->BackLink                 = Previous;
  Previous->ForwardLink->BackLink = Entry;
  Previous->ForwardLink           = Entry;
}

/// Entry goes between Next's predecessor and Next.
VOID
LinkBefore (
  LIST_ENTRY  *Next,
  LIST_ENTRY  *Entry
  )
{
  LinkAfter (Next->BackLink, Entry);
}

/// Entry's neighbours are joined; Entry's own links are left as they were.
LIST_ENTRY *
Unlink (
  CONST LIST_ENTRY  *Entry
  )
{
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

} // namespace

extern "C" LIST_ENTRY * EFIAPI
InitListHead (
  LIST_ENTRY  *ListHead
  )
{
  ASSERT (ListHead != NULL);

  ListHead->ForwardLink = ListHead;
  ListHead->BackLink    = ListHead;
  return ListHead;
}

extern "C" LIST_ENTRY * EFIAPI
ListInsertHead (
  LIST_ENTRY  *ListHead,
  LIST_ENTRY  *Entry
  )
{
  ASSERT (InternalBaseLibIsNodeInList (ListHead, Entry, FALSE));

  LinkAfter (ListHead, Entry);
  return ListHead;
}

extern "C" LIST_ENTRY * EFIAPI
ListInsertTail (
  LIST_ENTRY  *ListHead,
  LIST_ENTRY  *Entry
  )
{
  ASSERT (InternalBaseLibIsNodeInList (ListHead, Entry, FALSE));

  LinkBefore (ListHead, Entry);
  return ListHead;
}

extern "C" LIST_ENTRY * EFIAPI
ListFirstNode (
  CONST LIST_ENTRY  *List
  )
{
  ASSERT (InternalBaseLibIsNodeInList (List, List, FALSE));

  return List->ForwardLink;
}

extern "C" LIST_ENTRY * EFIAPI
ListNextNode (
  CONST LIST_ENTRY  *List,
  CONST LIST_ENTRY  *Node
  )
{
  ASSERT (InternalBaseLibIsNodeInList (List, Node, TRUE));

  return Node->ForwardLink;
}

extern "C" BOOLEAN EFIAPI
IsListEmpty (
  CONST LIST_ENTRY  *ListHead
  )
{
  ASSERT (InternalBaseLibIsNodeInList (ListHead, ListHead, FALSE));

  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

extern "C" BOOLEAN EFIAPI
IsListEnd (
  CONST LIST_ENTRY  *List,
  CONST LIST_ENTRY  *Node
  )
{
  ASSERT (InternalBaseLibIsNodeInList (List, Node, TRUE));

  return (BOOLEAN)(Node == List);
}

extern "C" LIST_ENTRY * EFIAPI
ListRemoveEntry (
  CONST LIST_ENTRY  *Entry
  )
{
  ASSERT (!IsListEmpty (Entry));

  return Unlink (Entry);
}

extern "C" LIST_ENTRY * EFIAPI
ListSwapEntries (
  LIST_ENTRY  *FirstEntry,
  LIST_ENTRY  *SecondEntry
  )
{
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }

  ASSERT (InternalBaseLibIsNodeInList (FirstEntry, SecondEntry, TRUE));

  LIST_ENTRY  *Next = Unlink (FirstEntry);
  if (Next->BackLink == SecondEntry) {
    // SecondEntry stood right before FirstEntry.
    LinkBefore (SecondEntry, FirstEntry);
    return SecondEntry;
  }

  LinkAfter (SecondEntry, FirstEntry);
  if (Next == SecondEntry) {
    // SecondEntry stood right after FirstEntry.
    return SecondEntry;
  }

  // FirstEntry now stands where SecondEntry stood; SecondEntry takes
  // FirstEntry's old place before Next.
  Unlink (SecondEntry);
  LinkBefore (Next, SecondEntry);
  return SecondEntry;
}
