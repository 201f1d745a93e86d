/** @file
  Bit fields of 32- and 64-bit values; StartBit and EndBit are inclusive.
**/
#include "BaseLibInternals.h"

namespace {

/// Bits StartBit..EndBit set, all others clear (EndBit < 64).
UINT64
FieldMask64 (
  UINTN  StartBit,
  UINTN  EndBit
  )
{
  // (UINT64)-2 << 63 is 0, so a field that reaches bit 63 keeps every bit.
  return LShiftU64 (MAX_UINT64, StartBit) & ~LShiftU64 ((UINT64)-2, EndBit);
}

} // namespace

extern "C" UINT32 EFIAPI
BitFieldRead32 (
  UINT32  Operand,
  UINTN   StartBit,
  UINTN   EndBit
  )
{
  ASSERT (EndBit < 32);
  ASSERT (StartBit <= EndBit);

  return (UINT32)((Operand & FieldMask64 (StartBit & 31, EndBit & 31)) >> (StartBit & 31));
}

extern "C" UINT64 EFIAPI
BitFieldRead64 (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit
  )
{
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);

  return RShiftU64 (Operand & FieldMask64 (StartBit, EndBit), StartBit);
}

extern "C" UINT64 EFIAPI
BitFieldOr64 (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit,
  UINT64  OrData
  )
{
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);
  // OrData must fit the field: nothing above its top bit.
  ASSERT (RShiftU64 (OrData, EndBit - StartBit) == (RShiftU64 (OrData, EndBit - StartBit) & 1));

  return Operand | (LShiftU64 (OrData, StartBit) & FieldMask64 (StartBit, EndBit));
}

extern "C" UINT64 EFIAPI
BitFieldAnd64 (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit,
  UINT64  AndData
  )
{
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);
  ASSERT (RShiftU64 (AndData, EndBit - StartBit) == (RShiftU64 (AndData, EndBit - StartBit) & 1));

  // Clear the field's bits that AndData has clear; keep every other bit.
  return Operand & ~(LShiftU64 (~AndData, StartBit) & FieldMask64 (StartBit, EndBit));
}

extern "C" UINT64 EFIAPI
BitFieldAndThenOr64 (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit,
  UINT64  AndData,
  UINT64  OrData
  )
{
  return BitFieldOr64 (BitFieldAnd64 (Operand, StartBit, EndBit, AndData), StartBit, EndBit, OrData);
}

extern "C" UINT64 EFIAPI
BitFieldWrite64 (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit,
  UINT64  Value
  )
{
  return BitFieldAndThenOr64 (Operand, StartBit, EndBit, 0, Value);
}
