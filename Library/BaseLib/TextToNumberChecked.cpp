/** @file
  Checked text to number, for text from outside the firmware (HTTP headers,
  iSCSI keys, fw_cfg files, user input). The syntax is that of the asserting
  conversions; a value that does not fit is reported as RETURN_UNSUPPORTED
  with the largest value of the result, never asserted, so a peer cannot stop
  the machine with a long number.
**/
#include "BaseLibInternals.h"

namespace {

template <typename CharT>
constexpr INTN
DigitValue (
  CharT    Char,
  BOOLEAN  Hexadecimal
  )
{
  if (Char >= '0' && Char <= '9') {
    return Char - '0';
  }

  if (Hexadecimal && (Char >= 'a' && Char <= 'f')) {
    return Char - 'a' + 10;
  }

  if (Hexadecimal && (Char >= 'A' && Char <= 'F')) {
    return Char - 'A' + 10;
  }

  return -1;
}

template <typename CharT, typename ValueT>
RETURN_STATUS
TextToNumber (
  CONST CharT  *String,
  CharT        **EndPointer,
  ValueT       *Data,
  BOOLEAN      Hexadecimal
  )
{
  constexpr ValueT  Maximum = (ValueT) ~(ValueT)0;
  CONST UINTN       Radix   = Hexadecimal ? 16 : 10;
  BOOLEAN           LeadingZeros;
  BOOLEAN           TooLarge = FALSE;
  ValueT            Value    = 0;

  if ((String == nullptr) || (Data == nullptr)) {
    return RETURN_INVALID_PARAMETER;
  }

  CONST CharT  *End    = String;
  CONST CharT  *Cursor = InternalSkipNumberPrefix (String, Hexadecimal, LeadingZeros);
  if (Cursor != nullptr) {
    if (LeadingZeros) {
      // The zeros are a number already, even when no other digit follows.
      End = (Hexadecimal && (Cursor[-1] == 'x' || Cursor[-1] == 'X')) ? Cursor - 1 : Cursor;
    }

    for (INTN Digit = DigitValue (*Cursor, Hexadecimal); Digit >= 0; Digit = DigitValue (*++Cursor, Hexadecimal)) {
      TooLarge = TooLarge || (Value > (Maximum - (ValueT)Digit) / Radix);
      Value    = (ValueT)(Value * Radix + (ValueT)Digit);
      End      = Cursor + 1;
    }
  }

  if (EndPointer != nullptr) {
    *EndPointer = (CharT *)End;
  }

  *Data = TooLarge ? Maximum : Value;
  return TooLarge ? RETURN_UNSUPPORTED : RETURN_SUCCESS;
}

} // namespace

extern "C" RETURN_STATUS EFIAPI
StrDecimalToUintnS (
  CONST CHAR16  *String,
  CHAR16        **EndPointer,
  UINTN         *Data
  )
{
  return TextToNumber (String, EndPointer, Data, FALSE);
}

extern "C" RETURN_STATUS EFIAPI
StrDecimalToUint64S (
  CONST CHAR16  *String,
  CHAR16        **EndPointer,
  UINT64        *Data
  )
{
  return TextToNumber (String, EndPointer, Data, FALSE);
}

extern "C" RETURN_STATUS EFIAPI
StrHexToUintnS (
  CONST CHAR16  *String,
  CHAR16        **EndPointer,
  UINTN         *Data
  )
{
  return TextToNumber (String, EndPointer, Data, TRUE);
}

extern "C" RETURN_STATUS EFIAPI
StrHexToUint64S (
  CONST CHAR16  *String,
  CHAR16        **EndPointer,
  UINT64        *Data
  )
{
  return TextToNumber (String, EndPointer, Data, TRUE);
}

extern "C" RETURN_STATUS EFIAPI
AsciiStrDecimalToUintnS (
  CONST CHAR8  *String,
  CHAR8        **EndPointer,
  UINTN        *Data
  )
{
  return TextToNumber (String, EndPointer, Data, FALSE);
}

extern "C" RETURN_STATUS EFIAPI
AsciiStrDecimalToUint64S (
  CONST CHAR8  *String,
  CHAR8        **EndPointer,
  UINT64       *Data
  )
{
  return TextToNumber (String, EndPointer, Data, FALSE);
}

extern "C" RETURN_STATUS EFIAPI
AsciiStrHexToUintnS (
  CONST CHAR8  *String,
  CHAR8        **EndPointer,
  UINTN        *Data
  )
{
  return TextToNumber (String, EndPointer, Data, TRUE);
}

extern "C" RETURN_STATUS EFIAPI
AsciiStrHexToUint64S (
  CONST CHAR8  *String,
  CHAR8        **EndPointer,
  UINT64       *Data
  )
{
  return TextToNumber (String, EndPointer, Data, TRUE);
}
