/** @file
  The kinds of load option, the names of their variables, and the parsing
  of names found in the variable store.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

// Indexed by LoadOptionType.
constexpr BmLoadOptionKind mBmLoadOptionKinds[LoadOptionTypeMax] = {
  { u"Driver",           u"DriverOrder",  BM_OPTION_VARIABLE_ATTRIBUTES   },
  { u"SysPrep",          u"SysPrepOrder", BM_OPTION_VARIABLE_ATTRIBUTES   },
  { u"Boot",             u"BootOrder",    BM_OPTION_VARIABLE_ATTRIBUTES   },
  { u"PlatformRecovery", nullptr,         BM_RECOVERY_VARIABLE_ATTRIBUTES },
};

// Used both as the number of digits to parse and as the index where the terminator must stand.
constexpr UINTN  mBmOptionNumberDigits = 4;

// TRUE when Name starts with Prefix; *Rest is what follows it.
BOOLEAN
BmStartsWith (
  CONST CHAR16  *Name,
  CONST CHAR16  *Prefix,
  CONST CHAR16  **Rest
  )
{
  // A Name shorter than Prefix fails at its terminator, which differs from the prefix character
  // there, so neither string is read past its end.
  while (*Prefix != 0) {
    if (*Name != *Prefix) {
      return FALSE;
    }

    Name++;
    Prefix++;
  }

  *Rest = Name;
  return TRUE;
}

// The value of exactly four upper-case hex digits ending the name, or -1.
INTN
BmOptionNumberOf (
  CONST CHAR16  *Digits
  )
{
  INTN  Number = 0;

  // The terminator is not a hex digit, so a short name ends the loop before anything beyond it is
  // read. For "001A" the value grows 0, 0, 1, 26.
  for (UINTN Index = 0; Index < mBmOptionNumberDigits; Index++) {
    INTN  Value = BmHexCharValue (Digits[Index]);
    if (Value < 0) {
      return -1;
    }

    Number = Number * 16 + Value;
  }

  return (Digits[mBmOptionNumberDigits] == 0) ? Number : -1;
}

} // namespace

// The range is checked by ASSERT only, so callers must reject types from LoadOptionTypeMax upwards
// first. The entry is static and must not be freed.
CONST BmLoadOptionKind *
BmKindOf (
  IN LoadOptionType  OptionType
  )
{
  ASSERT (OptionType < LoadOptionTypeMax);
  return &mBmLoadOptionKinds[OptionType];
}

VOID
BmMakeOptionName (
  OUT CHAR16          Name[BM_OPTION_NAME_LENGTH],
  IN  LoadOptionType  OptionType,
  IN  UINTN           OptionNumber
  )
{
  // The size is given in bytes, not characters. Four is a minimum width, so callers keep the
  // number within 16 bits; option 26 of type Boot becomes "Boot001A".
  UnicodeBufferPrint (Name, BM_OPTION_NAME_LENGTH * sizeof (CHAR16), u"%s%04x", BmKindOf (OptionType)->Prefix,
                      (UINT32) OptionNumber);
}

// Lower-case digits are refused on purpose: variable names are case-sensitive, so "Boot001a" is
// not the same variable as "Boot001A".
INTN
BmHexCharValue (
  IN CHAR16  Char
  )
{
  if ((Char >= u'0') && (Char <= u'9')) {
    return Char - u'0';
  }

  if ((Char >= u'A') && (Char <= u'F')) {
    return Char - u'A' + 10;
  }

  return -1;
}

// Either output may be null when the caller needs only the other, and both are left untouched on
// FALSE.
BOOLEAN
BmParseLoadOptionName (
  IN  CONST CHAR16    *Name,
  OUT LoadOptionType  *OptionType OPTIONAL,
  OUT UINTN           *OptionNumber OPTIONAL
  )
{
  if ((Name == nullptr) || (StrLen (Name) <= mBmOptionNumberDigits)) {
    return FALSE;
  }

  for (UINTN Type = 0; Type < LoadOptionTypeMax; Type++) {
    CONST CHAR16  *Digits = nullptr;
    if (!BmStartsWith (Name, mBmLoadOptionKinds[Type].Prefix, &Digits)) {
      continue;
    }

    INTN  Number = BmOptionNumberOf (Digits);
    if (Number < 0) {
      // Names such as "BootOrder" and "BootNext" match the prefix "Boot" but fail here, because
      // "O" and "N" are not hex digits.
      continue;
    }

    if (OptionType != nullptr) {
      *OptionType = (LoadOptionType) Type;
    }

    if (OptionNumber != nullptr) {
      *OptionNumber = (UINTN) Number;
    }

    return TRUE;
  }

  return FALSE;
}
