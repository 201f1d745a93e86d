/** @file
  Byte-order reversal, each width built from the one below it.
**/
#include "BaseLibInternals.h"

extern "C" UINT16 EFIAPI
ByteSwap16 (
  UINT16  Value
  )
{
  return (UINT16)((Value << 8) | (Value >> 8));
}

extern "C" UINT32 EFIAPI
ByteSwap32 (
  UINT32  Value
  )
{
  return ((UINT32)ByteSwap16 ((UINT16)Value) << 16) | ByteSwap16 ((UINT16)(Value >> 16));
}

extern "C" UINT64 EFIAPI
ByteSwap64 (
  UINT64  Value
  )
{
  return ((UINT64)ByteSwap32 ((UINT32)Value) << 32) | ByteSwap32 ((UINT32)(Value >> 32));
}
