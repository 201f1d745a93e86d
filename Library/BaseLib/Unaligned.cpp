/** @file
  Little-endian values at any byte address. Bytes are moved one at a time,
  which the compiler turns into single loads and stores where the processor
  allows it, without ever dereferencing a misaligned typed pointer.
**/
#include "BaseLibInternals.h"

namespace {

UINT64
ReadBytes (
  CONST VOID  *Buffer,
  UINTN       Count
  )
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Buffer;
  UINT64       Value  = 0;

  for (UINTN Index = 0; Index < Count; Index++) {
    Value |= (UINT64)Bytes[Index] << (8 * Index);
  }

  return Value;
}

VOID
WriteBytes (
  VOID    *Buffer,
  UINTN   Count,
  UINT64  Value
  )
{
  UINT8  *Bytes = (UINT8 *)Buffer;

  for (UINTN Index = 0; Index < Count; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

} // namespace

extern "C" UINT16 EFIAPI
ReadUnaligned16 (
  CONST UINT16  *Buffer
  )
{
  ASSERT (Buffer != NULL);

  return (UINT16)ReadBytes (Buffer, sizeof (UINT16));
}

extern "C" UINT32 EFIAPI
ReadUnaligned24 (
  CONST UINT32  *Buffer
  )
{
  ASSERT (Buffer != NULL);

  // Three bytes exactly: the fourth may lie past the end of the buffer.
  return (UINT32)ReadBytes (Buffer, 3);
}

extern "C" UINT32 EFIAPI
ReadUnaligned32 (
  CONST UINT32  *Buffer
  )
{
  ASSERT (Buffer != NULL);

  return (UINT32)ReadBytes (Buffer, sizeof (UINT32));
}

extern "C" UINT64 EFIAPI
ReadUnaligned64 (
  CONST UINT64  *Buffer
  )
{
  ASSERT (Buffer != NULL);

  return ReadBytes (Buffer, sizeof (UINT64));
}

extern "C" UINT16 EFIAPI
WriteUnaligned16 (
  UINT16  *Buffer,
  UINT16  Value
  )
{
  ASSERT (Buffer != NULL);

  WriteBytes (Buffer, sizeof (UINT16), Value);
  return Value;
}

extern "C" UINT32 EFIAPI
WriteUnaligned32 (
  UINT32  *Buffer,
  UINT32  Value
  )
{
  ASSERT (Buffer != NULL);

  WriteBytes (Buffer, sizeof (UINT32), Value);
  return Value;
}

extern "C" UINT64 EFIAPI
WriteUnaligned64 (
  UINT64  *Buffer,
  UINT64  Value
  )
{
  ASSERT (Buffer != NULL);

  WriteBytes (Buffer, sizeof (UINT64), Value);
  return Value;
}
