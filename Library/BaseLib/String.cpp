/** @file
  UCS-2 string length, comparison and search.
**/
#include "BaseLibInternals.h"

extern "C" UINTN EFIAPI
StrLen (
  CONST CHAR16  *String
  )
{
  UINTN  Length;

  ASSERT (String != NULL);
  ASSERT (((UINTN) String & BIT0) == 0);

  for (Length = 0; *String != 0; String++, Length++) {
    // A missing terminator shows here long before memory runs out. The
    // limit is compared at every character; whether assertions are on is
    // asked only once it is reached, not at every character of a scan.
    if (Length >= FixedPcdGet32 (PcdMaximumUnicodeStringLength)) {
      ASSERT (Length < FixedPcdGet32 (PcdMaximumUnicodeStringLength));
    }
  }

  return Length;
}

extern "C" UINTN EFIAPI
StrSize (
  CONST CHAR16  *String
  )
{
  return (StrLen (String) + 1) * sizeof (*String);
}

extern "C" INTN EFIAPI
StrCmp (
  CONST CHAR16  *FirstString,
  CONST CHAR16  *SecondString
  )
{
  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);

  InternalSkipCommonPrefix (FirstString, SecondString, MAX_UINTN);

  return (INTN)*FirstString - (INTN)*SecondString;
}

extern "C" INTN EFIAPI
StrnCmp (
  CONST CHAR16  *FirstString,
  CONST CHAR16  *SecondString,
  UINTN         Length
  )
{
  if (Length == 0) {
    return 0;
  }

  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);
  ASSERT (Length <= FixedPcdGet32 (PcdMaximumUnicodeStringLength));

  InternalSkipCommonPrefix (FirstString, SecondString, Length);

  return (INTN)*FirstString - (INTN)*SecondString;
}

extern "C" CHAR16 * EFIAPI
StrStr (
  CONST CHAR16  *String,
  CONST CHAR16  *SearchString
  )
{
  ASSERT (StrSize (String) != 0);
  ASSERT (StrSize (SearchString) != 0);

  if (*SearchString == 0) {
    return (CHAR16 *)String;
  }

  for ( ; *String != 0; String++) {
    CONST CHAR16  *Text   = String;
    CONST CHAR16  *Search = SearchString;
    while ((*Search != 0) && (*Text == *Search)) {
      Text++;
      Search++;
    }

    if (*Search == 0) {
      return (CHAR16 *)String;
    }
  }

  return nullptr;
}
