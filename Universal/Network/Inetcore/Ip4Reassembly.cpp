/** @file
  Reassembly of fragmented datagrams: per datagram (destination, source,
  identification, protocol) a list of fragments sorted by offset without
  overlaps. A datagram is delivered once, and only when its fragments
  cover it from offset 0 to its end without a gap.

  Overlaps keep the bytes that were there first in front of a new
  fragment and take the new fragment's bytes over later ones. A flood
  cannot exhaust the link's receive buffers: the datagrams under
  reassembly, the fragments they hold and their bytes are bounded, and the
  oldest datagram gives way when a bound is reached.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" {

VOID
Ip4AssembleTableInit (
  Ip4AssembleTable  *Table
  )
{
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    InitListHead (&Table->Bucket[Index]);
  }
}

static Ip4AssembleEntry *
Ip4CreateAssembleEntry (
  UINT32  Dst,
  UINT32  Src,
  UINT16  Id,
  UINT8   Protocol
  )
{
  Ip4AssembleEntry  *Entry = static_cast<Ip4AssembleEntry *>(AllocatePool (sizeof (Ip4AssembleEntry)));
  if (Entry == nullptr) {
    return nullptr;
  }

  InitListHead (&Entry->Link);
  InitListHead (&Entry->Fragments);
  Entry->Dst           = Dst;
  Entry->Src           = Src;
  Entry->Id            = Id;
  Entry->Protocol      = Protocol;
  Entry->TotalLen      = 0;
  Entry->CurLen        = 0;
  Entry->FragmentCount = 0;
  Entry->Head          = nullptr;
  Entry->Info          = nullptr;
  Entry->Life          = IP4_FRAGMENT_LIFE;
  return Entry;
}

/// Releases the fragments of an entry that is no longer in the table.
static VOID
Ip4FreeAssembleEntry (
  Ip4AssembleEntry  *Entry
  )
{
  NbufReleaseList (&Entry->Fragments);
  FreePool (Entry);
}

/// Frees the entry behind a reassembled datagram once its data goes.
static VOID
EFIAPI
Ip4AssembledFree (
  VOID  *Arg
  )
{
  Ip4FreeAssembleEntry (static_cast<Ip4AssembleEntry *>(Arg));
}

VOID
Ip4AssembleTableFlush (
  Ip4AssembleTable  *Table
  )
{
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    LIST_ENTRY  *Bucket = &Table->Bucket[Index];
    while (!IsListEmpty (Bucket)) {
      Ip4AssembleEntry  *Entry = BASE_CR (Bucket->ForwardLink, Ip4AssembleEntry, Link);
      ListRemoveEntry (&Entry->Link);
      Ip4FreeAssembleEntry (Entry);
    }
  }
}

VOID
Ip4AssembleTableTick (
  Ip4AssembleTable  *Table
  )
{
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    LIST_ENTRY  *Bucket = &Table->Bucket[Index];
    for (LIST_ENTRY *Link = Bucket->ForwardLink, *Next; Link != Bucket; Link = Next) {
      Next = Link->ForwardLink;
      Ip4AssembleEntry  *Entry = BASE_CR (Link, Ip4AssembleEntry, Link);
      if ((Entry->Life > 0) && (--Entry->Life == 0)) {
        ListRemoveEntry (&Entry->Link);
        Ip4FreeAssembleEntry (Entry);
      }
    }
  }
}

/// What the table holds: datagrams, fragments and payload bytes.
struct Ip4AssembleLoad {
  UINT32    Entries;
  UINT32    Fragments;
  UINTN     Bytes;
};

static Ip4AssembleLoad
Ip4AssembleTableLoad (
  Ip4AssembleTable  *Table
  )
{
  Ip4AssembleLoad  Load = {};
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    LIST_ENTRY  *Bucket = &Table->Bucket[Index];
    for (LIST_ENTRY *Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
      Ip4AssembleEntry  *Entry = BASE_CR (Link, Ip4AssembleEntry, Link);
      Load.Entries++;
      Load.Fragments += Entry->FragmentCount;
      Load.Bytes     += (UINTN) Entry->CurLen;
    }
  }

  return Load;
}

/// Drops the datagram with the least life left other than Keep; FALSE
/// when there is none.
static BOOLEAN
Ip4AssembleEvictOldest (
  Ip4AssembleTable  *Table,
  Ip4AssembleEntry  *Keep
  )
{
  Ip4AssembleEntry  *Oldest = nullptr;
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    LIST_ENTRY  *Bucket = &Table->Bucket[Index];
    for (LIST_ENTRY *Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
      Ip4AssembleEntry  *Entry = BASE_CR (Link, Ip4AssembleEntry, Link);
      if ((Entry != Keep) && ((Oldest == nullptr) || (Entry->Life < Oldest->Life))) {
        Oldest = Entry;
      }
    }
  }

  if (Oldest == nullptr) {
    return FALSE;
  }

  ListRemoveEntry (&Oldest->Link);
  Ip4FreeAssembleEntry (Oldest);
  return TRUE;
}

/// Cuts the bytes of a fragment before Start and after End.
static VOID
Ip4ClipFragment (
  NetBuf  *Packet,
  INTN    Start,
  INTN    End
  )
{
  Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (Packet);
  if (Info->Start < Start) {
    INTN  Len = Start - Info->Start;
    NbufCut (Packet, (UINT32) Len, TRUE);
    Info->Start   = Start;
    Info->Length -= Len;
  }

  if (End < Info->End) {
    INTN  Len = Info->End - End;
    NbufCut (Packet, (UINT32) Len, FALSE);
    Info->End     = End;
    Info->Length -= Len;
  }
}

/// Ends an entry whose fragments cannot make a datagram, with the new one.
static NetBuf *
Ip4AssembleDrop (
  Ip4AssembleEntry  *Entry,
  NetBuf            *This
  )
{
  ListRemoveEntry (&Entry->Link);
  Ip4FreeAssembleEntry (Entry);
  if (This != nullptr) {
    NbufRelease (This);
  }

  return nullptr;
}

/// TRUE when the held fragments run from offset 0 to TotalLen without a gap.
static BOOLEAN
Ip4AssembleIsWhole (
  Ip4AssembleEntry  *Entry
  )
{
  INTN  Expected = 0;
  for (LIST_ENTRY *Link = Entry->Fragments.ForwardLink; Link != &Entry->Fragments; Link = Link->ForwardLink) {
    Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (NET_BUF_FROM_LINK (Link));
    if (Info->Start != Expected) {
      return FALSE;
    }

    Expected = Info->End;
  }

  return (Expected == Entry->TotalLen) && (Entry->Head != nullptr);
}

NetBuf *
Ip4AssembleFragment (
  Ip4AssembleTable  *Table,
  NetBuf            *Packet
  )
{
  NetBuf       *This     = Packet;
  Ip4Header    *IpHead   = This->Ip.Ip4;
  Ip4ClipInfo  *ThisInfo = IP4_GET_CLIP_INFO (This);
  UINT32       Index     = IP4_ASSEMBLE_HASH (IpHead->Dst, IpHead->Src, IpHead->Id, IpHead->Protocol);
  LIST_ENTRY   *Bucket   = &Table->Bucket[Index];

  Ip4AssembleEntry  *Entry = nullptr;
  for (LIST_ENTRY *Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
    Ip4AssembleEntry  *Candidate = BASE_CR (Link, Ip4AssembleEntry, Link);
    if ((Candidate->Dst == IpHead->Dst) && (Candidate->Src == IpHead->Src) && (Candidate->Id == IpHead->Id) &&
        (Candidate->Protocol == IpHead->Protocol))
    {
      Entry = Candidate;
      break;
    }
  }

  if (Entry == nullptr) {
    if ((Ip4AssembleTableLoad (Table).Entries >= IP4_ASSEMBLE_MAX_ENTRIES) && !Ip4AssembleEvictOldest (Table, nullptr)) {
      NbufRelease (This);
      return nullptr;
    }

    Entry = Ip4CreateAssembleEntry (IpHead->Dst, IpHead->Src, IpHead->Id, IpHead->Protocol);
    if (Entry == nullptr) {
      NbufRelease (This);
      return nullptr;
    }

    ListInsertHead (Bucket, &Entry->Link);
  }

  // Fragments that disagree about where the datagram ends cannot make one.
  BOOLEAN  IsLast = IP4_LAST_FRAGMENT (IpHead->Fragment);
  if ((Entry->TotalLen != 0) &&
      ((ThisInfo->End > Entry->TotalLen) || (IsLast && (ThisInfo->End != Entry->TotalLen))))
  {
    return Ip4AssembleDrop (Entry, This);
  }

  if (Entry->FragmentCount >= IP4_ASSEMBLE_MAX_ENTRY_FRAGMENTS) {
    return Ip4AssembleDrop (Entry, This);
  }

  for (;;) {
    Ip4AssembleLoad  Load = Ip4AssembleTableLoad (Table);
    if ((Load.Fragments < IP4_ASSEMBLE_MAX_FRAGMENTS) &&
        (Load.Bytes + (UINTN) ThisInfo->Length <= IP4_ASSEMBLE_MAX_BYTES))
    {
      break;
    }

    if (!Ip4AssembleEvictOldest (Table, Entry)) {
      return Ip4AssembleDrop (Entry, This);
    }
  }

  // Cur: the first held fragment that starts after this one; Prev: the one
  // before it.
  LIST_ENTRY  *Cur = Entry->Fragments.ForwardLink;
  for ( ; Cur != &Entry->Fragments; Cur = Cur->ForwardLink) {
    if (IP4_GET_CLIP_INFO (NET_BUF_FROM_LINK (Cur))->Start > ThisInfo->Start) {
      break;
    }
  }

  if (Cur->BackLink != &Entry->Fragments) {
    Ip4ClipInfo  *PrevInfo = IP4_GET_CLIP_INFO (NET_BUF_FROM_LINK (Cur->BackLink));
    if (PrevInfo->End > ThisInfo->Start) {
      if (ThisInfo->End <= PrevInfo->End) {
        NbufRelease (This);
        return nullptr;
      }

      Ip4ClipFragment (This, PrevInfo->End, ThisInfo->End);
    }
  }

  NetListLinkBefore (Cur, &This->Link);
  Entry->FragmentCount++;

  // Held fragments that the new one covers go; the first one it only
  // overlaps gives up its front.
  while (Cur != &Entry->Fragments) {
    NetBuf       *Fragment = NET_BUF_FROM_LINK (Cur);
    Ip4ClipInfo  *Info     = IP4_GET_CLIP_INFO (Fragment);
    if (Info->End <= ThisInfo->End) {
      Cur = Cur->ForwardLink;
      ListRemoveEntry (&Fragment->Link);
      Entry->CurLen -= Info->Length;
      Entry->FragmentCount--;
      NbufRelease (Fragment);
      continue;
    }

    if (Info->Start < ThisInfo->End) {
      if (Info->Start == ThisInfo->Start) {
        ListRemoveEntry (&This->Link);
        Entry->FragmentCount--;
        NbufRelease (This);
        return nullptr;
      }

      INTN  Before = Info->Length;
      Ip4ClipFragment (Fragment, ThisInfo->End, Info->End);
      Entry->CurLen -= Before - Info->Length;
    }

    break;
  }

  Entry->CurLen += ThisInfo->Length;

  if (ThisInfo->Start == 0) {
    Entry->Head = IpHead;
    Entry->Info = ThisInfo;
  }

  if (IsLast && (Entry->TotalLen == 0)) {
    Entry->TotalLen = ThisInfo->End;
    // A fragment held from before that reaches past the end cannot belong.
    if (IP4_GET_CLIP_INFO (NET_BUF_FROM_LINK (Entry->Fragments.BackLink))->End > Entry->TotalLen) {
      return Ip4AssembleDrop (Entry, nullptr);
    }
  }

  if ((Entry->TotalLen == 0) || (Entry->CurLen < Entry->TotalLen)) {
    return nullptr;
  }

  // Complete in length: deliver only a datagram without a gap.
  if (!Ip4AssembleIsWhole (Entry)) {
    return Ip4AssembleDrop (Entry, nullptr);
  }

  ListRemoveEntry (&Entry->Link);
  NetBuf  *Whole = NbufJoinList (&Entry->Fragments, 0, 0, Ip4AssembledFree, Entry);
  if (Whole == nullptr) {
    Ip4FreeAssembleEntry (Entry);
    return nullptr;
  }

  // The header now describes the whole datagram.
  Ip4Header  *Head = Entry->Head;
  Head->TotalLen   = (UINT16) (Head->HeadLen * 4 + Entry->TotalLen);
  Head->Fragment  &= ~(IP4_HEAD_MF_MASK | IP4_HEAD_OFFSET_MASK);
  Whole->Ip.Ip4    = Head;

  Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (Whole);
  CopyMem (Info, Entry->Info, sizeof (*Info));
  Info->Start  = 0;
  Info->End    = Entry->TotalLen;
  Info->Length = Entry->TotalLen;
  return Whole;
}

}
