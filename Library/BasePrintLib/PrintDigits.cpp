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
  CHAR8  *Position;
  UINTN  InGroup;

  //
  // Separate loops, so that each divides by a constant (a shift for 16).
  //
  Position = BufferEnd;
  if ((Flags & RADIX_HEX) != 0) {
    do {
      *--Position = mPrintDigits[Value & 0xF];
      Value     >>= 4;
    } while (Value != 0);

    return Position;
  }

  InGroup = 0;
  do {
    if (((Flags & COMMA_TYPE) != 0) && (InGroup == 3)) {
      *--Position = ',';
      InGroup     = 0;
    }

    *--Position = mPrintDigits[Value % 10];
    Value      /= 10;
    InGroup++;
  } while (Value != 0);

  return Position;
}
