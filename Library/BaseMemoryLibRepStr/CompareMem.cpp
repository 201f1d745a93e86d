/** @file
  CompareMem: bytes compare as unsigned values.
**/
#include "MemLibInternals.h"

MEMLIB_NO_BUILTIN INTN
InternalMemCompareMem (
  CONST VOID  *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  CONST UINT8  *Left  = (CONST UINT8 *)DestinationBuffer;
  CONST UINT8  *Right = (CONST UINT8 *)SourceBuffer;

  // Eight units at a time while they all match (two independent sums of
  // differences, so the loads need not wait for each other), then one unit
  // at a time until one differs; in a little-endian unit the lowest
  // differing bit belongs to the first differing byte.
  for ( ; Length >= 8 * sizeof (UINT64); Left += 8 * sizeof (UINT64), Right += 8 * sizeof (UINT64), Length -= 8 * sizeof (UINT64)) {
    UINT64  Even = 0;
    UINT64  Odd  = 0;
    for (UINTN Index = 0; Index < 8; Index += 2) {
      Even |= InternalMemLoad<UINT64> (Left + Index * sizeof (UINT64)) ^ InternalMemLoad<UINT64> (Right + Index * sizeof (UINT64));
      Odd  |= InternalMemLoad<UINT64> (Left + (Index + 1) * sizeof (UINT64)) ^ InternalMemLoad<UINT64> (Right + (Index + 1) * sizeof (UINT64));
    }

    if ((Even | Odd) != 0) {
      break;
    }
  }

  for ( ; Length >= sizeof (UINT64); Left += sizeof (UINT64), Right += sizeof (UINT64), Length -= sizeof (UINT64)) {
    CONST UINT64  LeftUnit  = InternalMemLoad<UINT64> (Left);
    CONST UINT64  RightUnit = InternalMemLoad<UINT64> (Right);
    if (LeftUnit != RightUnit) {
      CONST UINTN  Index = (UINTN)__builtin_ctzll (LeftUnit ^ RightUnit) / 8;
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }

  for ( ; Length != 0; Left++, Right++, Length--) {
    if (*Left != *Right) {
      return (INTN)*Left - (INTN)*Right;
    }
  }

  return 0;
}

extern "C" INTN EFIAPI
CompareMem (
  CONST VOID  *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return 0;
  }

  MEMLIB_ASSERT (DestinationBuffer != NULL);
  MEMLIB_ASSERT (SourceBuffer != NULL);
  MEMLIB_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  MEMLIB_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));

  return InternalMemCompareMem (DestinationBuffer, SourceBuffer, Length);
}
