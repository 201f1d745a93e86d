/** @file
  Texts of a port's configuration that come from the user or from a peer
  (a DHCP root path, a redirection): dotted-quad addresses, LUNs in their
  hex-group form, and iSCSI names in the iqn. format. Nothing is written
  to the caller's output unless the whole text is valid.
**/
#include "IScsiConfig.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

constexpr UINTN   mAddressParts    = 4;
constexpr UINT32  mMaxAddressPart  = 255;
constexpr UINTN   mLunGroups       = 4;
constexpr UINTN   mLunGroupDigits  = 4;
constexpr CHAR8   mIqnPrefix[]     = "iqn.";
// The array's size counts the NUL, so one is taken off, leaving 4.
constexpr UINTN   mIqnPrefixLength = sizeof (mIqnPrefix) - 1;

BOOLEAN
IsDecimalDigit (CHAR8 Char)
{
  return (BOOLEAN) ((Char >= '0') && (Char <= '9'));
}

/// The value of a hex digit, or -1.
INTN
HexDigitValue (CHAR8 Char)
{
  if (IsDecimalDigit (Char)) {
    return Char - '0';
  }

  if ((Char >= 'a') && (Char <= 'f')) {
    return Char - 'a' + 10;
  }

  if ((Char >= 'A') && (Char <= 'F')) {
    return Char - 'A' + 10;
  }

  return -1;
}

BOOLEAN
IsNameCharacter (CHAR8 Char)
{
  return (BOOLEAN) (((Char >= 'a') && (Char <= 'z')) || IsDecimalDigit (Char) || (Char == ':') || (Char == '-') ||
                    (Char == '.'));
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiParseDottedQuad (
  CONST CHAR8  *Text,
  UINT8        *Address
  )
{
  // The parts are gathered here so that Address stays untouched when a later part turns out to be
  // bad.
  UINT8        Parts[mAddressParts] = {};
  UINTN        Count = 0;
  CONST CHAR8  *Char = Text;
  for ( ; ; ) {
    UINT32  Value = 0;
    while (IsDecimalDigit (*Char)) {
      Value = Value * 10 + (UINT32) (*Char - '0');
      // Testing after each digit also rules out overflow: Value is at most 255 before a digit is
      // added, so it never exceeds 2559. "256" fails at its third digit.
      if (Value > mMaxAddressPart) {
        return EFI_INVALID_PARAMETER;
      }

      Char++;
    }

    // The count is tested before the store below, so a fifth part is refused instead of being
    // written past the end of Parts.
    if (((*Char != '.') && (*Char != '\0')) || (Count == mAddressParts)) {
      return EFI_INVALID_PARAMETER;
    }

    Parts[Count++] = (UINT8) Value;
    if (*Char == '\0') {
      break;
    }

    Char++;
    // This accepts "10.0.0.1." with its closing dot. For "10.0.0.1.5" the loop goes round again
    // and the count test above refuses the fifth part.
    if ((Count == mAddressParts) && (*Char == '\0')) {
      break;
    }
  }

  if (Count != mAddressParts) {
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Address, Parts, sizeof (Parts));
  return EFI_SUCCESS;
}

// Each group becomes two bytes, high byte first, and fills the LUN from the left: "12-3ab" gives
// 00 12 03 AB 00 00 00 00.
extern "C" EFI_STATUS EFIAPI
IScsiLunFromText (
  CONST CHAR8  *Text,
  UINT8        *Lun
  )
{
  // Groups the text leaves out stay zero, so an empty text succeeds as LUN 0.
  UINT8        Bytes[ISCSI_LUN_SIZE] = {};
  UINTN        Group = 0;
  CONST CHAR8  *Char = Text;
  while (*Char != '\0') {
    if (Group == mLunGroups) {
      return EFI_INVALID_PARAMETER;
    }

    UINT32  Value  = 0;
    UINTN   Digits = 0;
    for ( ; HexDigitValue (*Char) >= 0; Char++, Digits++) {
      if (Digits == mLunGroupDigits) {
        return EFI_INVALID_PARAMETER;
      }

      Value = (Value << 4) | (UINT32) HexDigitValue (*Char);
    }

    // A group may end only at the NUL or at a '-' that follows at least one digit, so "-1" and
    // "1--2" are refused.
    if ((*Char != '\0') && ((*Char != '-') || (Digits == 0))) {
      return EFI_INVALID_PARAMETER;
    }

    Bytes[2 * Group]     = (UINT8) (Value >> 8);
    Bytes[2 * Group + 1] = (UINT8) Value;
    Group++;
    if (*Char == '-') {
      Char++;
    }
  }

  CopyMem (Lun, Bytes, sizeof (Bytes));
  return EFI_SUCCESS;
}

// Length leaves out the NUL, which would fail the character test. Name must be writable, as
// capitals are replaced while the loop runs.
extern "C" EFI_STATUS EFIAPI
IScsiIsNameValid (
  CHAR8  *Name,
  UINTN  Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    if ((Name[Index] >= 'A') && (Name[Index] <= 'Z')) {
      Name[Index] = (CHAR8) (Name[Index] - 'A' + 'a');
    }

    if (!IsNameCharacter (Name[Index])) {
      return EFI_PROTOCOL_ERROR;
    }
  }

  // The prefix is compared after the lower-casing, so "IQN." passes too. The length test comes
  // first to keep the comparison inside the name.
  if ((Length < mIqnPrefixLength) || (CompareMem (Name, mIqnPrefix, mIqnPrefixLength) != 0)) {
    return EFI_PROTOCOL_ERROR;
  }

  return EFI_SUCCESS;
}
