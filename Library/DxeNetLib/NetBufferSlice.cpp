/** @file
  Packet buffers over other data: slices, deep copies, wrapped fragments,
  fragment tables and joined lists.
**/
#include "NetBufferInternal.h"

extern "C" VOID
EFIAPI
NbufSliceFree (
  VOID  *Arg
  )
{
  NbufReleaseVector (static_cast<NetVector *>(Arg));
}

/// A slice with HeadSpace bytes of room in a block of its own in front of
/// the windows it will share; NULL when memory runs out.
static NetBuf *
AllocSliceWithHeadSpace (
  NetVector  *Source,
  UINT32     SharedWindows,
  UINT32     HeadSpace
  )
{
  NetBuf  *Child = NbufAllocRaw (1, SharedWindows + 1);
  if (Child == nullptr) {
    return nullptr;
  }

  UINT8  *Room = static_cast<UINT8 *>(AllocatePool (HeadSpace));
  if (Room == nullptr) {
    FreePool (Child->Vector);
    FreePool (Child);
    return nullptr;
  }

  NetVector  *Vector = Child->Vector;
  Vector->Free        = NbufSliceFree;
  Vector->FreeContext = Source;
  Vector->Flags       = OwnFirstBlock;
  Vector->Len         = HeadSpace;
  NbufFillBlock (Child, 0, Room, HeadSpace);
  Child->BlockOp[0].Head = Child->BlockOp[0].Tail;
  Child->BlockOp[0].Size = 0;
  return Child;
}

extern "C" NetBuf *
EFIAPI
NbufSlice (
  NetBuf  *Nbuf,
  UINT32  Offset,
  UINT32  Len,
  UINT32  HeadSpace
  )
{
  NET_CHECK_BUF (Nbuf);

  if ((Len == 0) || (Offset > Nbuf->TotalSize) || (Len > Nbuf->TotalSize - Offset)) {
    return nullptr;
  }

  NetBufPosition  First     = NetBufLocate (Nbuf, Offset);
  UINT32          FirstLen  = Nbuf->BlockOp[First.Index].Size - First.Skip;
  UINT32          Last      = First.Index;
  UINT32          LastLen   = Len;
  if (FirstLen >= Len) {
    FirstLen = Len;
  } else {
    UINT32  Reached = FirstLen;
    do {
      Last++;
      Reached += Nbuf->BlockOp[Last].Size;
    } while (Reached < Len);

    LastLen = Nbuf->BlockOp[Last].Size - (Reached - Len);
  }

  UINT32  Windows = Last - First.Index + 1;
  NetBuf  *Child;
  UINT32  Slot = 0;
  if (HeadSpace > 0) {
    Child = AllocSliceWithHeadSpace (Nbuf->Vector, Windows, HeadSpace);
    Slot  = 1;
  } else {
    Child = NbufAllocRaw (0, Windows);
    if (Child != nullptr) {
      Child->Vector = Nbuf->Vector;
    }
  }

  if (Child == nullptr) {
    return nullptr;
  }

  Nbuf->Vector->RefCnt++;
  Child->TotalSize = Len;

  // Each shared window is a fresh one bounded by its own data: a header
  // claimed on the slice goes into the slice's head-room block and a tail
  // claim finds no room, so neither ever reaches bytes of the source packet.
  for (UINT32 Index = First.Index; Index <= Last; Index++, Slot++) {
    NetBlockOp  *Source = &Nbuf->BlockOp[Index];
    UINT8       *Data   = Source->Head;
    UINT32      Size    = Source->Size;
    if (Index == First.Index) {
      Data += First.Skip;
      Size  = FirstLen;
    } else if (Index == Last) {
      Size = LastLen;
    }

    NbufFillBlockOp (Child, Slot, Data, Size);
  }

  CopyMem (Child->ProtocolData, Nbuf->ProtocolData, NET_PROTOCOL_DATA_SIZE);
  return Child;
}

extern "C" NetBuf *
EFIAPI
NbufDeepCopy (
  NetBuf  *Nbuf,
  NetBuf  *Duplicate,
  UINT32  HeadSpace
  )
{
  NET_CHECK_BUF (Nbuf);

  if (Duplicate == nullptr) {
    if (HeadSpace > MAX_UINT32 - Nbuf->TotalSize) {
      return nullptr;
    }

    // An empty packet copied without head room still gets a block of its
    // own (one byte), since a buffer without a block cannot be made.
    UINT32  Size = Nbuf->TotalSize + HeadSpace;
    Duplicate = NbufAlloc ((Size == 0) ? 1 : Size);
    if (Duplicate == nullptr) {
      return nullptr;
    }
  }

  NET_CHECK_BUF (Duplicate);
  CopyMem (Duplicate->ProtocolData, Nbuf->ProtocolData, NET_PROTOCOL_DATA_SIZE);
  NbufReserveHead (Duplicate, HeadSpace);
  if (Nbuf->TotalSize != 0) {
    UINT8  *Room = NbufClaimSpace (Duplicate, Nbuf->TotalSize, FALSE);
    ASSERT (Room != NULL);
    NbufCopyOut (Nbuf, 0, Nbuf->TotalSize, Room);
  }

  return Duplicate;
}

/// Copies the first HeadLen bytes of the fragments to Header. Fragments that
/// fit whole are consumed (*Consumed counts them); the fragment in which the
/// header ends is advanced past the copied bytes and remembered in *Saved.
static UINT32
GatherHeader (
  NetExtFragment  *ExtFragment,
  UINT32          ExtNum,
  UINT32          HeadLen,
  UINT8           *Header,
  UINT32          *Consumed,
  UINT32          *SavedIndex,
  NetExtFragment  *Saved
  )
{
  UINT32  Copied = 0;
  UINT32  Index  = 0;

  for ( ; Index < ExtNum; Index++) {
    UINT32  Left = HeadLen - Copied;
    if (ExtFragment[Index].Len <= Left) {
      CopyMem (Header + Copied, ExtFragment[Index].Data, ExtFragment[Index].Len);
      Copied += ExtFragment[Index].Len;
      if (Copied == HeadLen) {
        Index++;
        break;
      }

      continue;
    }

    CopyMem (Header + Copied, ExtFragment[Index].Data, Left);
    Copied                  += Left;
    *SavedIndex              = Index;
    *Saved                   = ExtFragment[Index];
    ExtFragment[Index].Data += Left;
    ExtFragment[Index].Len  -= Left;
    break;
  }

  *Consumed = Index;
  return Copied;
}

extern "C" NetBuf *
EFIAPI
NbufWrapFragments (
  NetExtFragment       *ExtFragment,
  UINT32               ExtNum,
  UINT32               HeadSpace,
  UINT32               HeadLen,
  NET_VECTOR_FREE_CALLBACK  ExtFree,
  VOID                 *Arg
  )
{
  ASSERT ((ExtFragment != NULL) && (ExtNum > 0) && (ExtFree != NULL));

  // Lengths come from callers' fragment tables: a total that a packet cannot
  // describe is refused rather than wrapped around.
  UINT64  TotalLen = 0;
  for (UINT32 Index = 0; Index < ExtNum; Index++) {
    TotalLen += ExtFragment[Index].Len;
  }

  if ((ExtFragment[0].Len >= HeadLen) || (ExtNum == 1)) {
    HeadLen = 0;
  }

  if ((TotalLen + HeadSpace > MAX_UINT32) || ((UINT64) HeadSpace + HeadLen > MAX_UINT32)) {
    return nullptr;
  }

  UINT8   *FirstBlock = nullptr;
  UINT32  BlockCount  = ExtNum;
  if ((HeadSpace != 0) || (HeadLen != 0)) {
    FirstBlock = static_cast<UINT8 *>(AllocatePool (HeadSpace + HeadLen));
    if (FirstBlock == nullptr) {
      return nullptr;
    }

    BlockCount++;
  }

  UINT32          Consumed   = 0;
  UINT32          Copied     = 0;
  UINT32          SavedIndex = MAX_UINT32;
  NetExtFragment  Saved      = {};
  if (HeadLen != 0) {
    Copied      = GatherHeader (ExtFragment, ExtNum, HeadLen, FirstBlock + HeadSpace, &Consumed, &SavedIndex, &Saved);
    BlockCount -= Consumed;
  }

  NetBuf  *Nbuf = NbufAllocRaw (BlockCount, BlockCount);
  if (Nbuf == nullptr) {
    if (SavedIndex != MAX_UINT32) {
      ExtFragment[SavedIndex] = Saved;
    }

    if (FirstBlock != nullptr) {
      FreePool (FirstBlock);
    }

    return nullptr;
  }

  NetVector  *Vector = Nbuf->Vector;
  Vector->Free        = ExtFree;
  Vector->FreeContext = Arg;
  Vector->Flags       = (FirstBlock != nullptr) ? OwnFirstBlock : 0;

  UINT32  Block = 0;
  if (FirstBlock != nullptr) {
    NbufFillBlock (Nbuf, 0, FirstBlock, HeadSpace + Copied);
    Nbuf->BlockOp[0].Head += HeadSpace;
    Nbuf->BlockOp[0].Size  = Copied;
    Block                  = 1;
  }

  for (UINT32 Index = Consumed; Index < ExtNum; Index++, Block++) {
    NbufFillBlock (Nbuf, Block, ExtFragment[Index].Data, ExtFragment[Index].Len);
  }

  Vector->Len     = (UINT32) TotalLen + HeadSpace;
  Nbuf->TotalSize = (UINT32) TotalLen;

  if (SavedIndex != MAX_UINT32) {
    ExtFragment[SavedIndex] = Saved;
  }

  return Nbuf;
}

extern "C" EFI_STATUS
EFIAPI
NbufToFragments (
  NetBuf          *Nbuf,
  NetExtFragment  *ExtFragment,
  UINT32          *ExtNum
  )
{
  NET_CHECK_BUF (Nbuf);

  UINT32  Written = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    if (Nbuf->BlockOp[Index].Size == 0) {
      continue;
    }

    if (Written >= *ExtNum) {
      return EFI_BUFFER_TOO_SMALL;
    }

    ExtFragment[Written].Len  = Nbuf->BlockOp[Index].Size;
    ExtFragment[Written].Data = Nbuf->BlockOp[Index].Head;
    Written++;
  }

  *ExtNum = Written;
  return EFI_SUCCESS;
}

extern "C" NetBuf *
EFIAPI
NbufJoinList (
  LIST_ENTRY           *BufList,
  UINT32               HeadSpace,
  UINT32               HeadLen,
  NET_VECTOR_FREE_CALLBACK  ExtFree,
  VOID                 *Arg
  )
{
  UINT64  Windows = 0;
  for (LIST_ENTRY *Entry = BufList->ForwardLink; Entry != BufList; Entry = Entry->ForwardLink) {
    NetBuf  *Nbuf = NET_BUF_FROM_LINK (Entry);
    NET_CHECK_BUF (Nbuf);
    Windows += Nbuf->BlockOpNum;
  }

  if ((Windows == 0) || (Windows > MAX_UINT32)) {
    return nullptr;
  }

  NetExtFragment  *Table = static_cast<NetExtFragment *>(AllocatePool ((UINTN) Windows * sizeof (NetExtFragment)));
  if (Table == nullptr) {
    return nullptr;
  }

  UINT32  Count = 0;
  for (LIST_ENTRY *Entry = BufList->ForwardLink; Entry != BufList; Entry = Entry->ForwardLink) {
    UINT32  Room = (UINT32) Windows - Count;
    if (NbufToFragments (NET_BUF_FROM_LINK (Entry), Table + Count, &Room) == EFI_SUCCESS) {
      Count += Room;
    }
  }

  // A list without data has nothing to wrap.
  NetBuf  *Joined = (Count == 0) ? nullptr : NbufWrapFragments (Table, Count, HeadSpace, HeadLen, ExtFree, Arg);
  FreePool (Table);
  return Joined;
}
