/** @file
  The texts the configuration form shows for a port's stored values, and
  the narrowing of what the user typed back into the 8-bit fields of the
  variables. Every output stays within the size its caller names.
**/
#include "IScsiConfig.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

namespace {

constexpr CHAR16  mHexDigits[] = u"0123456789ABCDEF";
constexpr UINTN   mLunGroups   = 4;
// Bytes 0 to 2 of the ISID are not taken from the user: IScsiIsidFromText writes from here on and
// leaves them as they were.
constexpr UINTN   mIsidInputFirstByte = 3;

/// Value of a hex digit, or -1.
INTN
HexValue (CHAR16 Char)
{
  if ((Char >= u'0') && (Char <= u'9')) {
    return Char - u'0';
  }

  if ((Char >= u'a') && (Char <= u'f')) {
    return Char - u'a' + 10;
  }

  if ((Char >= u'A') && (Char <= u'F')) {
    return Char - u'A' + 10;
  }

  return -1;
}

/// The byte as two upper-case hex digits at Text; returns the next position.
CHAR16 *
PutHexByte (CHAR16 *Text, UINT8 Byte)
{
  *Text++ = mHexDigits[Byte >> 4];
  *Text++ = mHexDigits[Byte & 0x0F];
  return Text;
}

/// Value in upper-case hex without leading zeros (0 is the digit 0).
CHAR16 *
PutHexGroup (CHAR16 *Text, UINT16 Value)
{
  BOOLEAN  Started = FALSE;
  for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
    UINT16  Digit = (UINT16) ((Value >> Shift) & 0x0F);
    // Zeros are skipped until a digit has been written, and Shift == 0 forces the last one out, so
    // 0x0000 gives "0" and 0x0102 gives "102".
    if ((Digit != 0) || Started || (Shift == 0)) {
      *Text++ = mHexDigits[Digit];
      Started = TRUE;
    }
  }

  return Text;
}

} // namespace

extern "C" VOID EFIAPI
IScsiIpToText (
  CONST UINT8  *Address,
  CHAR16       *Text
  )
{
  UnicodeBufferPrint (Text, ISCSI_IP_TEXT_LENGTH * sizeof (CHAR16), u"%d.%d.%d.%d", Address[0], Address[1],
                      Address[2], Address[3]);
}

extern "C" UINTN EFIAPI
IScsiMaskPrefixLength (
  CONST UINT8  *Mask
  )
{
  UINT32  Value = ((UINT32) Mask[0] << 24) | ((UINT32) Mask[1] << 16) | ((UINT32) Mask[2] << 8) | Mask[3];
  UINTN   Length = 0;
  while ((Length < 32) && ((Value & (0x80000000U >> Length)) != 0)) {
    Length++;
  }

  // Ones must be followed by zeros only.
  UINT32  Ones = (Length == 0) ? 0 : (UINT32) (0xFFFFFFFFU << (32 - Length));
  return (Value == Ones) ? Length : 0;
}

// Prints the LUN as 16-bit big-endian groups and drops zero groups at the end only: 00 01 00 00 00
// 02 00 00 becomes "1-0-2", and an all-zero LUN keeps one group, "0". Text must hold up to 20
// characters, NUL included.
extern "C" VOID EFIAPI
IScsiLunToText (
  CONST UINT8  *Lun,
  CHAR16       *Text
  )
{
  UINTN  Groups = mLunGroups;
  while ((Groups > 1) && (Lun[2 * (Groups - 1)] == 0) && (Lun[2 * (Groups - 1) + 1] == 0)) {
    Groups--;
  }

  CHAR16  *Next = Text;
  for (UINTN Group = 0; Group < Groups; Group++) {
    if (Group != 0) {
      *Next++ = u'-';
    }

    Next = PutHexGroup (Next, (UINT16) ((Lun[2 * Group] << 8) | Lun[2 * Group + 1]));
  }

  *Next = u'\0';
}

extern "C" VOID EFIAPI
IScsiIsidToText (
  CONST UINT8  *Isid,
  CHAR16       *Text
  )
{
  CHAR16  *Next = Text;
  for (UINTN Index = 0; Index < ISCSI_ISID_SIZE; Index++) {
    Next = PutHexByte (Next, Isid[Index]);
  }

  *Next = u'\0';
}

extern "C" EFI_STATUS EFIAPI
IScsiIsidFromText (
  CONST CHAR16  *Text,
  UINT8         *Isid
  )
{
  // Looking one character beyond the wanted length tells a longer text from an exact one without
  // reading further.
  if (SafeStrnLen (Text, ISCSI_ISID_INPUT_LENGTH + 1) != ISCSI_ISID_INPUT_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }

  // Decoding into a local array leaves Isid untouched when a later digit turns out bad.
  UINT8  Bytes[ISCSI_ISID_INPUT_LENGTH / 2];
  for (UINTN Index = 0; Index < sizeof (Bytes); Index++) {
    INTN  High = HexValue (Text[2 * Index]);
    INTN  Low  = HexValue (Text[2 * Index + 1]);
    // The user is asked for hex digits; anything else is no ISID.
    if ((High < 0) || (Low < 0)) {
      return EFI_INVALID_PARAMETER;
    }

    Bytes[Index] = (UINT8) ((High << 4) | Low);
  }

  CopyMem (Isid + mIsidInputFirstByte, Bytes, sizeof (Bytes));
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI
IScsiAsciiToWide (
  CONST CHAR8  *Source,
  CHAR16       *Text,
  UINTN        TextLength
  )
{
  if (TextLength == 0) {
    return;
  }

  UINTN  Index = 0;
  for ( ; (Index + 1 < TextLength) && (Source[Index] != '\0'); Index++) {
    // The step through UINT8 stops sign extension where CHAR8 is signed: 0xE9 must become 0x00E9,
    // not 0xFFE9.
    Text[Index] = (CHAR16) (UINT8) Source[Index];
  }

  Text[Index] = u'\0';
}

extern "C" EFI_STATUS EFIAPI
IScsiWideToAscii (
  CONST CHAR16  *Source,
  UINTN         SourceLength,
  CHAR8         *Target,
  UINTN         Size
  )
{
  UINTN  Length = SafeStrnLen (Source, SourceLength);
  // A length equal to SourceLength means no NUL was found there; one of Size or more leaves no
  // room for the NUL in Target.
  if ((Length == SourceLength) || (Length >= Size)) {
    return EFI_INVALID_PARAMETER;
  }

  // Every character is checked before the first is stored, so a rejected text leaves Target as it
  // was.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Source[Index] > 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = (CHAR8) Source[Index];
  }

  Target[Length] = '\0';
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI
IScsiTrimChar (
  CHAR16  *Text,
  CHAR16  Character
  )
{
  // The end is trimmed first: a text made only of Character is then already empty, and the scan
  // from the start stops at its NUL.
  UINTN  Length = StrLen (Text);
  while ((Length > 0) && (Text[Length - 1] == Character)) {
    Text[--Length] = u'\0';
  }

  UINTN  Start = 0;
  while (Text[Start] == Character) {
    Start++;
  }

  if (Start != 0) {
    // The ranges overlap, which CopyMem allows; the extra character is the NUL.
    CopyMem (Text, Text + Start, (Length - Start + 1) * sizeof (CHAR16));
  }
}

extern "C" VOID EFIAPI
IScsiMacText (
  CONST UINT8  *Mac,
  UINTN        MacLength,
  UINT16       VlanId,
  CHAR16       *Text
  )
{
  CHAR16  *Next = Text;
  for (UINTN Index = 0; Index < MacLength && Index < sizeof (IScsiMacInfo::Mac); Index++) {
    if (Index != 0) {
      *Next++ = u'-';
    }

    Next = PutHexByte (Next, Mac[Index]);
  }

  if (VlanId != 0) {
    // The VLAN's digits are lower case, unlike the MAC's.
    *Next++ = u'\\';
    // The VLAN keeps its leading zeros, so 10 is shown as "\000a".
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      UINT16  Digit = (UINT16) ((VlanId >> Shift) & 0x0F);
      *Next++ = (CHAR16) ((Digit < 10) ? (u'0' + Digit) : (u'a' + Digit - 10));
    }
  }

  *Next = u'\0';
}
