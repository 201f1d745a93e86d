/** @file
  ASCII string length and comparison. Characters compare and subtract as
  signed 8-bit values.
**/
#include "BaseLibInternals.h"

extern "C" UINTN EFIAPI
AsciiStrLen (
  CONST CHAR8  *String
  )
{
  UINTN  Length;

  ASSERT (String != NULL);

  for (Length = 0; *String != 0; String++, Length++) {
    // A missing terminator shows here long before memory runs out. The
    // limit is compared at every character; whether assertions are on is
    // asked only once it is reached, not at every character of a scan.
    if (Length >= FixedPcdGet32 (PcdMaximumAsciiStringLength)) {
      ASSERT (Length < FixedPcdGet32 (PcdMaximumAsciiStringLength));
    }
  }

  return Length;
}

extern "C" UINTN EFIAPI
AsciiStrSize (
  CONST CHAR8  *String
  )
{
  return AsciiStrLen (String) + 1;
}

extern "C" INTN EFIAPI
AsciiStrCmp (
  CONST CHAR8  *FirstString,
  CONST CHAR8  *SecondString
  )
{
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));

  InternalSkipCommonPrefix (FirstString, SecondString, MAX_UINTN);

  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}

extern "C" INTN EFIAPI
AsciiStrnCmp (
  CONST CHAR8  *FirstString,
  CONST CHAR8  *SecondString,
  UINTN        Length
  )
{
  if (Length == 0) {
    return 0;
  }

  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  ASSERT (Length <= FixedPcdGet32 (PcdMaximumAsciiStringLength));

  InternalSkipCommonPrefix (FirstString, SecondString, Length);

  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}

extern "C" INTN EFIAPI
AsciiStrCmpNoCase (
  CONST CHAR8  *FirstString,
  CONST CHAR8  *SecondString
  )
{
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));

  CHAR8  UpperFirst  = InternalAsciiCharToUpper (*FirstString);
  CHAR8  UpperSecond = InternalAsciiCharToUpper (*SecondString);
  while ((*FirstString != 0) && (UpperFirst == UpperSecond)) {
    FirstString++;
    SecondString++;
    UpperFirst  = InternalAsciiCharToUpper (*FirstString);
    UpperSecond = InternalAsciiCharToUpper (*SecondString);
  }

  return (INTN)(INT8)UpperFirst - (INTN)(INT8)UpperSecond;
}
