/** @file
  The Internet checksum (RFC 1071) over bytes in stored order: the sum of
  little-endian words, which, stored back to memory, is the sum of the
  network-order words.
**/
#include "NetBufferInternal.h"

extern "C" UINT16
EFIAPI
NetSumBlock (
  CONST UINT8  *Data,
  UINT32       Len
  )
{
  // A 64-bit accumulator cannot carry out for any block a UINT32 can count.
  UINT64  Sum = 0;
  for ( ; Len > 1; Data += 2, Len -= 2) {
    Sum += (UINT32) Data[0] | ((UINT32) Data[1] << 8);
  }

  if (Len == 1) {
    Sum += Data[0];
  }

  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }

  return (UINT16) Sum;
}

extern "C" UINT16
EFIAPI
NetSumAdd (
  UINT16  Checksum1,
  UINT16  Checksum2
  )
{
  UINT32  Sum = (UINT32) Checksum1 + Checksum2;
  if ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + 1;
  }

  return (UINT16) Sum;
}

extern "C" UINT16
EFIAPI
NbufSum (
  NetBuf  *Nbuf
  )
{
  NET_CHECK_BUF (Nbuf);

  UINT32  Offset   = 0;
  UINT16  TotalSum = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    CONST NetBlockOp  *Op = &Nbuf->BlockOp[Index];
    if (Op->Size == 0) {
      continue;
    }

    UINT16  BlockSum = NetSumBlock (Op->Head, Op->Size);
    if ((Offset & 1) != 0) {
      // At an odd packet offset the window's bytes sit in the other half of the packet's words.
      BlockSum = (UINT16) ((BlockSum << 8) | (BlockSum >> 8));
    }

    TotalSum = NetSumAdd (TotalSum, BlockSum);
    Offset  += Op->Size;
  }

  return TotalSum;
}
