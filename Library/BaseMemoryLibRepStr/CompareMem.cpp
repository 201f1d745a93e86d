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

  // Four units at a time while they all match, then one unit at a time
  // until one differs; in a little-endian unit the lowest differing bit
  // belongs to the first differing byte.
  for ( ; Length >= 4 * sizeof (UINT64); Left += 4 * sizeof (UINT64), Right += 4 * sizeof (UINT64), Length -= 4 * sizeof (UINT64)) {
    UINT64  Differences = 0;
    for (UINTN Index = 0; Index < 4; Index++) {
      Differences |= InternalMemLoad<UINT64> (Left + Index * sizeof (UINT64)) ^ InternalMemLoad<UINT64> (Right + Index * sizeof (UINT64));
    }

    if (Differences != 0) {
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

  ASSERT (DestinationBuffer != NULL);
  ASSERT (SourceBuffer != NULL);
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));

  return InternalMemCompareMem (DestinationBuffer, SourceBuffer, Length);
}
