/** @file
  A number as text without a format: optional '-', zeros up to the width,
  digits with optional thousands grouping, never blanks.
**/
#include <Base.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include "PrintLibInternal.h"

// Builds the digits backwards in a scratch array, then copies sign, zeros and digits forward into
// Buffer. Width limits the whole text, sign included: -1234 with grouping, zero fill and width 8
// gives "-001,234", while 12345 at width 3 gives "123".
UINTN
InternalPrintValueToText (
  CHAR8   *Buffer,
  UINTN   Flags,
  INT64   Value,
  UINTN   Width,
  UINTN   CharSize
  )
{
  CHAR8        Digits[MAXIMUM_VALUE_CHARACTERS];
  CHAR8        *DigitsEnd;
  CONST CHAR8  *Text;
  UINT64       Magnitude;
  CHAR8        *Position;
  UINTN        TextCount;
  UINTN        Zeros;
  UINTN        Index;

  ASSERT (Buffer != NULL);
  ASSERT (Width < MAXIMUM_VALUE_CHARACTERS);
  ASSERT ((Flags & ~(PRINT_LEFT_ALIGN | PRINT_GROUP_THOUSANDS | PRINT_ZERO_FILL | PRINT_HEX)) == 0);
  ASSERT (((Flags & PRINT_GROUP_THOUSANDS) == 0) || ((Flags & PRINT_HEX) == 0));
  // Still needed where ASSERT is compiled out, as is the width clamp below.
  if (Buffer == NULL) {
    return 0;
  }

  // Must precede the next step, which turns width 0 into 37 and would otherwise cause a fill to 37
  // characters.
  if ((Width == 0) || ((Flags & LEFT_ALIGN) != 0)) {
    Flags &= ~PREFIX_ZERO;
  }

  if ((Width == 0) || (Width >= MAXIMUM_VALUE_CHARACTERS)) {
    Width = MAXIMUM_VALUE_CHARACTERS - 1;
  }

  Position  = Buffer;
  Magnitude = (UINT64)Value;
  if (((Flags & RADIX_HEX) == 0) && (Value < 0)) {
    InternalPrintPutCharacter (Position, '-', CharSize);
    Position += CharSize;
    // Unsigned negation also handles the smallest INT64, giving 9223372036854775808. Hexadecimal
    // skips this, so -1 prints as sixteen F digits.
    Magnitude = 0 - Magnitude;
    Width--;
  }

  //
  // The zero fill counts the commas too, so it never pushes digits out of
  // the width.
  //
  DigitsEnd = Digits + sizeof (Digits);
  Text      = InternalPrintReversedDigits (DigitsEnd, Magnitude, Flags);
  TextCount = (UINTN)(DigitsEnd - Text);
  Zeros     = 0;
  if (((Flags & PREFIX_ZERO) != 0) && (Width > TextCount)) {
    Zeros = Width - TextCount;
  }

  for (Index = 0; Index < Zeros; Index++) {
    InternalPrintPutCharacter (Position, '0', CharSize);
    Position += CharSize;
  }

  for (Index = 0; (Index < TextCount) && (Zeros + Index < Width); Index++) {
    InternalPrintPutCharacter (Position, (UINT8)Text[Index], CharSize);
    Position += CharSize;
  }

  // The terminator is written but not counted in the result.
  InternalPrintPutCharacter (Position, 0, CharSize);
  return (UINTN)(Position - Buffer) / CharSize;
}
