/** @file
  Digits of a number, written from the least significant end.
**/
#include <Base.h>
#include "PrintLibInternal.h"

namespace {

/// Hexadecimal output is upper case for x as well as X.
constexpr CHAR8  mPrintDigits[] = "0123456789ABCDEF";

} // namespace

CHAR8 *
InternalPrintReversedDigits (
  CHAR8   *BufferEnd,
  UINT64  Value,
  UINTN   Flags
  )
{
  CHAR8    *Position;
  UINTN    Radix;
  UINTN    InGroup;
  BOOLEAN  Grouped;

  Radix    = ((Flags & RADIX_HEX) != 0) ? 16 : 10;
  Grouped  = ((Flags & (COMMA_TYPE | RADIX_HEX)) == COMMA_TYPE);
  Position = BufferEnd;
  InGroup  = 0;
  do {
    if (Grouped && (InGroup == 3)) {
      *--Position = ',';
      InGroup     = 0;
    }

    *--Position = mPrintDigits[Value % Radix];
    Value      /= Radix;
    InGroup++;
  } while (Value != 0);

  return Position;
}
