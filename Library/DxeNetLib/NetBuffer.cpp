/** @file
  Packet buffers: allocation, reference counts, sharing and block filling.
**/
#include "NetBufferInternal.h"

// Walks the windows in order and subtracts the sizes passed so far. With window sizes 4, 0 and 6,
// offset 5 gives index 2 and skip 1.
NetBufPosition
NetBufLocate (
  CONST NetBuf  *Nbuf,
  UINT32        Offset
  )
{
  UINT32  Before = 0;

  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    UINT32  Size = Nbuf->BlockOp[Index].Size;
    // Before never exceeds Offset here, because a window is passed only when the rest of the
    // offset is at least its size. The unsigned subtraction therefore cannot wrap.
    if (Offset - Before < Size) {
      return NetBufPosition{ Index, Offset - Before };
    }

    Before += Size;
  }

  // Reached only when no window holds the offset. The index returned is one past the last window
  // and must not be used to read BlockOp.
  ASSERT (Offset < Nbuf->TotalSize);
  return NetBufPosition{ Nbuf->BlockOpNum, 0 };
}

// With BlockNum zero the buffer has no vector, and the caller attaches one, as NbufSlice does to
// share its source's. The windows are all zero until they are filled.
extern "C" NetBuf *
EFIAPI
NbufAllocRaw (
  UINT32  BlockNum,
  UINT32  BlockOpNum
  )
{
  ASSERT (BlockOpNum >= 1);

  NetBuf  *Nbuf = static_cast<NetBuf *>(AllocateZeroPool (NET_BUF_SIZE (BlockOpNum)));
  if (Nbuf == nullptr) {
    return nullptr;
  }

  Nbuf->Signature  = NET_BUF_SIGNATURE;
  Nbuf->RefCnt     = 1;
  Nbuf->BlockOpNum = BlockOpNum;
  InitListHead (&Nbuf->Link);

  if (BlockNum != 0) {
    NetVector  *Vector = static_cast<NetVector *>(AllocateZeroPool (NET_VECTOR_SIZE (BlockNum)));
    if (Vector == nullptr) {
      // Nothing else refers to the buffer yet, so it is freed directly and not through a reference
      // count.
      FreePool (Nbuf);
      return nullptr;
    }

    Vector->Signature  = NET_VECTOR_SIGNATURE;
    Vector->RefCnt     = 1;
    Vector->BlockCount = BlockNum;
    Nbuf->Vector       = Vector;
  }

  return Nbuf;
}

// The new packet holds no data: its single window is empty and sits at the start of the block, so
// all Len bytes are room behind it. NbufReserveHead can move the window before data is claimed.
extern "C" NetBuf *
EFIAPI
NbufAlloc (
  UINT32  Len
  )
{
  ASSERT (Len > 0);

  NetBuf  *Nbuf = NbufAllocRaw (1, 1);
  if (Nbuf == nullptr) {
    return nullptr;
  }

  UINT8  *Data = static_cast<UINT8 *>(AllocatePool (Len));
  if (Data == nullptr) {
    // The vector's block has no data pointer yet, so only the two records need freeing.
    FreePool (Nbuf->Vector);
    FreePool (Nbuf);
    return nullptr;
  }

  NetVector  *Vector = Nbuf->Vector;
  Vector->Len            = Len;
  Vector->Blocks[0].Len  = Len;
  Vector->Blocks[0].Data = Data;

  NetBlockOp  *Op = &Nbuf->BlockOp[0];
  Op->BlockHead = Data;
  Op->BlockTail = Data + Len;
  Op->Head      = Data;
  Op->Tail      = Data;
  Op->Size      = 0;
  return Nbuf;
}

// Drops one reference, and the last one frees the blocks. Without a callback they all came from
// pool and are freed here. With one, only a first block flagged OwnFirstBlock is. For a slice with
// head room the callback is NbufSliceFree, which in turn drops the reference on the source's
// vector.
extern "C" VOID
EFIAPI
NbufReleaseVector (
  NetVector  *Vector
  )
{
  NET_CHECK_VECTOR (Vector);
  ASSERT (Vector->RefCnt > 0);

  if (--Vector->RefCnt > 0) {
    return;
  }

  if (Vector->Free != nullptr) {
    // The other blocks belong to whoever supplied them; the callback tells
    // the owner that the library no longer looks at them.
    if ((Vector->Flags & OwnFirstBlock) != 0) {
      FreePool (Vector->Blocks[0].Data);
    }

    Vector->Free (Vector->FreeContext);
  } else {
    for (UINT32 Index = 0; Index < Vector->BlockCount; Index++) {
      if (Vector->Blocks[Index].Data != nullptr) {
        FreePool (Vector->Blocks[Index].Data);
      }
    }
  }

  FreePool (Vector);
}

// The count on the buffer covers users of this one record, while the count on the vector covers
// the buffers that share its data. The data can thus outlive this buffer. A buffer still on a list
// must be unlinked before its last release.
extern "C" VOID
EFIAPI
NbufRelease (
  NetBuf  *Nbuf
  )
{
  NET_CHECK_BUF (Nbuf);
  ASSERT (Nbuf->RefCnt > 0);

  if (--Nbuf->RefCnt > 0) {
    return;
  }

  if (Nbuf->Vector != nullptr) {
    NbufReleaseVector (Nbuf->Vector);
  }

  FreePool (Nbuf);
}

extern "C" VOID
EFIAPI
NbufReleaseIpsec (
  NetBuf  *Nbuf
  )
{
  NET_CHECK_BUF (Nbuf);
  ASSERT (Nbuf->RefCnt > 0);

  if (--Nbuf->RefCnt > 0) {
    return;
  }

  // The fragments belong to the IPsec protocol, so the vector's callback is
  // not run; the buffer itself is gone either way (nothing refers to it).
  NetVector  *Vector = Nbuf->Vector;
  NET_CHECK_VECTOR (Vector);
  ASSERT (Vector->RefCnt > 0);
  if (--Vector->RefCnt == 0) {
    if ((Vector->Flags & OwnFirstBlock) != 0) {
      FreePool (Vector->Blocks[0].Data);
    }

    FreePool (Vector);
  }

  FreePool (Nbuf);
}

// Gives the clone its own copy of the windows over the same data blocks. Cutting one buffer leaves
// the other's windows alone, but a byte written through one is seen through both.
extern "C" NetBuf *
EFIAPI
NbufShare (
  NetBuf  *Nbuf
  )
{
  NET_CHECK_BUF (Nbuf);
  NET_CHECK_VECTOR (Nbuf->Vector);

  NetBuf  *Clone = static_cast<NetBuf *>(AllocateZeroPool (NET_BUF_SIZE (Nbuf->BlockOpNum)));
  if (Clone == nullptr) {
    return nullptr;
  }

  Clone->Signature = NET_BUF_SIGNATURE;
  Clone->RefCnt    = 1;
  InitListHead (&Clone->Link);
  Clone->Ip        = Nbuf->Ip;
  Clone->Transport = Nbuf->Transport;
  CopyMem (Clone->ProtocolData, Nbuf->ProtocolData, NET_PROTOCOL_DATA_SIZE);

  // Counted only once the clone exists, so a failed allocation leaves nothing to undo.
  Nbuf->Vector->RefCnt++;
  Clone->Vector     = Nbuf->Vector;
  Clone->BlockOpNum = Nbuf->BlockOpNum;
  Clone->TotalSize  = Nbuf->TotalSize;
  CopyMem (Clone->BlockOp, Nbuf->BlockOp, sizeof (NetBlockOp) * Nbuf->BlockOpNum);
  return Clone;
}

// The window covers the whole range, with no room in front or behind. TotalSize is not touched, so
// the caller must set it to the sum of the window sizes.
extern "C" VOID
EFIAPI
NbufFillBlockOp (
  NetBuf  *Nbuf,
  UINT32  Index,
  UINT8   *Data,
  UINT32  Len
  )
{
  NET_CHECK_BUF (Nbuf);
  ASSERT (Index < Nbuf->BlockOpNum);

  NetBlockOp  *Op = &Nbuf->BlockOp[Index];
  Op->BlockHead = Data;
  Op->BlockTail = Data + Len;
  Op->Head      = Data;
  Op->Tail      = Data + Len;
  Op->Size      = Len;
}

// Records the range as a block of the vector too, so the vector's release can find it.
// NbufFillBlockOp alone suits windows over blocks that another vector holds.
extern "C" VOID
EFIAPI
NbufFillBlock (
  NetBuf  *Nbuf,
  UINT32  Index,
  UINT8   *Data,
  UINT32  Len
  )
{
  NET_CHECK_BUF (Nbuf);
  NET_CHECK_VECTOR (Nbuf->Vector);
  ASSERT (Index < Nbuf->BlockOpNum);
  ASSERT (Index < Nbuf->Vector->BlockCount);

  Nbuf->Vector->Blocks[Index].Len  = Len;
  Nbuf->Vector->Blocks[Index].Data = Data;
  NbufFillBlockOp (Nbuf, Index, Data, Len);
}

extern "C" VOID
EFIAPI
NbufReleaseList (
  LIST_ENTRY  *Head
  )
{
  while (!IsListEmpty (Head)) {
    LIST_ENTRY  *Entry = Head->ForwardLink;
    // The link lies inside the buffer, so it must come off the list before the release may free
    // that memory.
    ListRemoveEntry (Entry);
    NbufRelease (NET_BUF_FROM_LINK (Entry));
  }

  ASSERT (IsListEmpty (Head));
}
