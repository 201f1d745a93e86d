/** @file
  The text conversions of the IPv4 configuration form: dotted addresses
  and blank-separated address lists, both ways, and the prefix length of
  a mask. The texts come from the user through the browser.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

extern "C" {

/// Reads Length characters of Text as a dotted address: up to four parts
/// of decimal digits, each below 256 (an empty part counts as 0), exactly
/// four, with a '.' after the fourth accepted.
static EFI_STATUS
Ip4FormParseAddress (
  CONST CHAR16      *Text,
  UINTN             Length,
  EFI_IPv4_ADDRESS  *Address
  )
{
  UINTN  At = 0;
  for (UINTN Part = 0; Part < 4; Part++) {
    UINT32  Value = 0;
    while ((At < Length) && (Text[At] >= u'0') && (Text[At] <= u'9')) {
      Value = Value * 10 + (UINT32) (Text[At] - u'0');
      if (Value > 255) {
        return EFI_INVALID_PARAMETER;
      }

      At++;
    }

    Address->Addr[Part] = (UINT8) Value;
    if ((At < Length) && (Text[At] == u'.')) {
      At++;
    } else if ((At < Length) || (Part < 3)) {
      // Something other than a digit or a dot, or fewer than four parts.
      return EFI_INVALID_PARAMETER;
    }
  }

  return (At == Length) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS
Ip4FormStrToAddress (
  CONST CHAR16      *Text,
  EFI_IPv4_ADDRESS  *Address
  )
{
  if ((Text == nullptr) || (Address == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  return Ip4FormParseAddress (Text, StrLen (Text), Address);
}

/// The start and length of the blank-separated token at or after *At.
static BOOLEAN
Ip4FormNextToken (
  CONST CHAR16  *Text,
  UINTN         *At,
  UINTN         *Start,
  UINTN         *Length
  )
{
  while (Text[*At] == u' ') {
    (*At)++;
  }

  if (Text[*At] == CHAR_NULL) {
    return FALSE;
  }

  *Start = *At;
  while ((Text[*At] != CHAR_NULL) && (Text[*At] != u' ')) {
    (*At)++;
  }

  *Length = *At - *Start;
  return TRUE;
}

EFI_STATUS
Ip4FormStrToAddressList (
  CONST CHAR16      *Text,
  UINTN             *Count,
  EFI_IPv4_ADDRESS  **List
  )
{
  if ((Text == nullptr) || (Count == nullptr) || (List == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Count = 0;
  *List  = nullptr;
  UINTN  Tokens = 0;
  UINTN  At     = 0;
  UINTN  Start;
  UINTN  Length;
  while (Ip4FormNextToken (Text, &At, &Start, &Length)) {
    Tokens++;
  }

  if (Tokens == 0) {
    return EFI_SUCCESS;
  }

  EFI_IPv4_ADDRESS  *Addresses = static_cast<EFI_IPv4_ADDRESS *>(AllocateZeroPool (Tokens * sizeof (EFI_IPv4_ADDRESS)));
  if (Addresses == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  At = 0;
  for (UINTN Index = 0; Index < Tokens; Index++) {
    Ip4FormNextToken (Text, &At, &Start, &Length);
    if (EFI_ERROR (Ip4FormParseAddress (Text + Start, Length, &Addresses[Index]))) {
      FreePool (Addresses);
      return EFI_INVALID_PARAMETER;
    }
  }

  *Count = Tokens;
  *List  = Addresses;
  return EFI_SUCCESS;
}

VOID
Ip4FormAddressToStr (
  CONST EFI_IPv4_ADDRESS  *Address,
  CHAR16                  *Text,
  UINTN                   TextChars
  )
{
  UnicodeBufferPrint (Text, TextChars * sizeof (CHAR16), u"%d.%d.%d.%d", Address->Addr[0], Address->Addr[1],
                      Address->Addr[2], Address->Addr[3]);
}

UINTN
Ip4FormAddressListToStr (
  CONST EFI_IPv4_ADDRESS  *List,
  UINTN                   Count,
  CHAR16                  *Text,
  UINTN                   TextChars
  )
{
  if (TextChars == 0) {
    return 0;
  }

  Text[0] = CHAR_NULL;
  UINTN  Used    = 0;
  UINTN  Written = 0;
  for ( ; Written < Count; Written++) {
    CHAR16  One[IP4_FORM_ADDRESS_CHARS];
    Ip4FormAddressToStr (&List[Written], One, IP4_FORM_ADDRESS_CHARS);
    UINTN  Needed = StrLen (One) + ((Written == 0) ? 0 : 1);
    // A list longer than the field ends at the last address that fits
    // whole, with room for the terminator.
    if (Used + Needed + 1 > TextChars) {
      break;
    }

    if (Written != 0) {
      Text[Used++] = u' ';
    }

    CopyMem (Text + Used, One, StrLen (One) * sizeof (CHAR16));
    Used      += StrLen (One);
    Text[Used] = CHAR_NULL;
  }

  return Written;
}

INTN
Ip4FormPrefixLength (
  EFI_IPv4_ADDRESS  Mask
  )
{
  INTN  Length = NetMaskPrefixLength (Ip4AddressToHost (Mask));
  return (Length > IP4_MASK_MAX) ? 0 : Length;
}

}
