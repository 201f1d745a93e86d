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

  Entry->ForwardLink             = ListHead->ForwardLink;
  Entry->BackLink                = ListHead;
  Entry->ForwardLink->BackLink   = Entry;
  ListHead->ForwardLink          = Entry;
  return ListHead;
}

extern "C" LIST_ENTRY * EFIAPI
ListInsertTail (
  LIST_ENTRY  *ListHead,
  LIST_ENTRY  *Entry
  )
{
  ASSERT (InternalBaseLibIsNodeInList (ListHead, Entry, FALSE));

  Entry->ForwardLink           = ListHead;
  Entry->BackLink              = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink           = Entry;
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

  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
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

  LIST_ENTRY  *Next = ListRemoveEntry (FirstEntry);
  if (Next->BackLink == SecondEntry) {
    // SecondEntry stood right before FirstEntry.
    ListInsertTail (SecondEntry, FirstEntry);
    return SecondEntry;
  }

  ListInsertHead (SecondEntry, FirstEntry);
  if (Next == SecondEntry) {
    // SecondEntry stood right after FirstEntry.
    return SecondEntry;
  }

  // FirstEntry now stands where SecondEntry stood; SecondEntry takes
  // FirstEntry's old place before Next.
  ListRemoveEntry (SecondEntry);
  ListInsertTail (Next, SecondEntry);
  return SecondEntry;
}
