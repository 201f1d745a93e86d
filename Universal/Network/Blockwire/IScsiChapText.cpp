/** @file
  Binary values of the login keys as text: the hex text CHAP sends, and the
  hex and base64 forms a target may answer with (large binary values), read
  strictly because they come from the peer.
**/
#include "IScsiChap.h"

namespace {

constexpr CHAR8  mHexDigits[] = "0123456789ABCDEF";

/// The value of a hex digit, or -1.
INTN
HexDigitValue (CHAR8 Char)
{
  if ((Char >= '0') && (Char <= '9')) {
    return Char - '0';
  }

  if ((Char >= 'A') && (Char <= 'F')) {
    return Char - 'A' + 10;
  }

  if ((Char >= 'a') && (Char <= 'f')) {
    return Char - 'a' + 10;
  }

  return -1;
}

/// The value of a base64 character, or -1 (the pad '=' included).
INTN
Base64DigitValue (CHAR8 Char)
{
  if ((Char >= 'A') && (Char <= 'Z')) {
    return Char - 'A';
  }

  if ((Char >= 'a') && (Char <= 'z')) {
    return Char - 'a' + 26;
  }

  if ((Char >= '0') && (Char <= '9')) {
    return Char - '0' + 52;
  }

  if (Char == '+') {
    return 62;
  }

  if (Char == '/') {
    return 63;
  }

  return -1;
}

BOOLEAN
HasPrefix (CONST CHAR8 *Text, CHAR8 Letter)
{
  return (BOOLEAN) ((Text[0] == '0') && ((Text[1] == Letter) || (Text[1] == (CHAR8) (Letter - 'a' + 'A'))));
}

/// Stores one decoded byte when it fits; counts it in any case.
VOID
PutByte (UINT8 *BinBuffer, UINT32 Capacity, UINT32 *Produced, UINT8 Byte)
{
  if (*Produced < Capacity) {
    BinBuffer[*Produced] = Byte;
  }

  (*Produced)++;
}

EFI_STATUS
DecodedLengthStatus (UINT32 Produced, UINT32 *BinLength)
{
  UINT32  Capacity = *BinLength;
  *BinLength = Produced;
  return (Produced > Capacity) ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

/// Base64 (RFC 4648) with its pad: groups of four characters, '=' only at the end.
EFI_STATUS
Base64TextToBin (UINT8 *BinBuffer, UINT32 *BinLength, CONST CHAR8 *Text)
{
  UINT32  Produced = 0;
  UINTN   Index    = 0;
  BOOLEAN Padded   = FALSE;
  while (Text[Index] != '\0') {
    if (Padded) {
      return EFI_INVALID_PARAMETER;
    }

    INTN  Values[4];
    UINTN Pads = 0;
    for (UINTN Slot = 0; Slot < 4; Slot++) {
      CHAR8  Char = Text[Index + Slot];
      if (Char == '\0') {
        return EFI_INVALID_PARAMETER;
      }

      Values[Slot] = Base64DigitValue (Char);
      if ((Char == '=') && (Slot >= 2)) {
        Pads++;
        Values[Slot] = 0;
      } else if ((Values[Slot] < 0) || (Pads > 0)) {
        return EFI_INVALID_PARAMETER;
      }
    }

    UINT32  Group = (UINT32) ((Values[0] << 18) | (Values[1] << 12) | (Values[2] << 6) | Values[3]);
    for (UINTN Byte = 0; Byte < 3 - Pads; Byte++) {
      PutByte (BinBuffer, *BinLength, &Produced, (UINT8) (Group >> (16 - 8 * Byte)));
    }

    Padded = (BOOLEAN) (Pads > 0);
    Index += 4;
  }

  return DecodedLengthStatus (Produced, BinLength);
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiBinToHexText (
  CONST UINT8  *BinBuffer,
  UINT32       BinLength,
  CHAR8        *HexStr,
  UINT32       *HexLength
  )
{
  if ((BinBuffer == NULL) || (BinLength == 0) || (HexStr == NULL) || (HexLength == NULL) ||
      (BinLength > (MAX_UINT32 - 3) / 2))
  {
    return EFI_INVALID_PARAMETER;
  }

  UINT32  Needed = 2 * BinLength + 3;
  UINT32  Given  = *HexLength;
  *HexLength = Needed;
  if (Given < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }

  HexStr[0] = '0';
  HexStr[1] = 'x';
  for (UINT32 Index = 0; Index < BinLength; Index++) {
    HexStr[2 + 2 * Index]     = mHexDigits[BinBuffer[Index] >> 4];
    HexStr[2 + 2 * Index + 1] = mHexDigits[BinBuffer[Index] & 0x0F];
  }

  HexStr[Needed - 1] = '\0';
  return EFI_SUCCESS;
}

///
/// Hex digits (after an optional 0x or 0X) into bytes, high nibble first; an
/// odd last digit is a byte of its own value. On entry *BinLength is the
/// capacity, on return the number of bytes the text holds. A character that
/// is not a hex digit makes the text malformed (EFI_INVALID_PARAMETER); more
/// bytes than fit give EFI_BUFFER_TOO_SMALL. Nothing beyond the capacity is
/// written either way.
///
extern "C" EFI_STATUS EFIAPI
IScsiHexTextToBin (
  UINT8        *BinBuffer,
  UINT32       *BinLength,
  CONST CHAR8  *HexStr
  )
{
  if (HasPrefix (HexStr, 'x')) {
    HexStr += 2;
  }

  UINT32  Produced = 0;
  UINTN   Index    = 0;
  for ( ; HexStr[Index] != '\0'; Index += 2) {
    INTN  High = HexDigitValue (HexStr[Index]);
    if (High < 0) {
      return EFI_INVALID_PARAMETER;
    }

    if (HexStr[Index + 1] == '\0') {
      PutByte (BinBuffer, *BinLength, &Produced, (UINT8) High);
      break;
    }

    INTN  Low = HexDigitValue (HexStr[Index + 1]);
    if (Low < 0) {
      return EFI_INVALID_PARAMETER;
    }

    PutByte (BinBuffer, *BinLength, &Produced, (UINT8) ((High << 4) | Low));
  }

  return DecodedLengthStatus (Produced, BinLength);
}

extern "C" EFI_STATUS EFIAPI
IScsiBinaryTextToBin (
  UINT8        *BinBuffer,
  UINT32       *BinLength,
  CONST CHAR8  *Text
  )
{
  if (HasPrefix (Text, 'x')) {
    return IScsiHexTextToBin (BinBuffer, BinLength, Text);
  }

  if (HasPrefix (Text, 'b')) {
    return Base64TextToBin (BinBuffer, BinLength, Text + 2);
  }

  return EFI_INVALID_PARAMETER;
}

extern "C" EFI_STATUS EFIAPI
IScsiDecimalTextToValue (
  CONST CHAR8  *Text,
  UINT32       MaxValue,
  UINT32       *Value
  )
{
  if (Text[0] == '\0') {
    return EFI_INVALID_PARAMETER;
  }

  UINT64  Accumulated = 0;
  for (UINTN Index = 0; Text[Index] != '\0'; Index++) {
    if ((Text[Index] < '0') || (Text[Index] > '9')) {
      return EFI_INVALID_PARAMETER;
    }

    Accumulated = Accumulated * 10 + (UINT64) (Text[Index] - '0');
    if (Accumulated > MaxValue) {
      return EFI_INVALID_PARAMETER;
    }
  }

  *Value = (UINT32) Accumulated;
  return EFI_SUCCESS;
}
