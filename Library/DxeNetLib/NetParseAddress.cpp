/** @file
  ASCII IPv4 and IPv6 address parsers. The text comes from users, DHCP
  options and URLs, so every rule is checked before a byte is stored.
**/
#include <Library/NetLib.h>
#include <Library/BaseMemoryLib.h>

// Turns ASCII text into IPv4 or IPv6 address bytes, high byte first. Both parsers move a cursor
// through the text, collect numbers in a local array and copy them out once the whole text has
// passed. A tail after '/' is checked for its characters only and its value is not reported. For
// IPv6, ReadIp6Group handles one group at a time and carries the zero-padding style from group to
// group.
static BOOLEAN
IsDecimalDigit (
  CHAR8  Char
  )
{
  return (BOOLEAN) ((Char >= '0') && (Char <= '9'));
}

// Returns -1 for any other character, including the terminator, ':' and '/', which is how a group
// finds its end.
static INTN
HexDigitValue (
  CHAR8  Char
  )
{
  if (IsDecimalDigit (Char)) {
    return Char - '0';
  } else if ((Char >= 'a') && (Char <= 'f')) {
    return Char - 'a' + 10;
  } else if ((Char >= 'A') && (Char <= 'F')) {
    return Char - 'A' + 10;
  }

  return -1;
}

/// Text from the first '/' of the last part on: a prefix length, which does
/// not count towards the address.
static BOOLEAN
IsPrefixTail (
  CONST CHAR8  *Text
  )
{
  for ( ; *Text != '\0'; Text++) {
    if (!IsDecimalDigit (*Text) && (*Text != '/')) {
      return FALSE;
    }
  }

  return TRUE;
}

extern "C" EFI_STATUS
EFIAPI
NetParseAsciiIp4 (
  CONST CHAR8       *String,
  EFI_IPv4_ADDRESS  *Ip4Address
  )
{
  if ((String == NULL) || (Ip4Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8        Bytes[4];
  CONST CHAR8  *Cursor = String;
  for (UINTN Part = 0; Part < 4; Part++) {
    UINT32  Value  = 0;
    UINTN   Digits = 0;
    for ( ; IsDecimalDigit (*Cursor); Cursor++, Digits++) {
      Value = Value * 10 + (UINT32) (*Cursor - '0');
      // Checked after each digit, so Value is at most 255 before the next multiplication and
      // cannot exceed 2559, however long the digit run is.
      if (Value > 255) {
        return EFI_INVALID_PARAMETER;
      }
    }

    if (Digits == 0) {
      return EFI_INVALID_PARAMETER;
    }

    Bytes[Part] = (UINT8) Value;
    if (Part < 3) {
      if (*Cursor != '.') {
        return EFI_INVALID_PARAMETER;
      }

      Cursor++;
    } else if ((*Cursor != '\0') && ((*Cursor != '/') || !IsPrefixTail (Cursor))) {
      return EFI_INVALID_PARAMETER;
    }
  }

  CopyMem (Ip4Address->Addr, Bytes, sizeof (Bytes));
  return EFI_SUCCESS;
}

// Short means fewer than four digits, Padded means four with a leading zero. Four digits without
// one, such as "2001", fit both styles and leave the choice open.
enum class GroupStyle { Undecided, Padded, Short };

/// Reads one group at *Cursor; checks its digits, leading zeros and the
/// style the earlier groups fixed.
static BOOLEAN
ReadIp6Group (
  CONST CHAR8  **Cursor,
  UINT16       *Value,
  GroupStyle   *Style
  )
{
  CONST CHAR8  *Start = *Cursor;
  UINT32       Sum    = 0;
  UINTN        Digits = 0;
  for (INTN Digit; (Digit = HexDigitValue (Start[Digits])) >= 0; Digits++) {
    if (Digits == 4) {
      return FALSE;
    }

    Sum = (Sum << 4) | (UINT32) Digit;
  }

  if (Digits == 0) {
    return FALSE;
  }

  BOOLEAN  LeadingZero = (BOOLEAN) (Start[0] == '0');
  // A non-zero group with a leading zero must be padded to four digits, so "01" fails and "0008"
  // passes. Zero may be written as "0" or "0000", not "00" or "000".
  if (((Sum != 0) && LeadingZero && (Digits != 4)) || ((Sum == 0) && ((Digits == 2) || (Digits == 3)))) {
    return FALSE;
  }

  GroupStyle  ThisStyle = GroupStyle::Undecided;
  if (Digits < 4) {
    ThisStyle = GroupStyle::Short;
  } else if (LeadingZero) {
    ThisStyle = GroupStyle::Padded;
  }

  if (ThisStyle != GroupStyle::Undecided) {
    if ((*Style != GroupStyle::Undecided) && (*Style != ThisStyle)) {
      return FALSE;
    }

    *Style = ThisStyle;
  }

  *Value   = (UINT16) Sum;
  *Cursor += Digits;
  return TRUE;
}

extern "C" EFI_STATUS
EFIAPI
NetParseAsciiIp6 (
  CONST CHAR8       *String,
  EFI_IPv6_ADDRESS  *Ip6Address
  )
{
  if ((String == NULL) || (Ip6Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // Groups skipped by "::" are not written later and rely on this. Text rejected below leaves the
  // address all zero.
  ZeroMem (Ip6Address, sizeof (*Ip6Address));
  if ((String[0] == ':') && (String[1] != ':')) {
    return EFI_INVALID_PARAMETER;
  }

  UINT16       Groups[8];
  UINTN        Count      = 0;
  INTN         CompressAt = -1;
  GroupStyle   Style      = GroupStyle::Undecided;
  CONST CHAR8  *Cursor    = String;
  while (*Cursor != '\0') {
    if ((Cursor[0] == ':') && (Cursor[1] == ':')) {
      if (CompressAt >= 0) {
        return EFI_INVALID_PARAMETER;
      }

      CompressAt = (INTN) Count;
      Cursor    += 2;
      continue;
    }

    // The count is tested first so that a ninth group is never stored past the array.
    if ((Count == 8) || !ReadIp6Group (&Cursor, &Groups[Count], &Style)) {
      return EFI_INVALID_PARAMETER;
    }

    // True only for the group right after "::". A zero there belongs in the compression, so
    // "1::0:2" fails.
    if ((CompressAt == (INTN) Count) && (Groups[Count] == 0)) {
      return EFI_INVALID_PARAMETER;
    }

    Count++;
    if (*Cursor == '/') {
      if (!IsPrefixTail (Cursor)) {
        return EFI_INVALID_PARAMETER;
      }

      break;
    }

    if (*Cursor == '\0') {
      break;
    }

    if (*Cursor != ':') {
      return EFI_INVALID_PARAMETER;
    }

    // A single ':' is consumed and must be followed by more text. A double one is left for the top
    // of the loop.
    if (Cursor[1] != ':') {
      Cursor++;
      if (*Cursor == '\0') {
        return EFI_INVALID_PARAMETER;
      }
    }
  }

  // "::" has to stand for at least one group, so at most seven may be written beside it.
  if ((CompressAt < 0) ? (Count != 8) : (Count > 7)) {
    return EFI_INVALID_PARAMETER;
  }

  // Groups after "::" are aligned to the end. In "2001:db8::1", CompressAt is 2 and Count 3, so
  // Tail is 1: groups 0 and 1 keep their slots and group 2 goes to slot 8 - (3 - 2) = 7, bytes 14
  // and 15.
  UINTN  Tail = (CompressAt < 0) ? 0 : Count - (UINTN) CompressAt;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN  Slot = (Index < Count - Tail) ? Index : 8 - (Count - Index);
    Ip6Address->Addr[2 * Slot]     = (UINT8) (Groups[Index] >> 8);
    Ip6Address->Addr[2 * Slot + 1] = (UINT8) Groups[Index];
  }

  return EFI_SUCCESS;
}
