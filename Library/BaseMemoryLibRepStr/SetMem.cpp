/** @file
  Filling memory with zeros, a byte, or a 16-, 32- or 64-bit value.
**/
#include "MemLibInternals.h"

namespace {

///
/// Length bytes of a value wider than a byte: Buffer and Length must suit
/// the value's width.
///
template <typename ValueT>
VOID *
SetValues (
  VOID    *Buffer,
  UINTN   Length,
  ValueT  Value
  )
{
  if (Length == 0) {
    return Buffer;
  }

  MEMLIB_ASSERT (Buffer != NULL);
  MEMLIB_ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  MEMLIB_ASSERT ((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0);
  MEMLIB_ASSERT ((Length & (sizeof (Value) - 1)) == 0);

  InternalMemFill (Buffer, Length / sizeof (Value), Value);
  return Buffer;
}

} // namespace

extern "C" VOID * EFIAPI
ZeroMem (
  VOID   *Buffer,
  UINTN  Length
  )
{
  if (Length == 0) {
    return Buffer;
  }

  MEMLIB_ASSERT (Buffer != NULL);
  MEMLIB_ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));

  return InternalMemSetMem (Buffer, Length, 0);
}

extern "C" VOID * EFIAPI
SetMem (
  VOID   *Buffer,
  UINTN  Length,
  UINT8  Value
  )
{
  if (Length == 0) {
    return Buffer;
  }

  MEMLIB_ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));

  return InternalMemSetMem (Buffer, Length, Value);
}

extern "C" VOID * EFIAPI
SetMem16 (
  VOID    *Buffer,
  UINTN   Length,
  UINT16  Value
  )
{
  return SetValues (Buffer, Length, Value);
}

extern "C" VOID * EFIAPI
SetMem32 (
  VOID    *Buffer,
  UINTN   Length,
  UINT32  Value
  )
{
  return SetValues (Buffer, Length, Value);
}

extern "C" VOID * EFIAPI
SetMem64 (
  VOID    *Buffer,
  UINTN   Length,
  UINT64  Value
  )
{
  return SetValues (Buffer, Length, Value);
}
