/** @file
  Highest and lowest set bits and powers of two.
**/
#include "BaseLibInternals.h"

// Finds set-bit positions, counted from 0, and rounds down to a power of two. Zero has no set bit,
// so the searches return -1 and the floors return 0.
extern "C" INTN EFIAPI
HighestSetBit32 (
  UINT32  Operand
  )
{
  // Zero is tested first because __builtin_clz is undefined for it.
  return (Operand == 0) ? -1 : 31 - __builtin_clz (Operand);
}

extern "C" INTN EFIAPI
HighestSetBit64 (
  UINT64  Operand
  )
{
  if (Operand == (UINT32)Operand) {
    return HighestSetBit32 ((UINT32)Operand);
  }

  // The high half is non-zero here: 0x100000000 gives 0 + 32 = 32.
  return HighestSetBit32 ((UINT32)(Operand >> 32)) + 32;
}

extern "C" INTN EFIAPI
LowestSetBit64 (
  UINT64  Operand
  )
{
  return (Operand == 0) ? -1 : __builtin_ctzll (Operand);
}

extern "C" UINT32 EFIAPI
PowerOfTwoFloor32 (
  UINT32  Operand
  )
{
  return (Operand == 0) ? 0 : 1U << HighestSetBit32 (Operand);
}

extern "C" UINT64 EFIAPI
PowerOfTwoFloor64 (
  UINT64  Operand
  )
{
  return (Operand == 0) ? 0 : LShiftU64 (1, (UINTN)HighestSetBit64 (Operand));
}
