/** @file
  Text to number for text the firmware made itself: a value that does not fit
  the result is asserted. Text from outside goes through the checked forms
  (TextToNumberChecked.cpp), which report it instead.
**/
#include "BaseLibInternals.h"

namespace {

///
/// Hexadecimal text of either character kind to a UINTN; the caller has
/// asserted that the text is a string.
///
template <typename CharT>
UINTN
HexTextToUintn (
  CONST CharT  *String
  )
{
  UINTN    Result = 0;
  BOOLEAN  LeadingZeros;

  String = InternalSkipNumberPrefix (String, TRUE, LeadingZeros);
  if (String == nullptr) {
    return 0;
  }

  // A byte above 0x7F widens to no hexadecimal digit.
  for ( ; InternalIsHexDigit ((CHAR16)*String); String++) {
    ASSERT (Result <= ((((UINTN) ~0) - InternalHexCharToUintn (*String)) >> 4));
    Result = (Result << 4) + InternalHexCharToUintn (*String);
  }

  return Result;
}

} // namespace

extern "C" UINTN EFIAPI
StrHexToUintn (
  CONST CHAR16  *String
  )
{
  ASSERT (StrSize (String) != 0);

  return HexTextToUintn (String);
}

extern "C" UINTN EFIAPI
AsciiStrHexToUintn (
  CONST CHAR8  *String
  )
{
  ASSERT (AsciiStrSize (String) != 0);

  return HexTextToUintn (String);
}

extern "C" UINT64 EFIAPI
AsciiStrHexToUint64 (
  CONST CHAR8  *String
  )
{
  UINT64   Result = 0;
  BOOLEAN  LeadingZeros;

  ASSERT (AsciiStrSize (String) != 0);

  String = InternalSkipNumberPrefix (String, TRUE, LeadingZeros);
  if (String == nullptr) {
    return 0;
  }

  for ( ; InternalAsciiIsHexDigit (*String); String++) {
    ASSERT (Result <= RShiftU64 (((UINT64) ~0) - InternalHexCharToUintn (*String) , 4));
    Result = LShiftU64 (Result, 4) + InternalHexCharToUintn (*String);
  }

  return Result;
}

extern "C" UINTN EFIAPI
AsciiStrDecToUintn (
  CONST CHAR8  *String
  )
{
  UINTN    Result = 0;
  BOOLEAN  LeadingZeros;

  ASSERT (AsciiStrSize (String) != 0);

  for (String = InternalSkipNumberPrefix (String, FALSE, LeadingZeros); *String >= '0' && *String <= '9'; String++) {
    ASSERT (Result <= ((((UINTN) ~0) - (*String - L'0')) / 10));
    Result = Result * 10 + (UINTN)(*String - '0');
  }

  return Result;
}

extern "C" UINT64 EFIAPI
AsciiStrDecToUint64 (
  CONST CHAR8  *String
  )
{
  UINT64   Result = 0;
  BOOLEAN  LeadingZeros;

  ASSERT (AsciiStrSize (String) != 0);

  for (String = InternalSkipNumberPrefix (String, FALSE, LeadingZeros); *String >= '0' && *String <= '9'; String++) {
    ASSERT (Result <= DivU64x32 (((UINT64) ~0) - (*String - L'0') , 10));
    Result = MultU64x32 (Result, 10) + (UINT64)(*String - '0');
  }

  return Result;
}
