/** @file
  Queues of packet buffers: a counted list whose data can be copied out
  across buffer boundaries.
**/
#include "NetBufferInternal.h"

extern "C" VOID
EFIAPI
NbufQueueInit (
  NetBufQueue  *NbufQue
  )
{
  NbufQue->Signature = NET_QUEUE_SIGNATURE;
  NbufQue->RefCnt    = 1;
  InitListHead (&NbufQue->Link);
  InitListHead (&NbufQue->Buffers);
  NbufQue->BufBytes = 0;
  NbufQue->BufNum   = 0;
}

// No reference is added: the queue takes over the caller's, and NbufQueueFlush drops it. BufBytes
// records the size at this moment, so a queued buffer must not be cut or grown.
extern "C" VOID
EFIAPI
NbufQueueAppend (
  NetBufQueue  *NbufQue,
  NetBuf       *Nbuf
  )
{
  NET_CHECK_QUEUE (NbufQue);
  NET_CHECK_BUF (Nbuf);

  ListInsertTail (&NbufQue->Buffers, &Nbuf->Link);
  NbufQue->BufNum++;
  NbufQue->BufBytes += Nbuf->TotalSize;
}

extern "C" UINT32
EFIAPI
NbufQueueCopyOut (
  NetBufQueue  *NbufQue,
  UINT32       Offset,
  UINT32       Len,
  UINT8        *Dest
  )
{
  NET_CHECK_QUEUE (NbufQue);
  ASSERT (Dest != NULL);

  if ((Len == 0) || (Offset >= NbufQue->BufBytes)) {
    return 0;
  }

  if (Len > NbufQue->BufBytes - Offset) {
    Len = NbufQue->BufBytes - Offset;
  }

  UINT32      Before = 0;
  UINT32      Copied = 0;
  LIST_ENTRY  *Head  = &NbufQue->Buffers;
  for (LIST_ENTRY *Entry = Head->ForwardLink; (Entry != Head) && (Copied < Len); Entry = Entry->ForwardLink) {
    NetBuf  *Nbuf = NET_BUF_FROM_LINK (Entry);
    // Before anything is copied, buffers that end at or before Offset are skipped. With buffers of
    // 10 and 20 bytes, offset 12 passes the first and starts at byte 2 of the second.
    if ((Copied == 0) && (Offset - Before >= Nbuf->TotalSize)) {
      Before += Nbuf->TotalSize;
      continue;
    }

    UINT32  From = (Copied == 0) ? Offset - Before : 0;
    Copied += NbufCopyOut (Nbuf, From, Len - Copied, Dest + Copied);
  }

  return Copied;
}

// Releases the queued buffers but not the queue record, which is empty afterwards and can be used
// again.
extern "C" VOID
EFIAPI
NbufQueueFlush (
  NetBufQueue  *NbufQue
  )
{
  NET_CHECK_QUEUE (NbufQue);

  NbufReleaseList (&NbufQue->Buffers);
  NbufQue->BufNum   = 0;
  NbufQue->BufBytes = 0;
}
