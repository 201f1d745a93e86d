/** @file
  64-bit shifts, multiplies and divides with their preconditions asserted.
**/
#include "BaseLibInternals.h"

// Does 64-bit arithmetic with the native operators, asserting first that shift counts are below 64
// and divisors are not zero.
extern "C" UINT64 EFIAPI
LShiftU64 (
  UINT64  Operand,
  UINTN   Count
  )
{
  ASSERT (Count < 64);

  // The shift instruction's own rule: the count is taken modulo 64.
  return Operand << (Count & 63);
}

extern "C" UINT64 EFIAPI
RShiftU64 (
  UINT64  Operand,
  UINTN   Count
  )
{
  ASSERT (Count < 64);

  // Zeros enter from the top. With assertions off, a count of 64 is masked to 0 and returns
  // Operand unchanged.
  return Operand >> (Count & 63);
}

extern "C" UINT64 EFIAPI
MultU64x32 (
  UINT64  Multiplicand,
  UINT32  Multiplier
  )
{
  // Multiplier is widened to 64 bits first; a product beyond 64 bits keeps its low 64.
  return Multiplicand * Multiplier;
}

extern "C" UINT64 EFIAPI
MultU64x64 (
  UINT64  Multiplicand,
  UINT64  Multiplier
  )
{
  return Multiplicand * Multiplier;
}

extern "C" UINT64 EFIAPI
DivU64x32 (
  UINT64  Dividend,
  UINT32  Divisor
  )
{
  ASSERT (Divisor != 0);

  return Dividend / Divisor;
}

extern "C" UINT64 EFIAPI
DivU64x32Remainder (
  UINT64  Dividend,
  UINT32  Divisor,
  UINT32  *Remainder OPTIONAL
  )
{
  ASSERT (Divisor != 0);

  // The remainder is below a 32-bit Divisor, so the cast loses nothing: 17 by 5 stores 2 and
  // returns 3.
  if (Remainder != nullptr) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }

  return Dividend / Divisor;
}

extern "C" UINT64 EFIAPI
DivU64x64Remainder (
  UINT64  Dividend,
  UINT64  Divisor,
  UINT64  *Remainder OPTIONAL
  )
{
  ASSERT (Divisor != 0);

  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }

  return Dividend / Divisor;
}
