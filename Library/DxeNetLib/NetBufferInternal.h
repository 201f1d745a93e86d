/** @file
  What the packet-buffer files share: record sizes and the offset walk.
**/
#ifndef QUIL_DXE_NET_LIB_NET_BUFFER_INTERNAL_H_
#define QUIL_DXE_NET_LIB_NET_BUFFER_INTERNAL_H_

#include <Library/NetLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#define NET_BUF_SIZE(BlockOpNum)  (sizeof (NetBuf) + ((UINTN) (BlockOpNum) - 1) * sizeof (NetBlockOp))
#define NET_VECTOR_SIZE(BlockNum)  (sizeof (NetVector) + ((UINTN) (BlockNum) - 1) * sizeof (NetDataBlock))

#define NET_CHECK_BUF(Nbuf)  ASSERT ((Nbuf) != NULL && (Nbuf)->Signature == NET_BUF_SIGNATURE)
#define NET_CHECK_VECTOR(Vector)  ASSERT ((Vector) != NULL && (Vector)->Signature == NET_VECTOR_SIGNATURE)
#define NET_CHECK_QUEUE(Queue)  ASSERT ((Queue) != NULL && (Queue)->Signature == NET_QUEUE_SIGNATURE)

/// Where a data offset lies: the block operation that holds it and the
/// offset inside that window.
struct NetBufPosition {
  UINT32    Index;
  UINT32    Skip;
};

/// Finds the window that holds Offset (< TotalSize); empty windows never match.
NetBufPosition NetBufLocate (CONST NetBuf *Nbuf, UINT32 Offset);

#endif // QUIL_DXE_NET_LIB_NET_BUFFER_INTERNAL_H_
