/** @file
  Packet buffers: finding, claiming, cutting and copying out data bytes.
**/
#include "NetBufferInternal.h"

// The pointer is good only up to the end of its window, since the next byte of the packet may lie
// in another block. Index is optional and is left untouched when the offset is out of range.
extern "C" UINT8 *
EFIAPI
NbufByteAt (
  NetBuf  *Nbuf,
  UINT32  Offset,
  UINT32  *Index
  )
{
  NET_CHECK_BUF (Nbuf);

  if (Offset >= Nbuf->TotalSize) {
    return nullptr;
  }

  NetBufPosition  Where = NetBufLocate (Nbuf, Offset);
  if (Index != nullptr) {
    *Index = Where.Index;
  }

  return Nbuf->BlockOp[Where.Index].Head + Where.Skip;
}

// Moves the empty window forward so that headers can later be claimed in front of the data. It
// works only on a single-block packet that holds no data yet.
extern "C" VOID
EFIAPI
NbufReserveHead (
  NetBuf  *Nbuf,
  UINT32  Len
  )
{
  NET_CHECK_BUF (Nbuf);
  NET_CHECK_VECTOR (Nbuf->Vector);
  ASSERT ((Nbuf->BlockOpNum == 1) && (Nbuf->TotalSize == 0));
  ASSERT ((Nbuf->Vector->Free == NULL) && (Nbuf->Vector->Len >= Len));

  Nbuf->BlockOp[0].Head += Len;
  Nbuf->BlockOp[0].Tail += Len;
  ASSERT (Nbuf->BlockOp[0].Tail <= Nbuf->BlockOp[0].BlockTail);
}

static UINT32
RoomInFront (
  CONST NetBlockOp  *Op
  )
{
  return (UINT32) (Op->Head - Op->BlockHead);
}

static UINT32
RoomBehind (
  CONST NetBlockOp  *Op
  )
{
  return (UINT32) (Op->BlockTail - Op->Tail);
}

// Widens one window by Len bytes and returns the start of the new, unwritten range, or NULL with
// the packet unchanged if the room is short.
extern "C" UINT8 *
EFIAPI
NbufClaimSpace (
  NetBuf   *Nbuf,
  UINT32   Len,
  BOOLEAN  FromHead
  )
{
  NET_CHECK_BUF (Nbuf);
  ASSERT (Len > 0);

  // The search moves at most one window: a window is never grown past its
  // block, and data is never moved to make room.
  UINT32  Index = 0;
  if (FromHead) {
    // An empty packet has no first byte to look up, so the claim is tried in window 0.
    if (Nbuf->TotalSize != 0) {
      NbufByteAt (Nbuf, 0, &Index);
      // The windows before the one with the first byte are empty, so claiming in the previous one
      // keeps the packet's byte order. This is how the head-room block of a slice gets used.
      if ((RoomInFront (&Nbuf->BlockOp[Index]) < Len) && (Index > 0)) {
        Index--;
      }
    }

    NetBlockOp  *Op = &Nbuf->BlockOp[Index];
    if (RoomInFront (Op) < Len) {
      return nullptr;
    }

    Op->Head        -= Len;
    Op->Size        += Len;
    Nbuf->TotalSize += Len;
    return Op->Head;
  }

  if (Nbuf->TotalSize != 0) {
    // Looks up the last data byte, so empty windows at the end are not mistaken for the end of the
    // data.
    NbufByteAt (Nbuf, Nbuf->TotalSize - 1, &Index);
    if ((RoomBehind (&Nbuf->BlockOp[Index]) < Len) && (Index < Nbuf->BlockOpNum - 1)) {
      Index++;
    }
  }

  NetBlockOp  *Op = &Nbuf->BlockOp[Index];
  if (RoomBehind (Op) < Len) {
    return nullptr;
  }

  UINT8  *Start = Op->Tail;
  Op->Tail        += Len;
  Op->Size        += Len;
  Nbuf->TotalSize += Len;
  return Start;
}

// Changes the window only. The caller must lower the packet's TotalSize by the same amount, as
// NbufCut does.
extern "C" VOID
EFIAPI
NbufShrinkBlock (
  NetBlockOp  *BlockOp,
  UINT32      Len,
  BOOLEAN     FromHead
  )
{
  ASSERT (Len <= BlockOp->Size);

  BlockOp->Size -= Len;
  if (FromHead) {
    BlockOp->Head += Len;
  } else {
    BlockOp->Tail -= Len;
  }
}

// Returns the number of bytes removed, at most the packet's size. The bytes stay in their blocks
// and become room again.
extern "C" UINT32
EFIAPI
NbufCut (
  NetBuf   *Nbuf,
  UINT32   Len,
  BOOLEAN  FromHead
  )
{
  NET_CHECK_BUF (Nbuf);

  if (Len > Nbuf->TotalSize) {
    Len = Nbuf->TotalSize;
  }

  if (Len == 0) {
    return 0;
  }

  Nbuf->TotalSize -= Len;
  UINT32  Left = Len;
  for (UINT32 Step = 0; (Step < Nbuf->BlockOpNum) && (Left > 0); Step++) {
    // Cutting 5 bytes from the head of windows of 4 and 6 takes 4 from window 0 and 1 from window
    // 1. From the tail, all 5 come from window 1.
    UINT32      Index = FromHead ? Step : Nbuf->BlockOpNum - 1 - Step;
    NetBlockOp  *Op   = &Nbuf->BlockOp[Index];
    UINT32      Take  = (Op->Size < Left) ? Op->Size : Left;
    NbufShrinkBlock (Op, Take, FromHead);
    Left -= Take;
  }

  return Len;
}

extern "C" UINT32
EFIAPI
NbufCopyOut (
  NetBuf  *Nbuf,
  UINT32  Offset,
  UINT32  Len,
  UINT8   *Dest
  )
{
  NET_CHECK_BUF (Nbuf);
  ASSERT (Dest != NULL);

  if ((Len == 0) || (Offset >= Nbuf->TotalSize)) {
    return 0;
  }

  // Written as a subtraction because Offset + Len could overflow; Offset is already known to be
  // below TotalSize.
  if (Len > Nbuf->TotalSize - Offset) {
    Len = Nbuf->TotalSize - Offset;
  }

  NetBufPosition  Where  = NetBufLocate (Nbuf, Offset);
  UINT32          Copied = 0;
  UINT32          Skip   = Where.Skip;
  for (UINT32 Index = Where.Index; (Index < Nbuf->BlockOpNum) && (Copied < Len); Index++) {
    CONST NetBlockOp  *Op   = &Nbuf->BlockOp[Index];
    UINT32            Take  = Op->Size - Skip;
    if (Take > Len - Copied) {
      Take = Len - Copied;
    }

    CopyMem (Dest + Copied, Op->Head + Skip, Take);
    Copied += Take;
    // Only the first window is entered part way; the later ones are read from their start.
    Skip    = 0;
  }

  return Copied;
}
