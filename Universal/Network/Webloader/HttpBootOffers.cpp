/** @file
  What DHCPv4 offers and DHCPv6 advertisements share: the vendor class the
  client announces, the boot URI an offer carries, and the choice of the
  offer (or the address offer and the proxy offer) a boot attempt uses.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

CONST CHAR8  HttpBootVendorClass[] = "HTTPClient:Arch:xxxxx:UNDI:003000";

// Offsets in the vendor class text.
constexpr UINTN  kArchAt  = 16;
constexpr UINTN  kUndiAt  = 22;
constexpr UINTN  kMajorAt = 27;
constexpr UINTN  kMinorAt = 30;

/// The architecture type of x64 UEFI HTTP boot (RFC 5970 registry).
constexpr UINTN  kHttpBootArchitecture = 16;

static_assert (sizeof (HttpBootVendorClass) - 1 == HTTP_BOOT_VENDOR_CLASS_LENGTH, "the vendor class text");

/// Sets SelectIndex to the earliest offer of Type; FALSE when there is none.
BOOLEAN
SelectFirst (
  HttpBootControllerContext  *Private,
  HttpBootOfferKind          Type
  )
{
  if (Private->OfferCount[Type] == 0) {
    return FALSE;
  }

  Private->SelectIndex = Private->OfferIndex[Type][0] + 1;
  return TRUE;
}

/// An address offer of Type paired with a proxy offer of ProxyType.
BOOLEAN
SelectPair (
  HttpBootControllerContext  *Private,
  HttpBootOfferKind          Type,
  HttpBootOfferKind          ProxyType
  )
{
  if ((Private->OfferCount[Type] == 0) || (Private->OfferCount[ProxyType] == 0)) {
    return FALSE;
  }

  Private->SelectProxyType = ProxyType;
  return SelectFirst (Private, Type);
}

}  // namespace

VOID
HttpBootFillVendorClass (
  CONST HttpBootNii31  *Nii,
  CHAR8                Text[HTTP_BOOT_VENDOR_CLASS_LENGTH]
  )
{
  CopyMem (Text, HttpBootVendorClass, HTTP_BOOT_VENDOR_CLASS_LENGTH);
  HttpBootWriteDecimal (kHttpBootArchitecture, Text + kArchAt, 5);
  if (Nii != nullptr) {
    CopyMem (Text + kUndiAt, Nii->StringId, 4);
    HttpBootWriteDecimal (Nii->MajorVer, Text + kMajorAt, 3);
    HttpBootWriteDecimal (Nii->MinorVer, Text + kMinorAt, 3);
  }
}

EFI_STATUS
HttpBootSetOfferUri (
  HttpBootOfferSlot  *Slot,
  CONST UINT8        *Text,
  UINTN              Length
  )
{
  EFI_STATUS  Status;

  if ((Length == 0) || (Length > HTTP_BOOT_DHCP_MESSAGE_ROOM)) {
    return EFI_DEVICE_ERROR;
  }

  Slot->UriText = (CHAR8 *)AllocatePool (Length + 1);
  if (Slot->UriText == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Slot->UriText, Text, Length);
  Slot->UriText[Length] = '\0';
  // A NUL inside the option ends the URI there.
  Status = UrlParse (Slot->UriText, (UINT32)AsciiStrLen (Slot->UriText), FALSE, &Slot->UriParser);
  if (EFI_ERROR (Status)) {
    FreePool (Slot->UriText);
    Slot->UriText   = nullptr;
    Slot->UriParser = nullptr;
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_DEVICE_ERROR;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootCopyPacketRecord (
  VOID        *Dst,
  CONST VOID  *Src
  )
{
  UINT32  Size;
  UINT32  Length;

  // Both records begin with UINT32 Size (the whole record) and UINT32
  // Length (the message that follows).
  Size   = ReadUnaligned32 ((CONST UINT32 *)Dst);
  Length = ReadUnaligned32 ((CONST UINT32 *)Src + 1);
  if ((Size < 2 * sizeof (UINT32)) || (Length > Size - 2 * sizeof (UINT32))) {
    return EFI_BUFFER_TOO_SMALL;
  }

  CopyMem ((UINT8 *)Dst + 2 * sizeof (UINT32), (CONST UINT8 *)Src + 2 * sizeof (UINT32), Length);
  WriteUnaligned32 ((UINT32 *)Dst + 1, Length);
  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootFileOffer (
  HttpBootControllerContext  *Private,
  EFI_STATUS                 Classified
  )
{
  HttpBootOfferSlot  *Slot;

  Slot = &Private->OfferBuffer[Private->OfferNum];
  if (EFI_ERROR (Classified)) {
    HttpBootClearOfferUri (Slot);
    return Classified;
  }

  Private->OfferIndex[Slot->OfferType][Private->OfferCount[Slot->OfferType]] = Private->OfferNum;
  Private->OfferCount[Slot->OfferType]++;
  Private->OfferNum++;
  return EFI_SUCCESS;
}

HttpBootOfferKind
HttpBootUriOfferKind (
  BOOLEAN  IsProxy,
  BOOLEAN  HasDns,
  BOOLEAN  HostIsLiteral
  )
{
  if (HostIsLiteral) {
    return IsProxy ? HttpOfferTypeProxyIpUri : HasDns ? HttpOfferTypeDhcpIpUriDns : HttpOfferTypeDhcpIpUri;
  }

  return IsProxy ? HttpOfferTypeProxyNameUri : HasDns ? HttpOfferTypeDhcpNameUriDns : HttpOfferTypeDhcpNameUri;
}

EFI_STATUS
HttpBootPlainOfferKind (
  HttpBootOfferSlot  *Slot,
  BOOLEAN            IsProxy,
  BOOLEAN            HasDns
  )
{
  // Any boot file of such an offer is ignored; a proxy offer then has
  // nothing to give.
  if (IsProxy) {
    return EFI_DEVICE_ERROR;
  }

  Slot->OfferType = HasDns ? HttpOfferTypeDhcpDns : HttpOfferTypeDhcpOnly;
  return EFI_SUCCESS;
}

VOID
HttpBootClearOfferUri (
  HttpBootOfferSlot  *Slot
  )
{
  if (Slot->UriParser != nullptr) {
    UrlFree (Slot->UriParser);
  }

  if (Slot->UriText != nullptr) {
    FreePool (Slot->UriText);
  }

  Slot->UriParser = nullptr;
  Slot->UriText   = nullptr;
}

VOID
HttpBootReleaseOffers (
  HttpBootControllerContext  *Private
  )
{
  for (UINTN Index = 0; Index < HTTP_BOOT_OFFER_MAX_NUM; Index++) {
    HttpBootClearOfferUri (&Private->OfferBuffer[Index]);
  }

  ZeroMem (Private->OfferBuffer, sizeof (Private->OfferBuffer));
  Private->OfferNum = 0;
  ZeroMem (Private->OfferCount, sizeof (Private->OfferCount));
  ZeroMem (Private->OfferIndex, sizeof (Private->OfferIndex));
}

VOID
HttpBootChooseOffer (
  HttpBootControllerContext  *Private
  )
{
  Private->SelectIndex     = 0;
  Private->SelectProxyType = HttpOfferTypeMax;

  if (Private->FilePathUri == nullptr) {
    // The URI must come from DHCP.
    if (SelectFirst (Private, HttpOfferTypeDhcpIpUri) || SelectFirst (Private, HttpOfferTypeDhcpIpUriDns) ||
        SelectFirst (Private, HttpOfferTypeDhcpNameUriDns) ||
        SelectPair (Private, HttpOfferTypeDhcpOnly, HttpOfferTypeProxyIpUri) ||
        SelectPair (Private, HttpOfferTypeDhcpDns, HttpOfferTypeProxyIpUri) ||
        SelectPair (Private, HttpOfferTypeDhcpDns, HttpOfferTypeProxyNameUri) ||
        SelectPair (Private, HttpOfferTypeDhcpDns, HttpOfferTypeDhcpNameUri)) {
      return;
    }
  } else {
    // Only an address is needed.
    if (SelectFirst (Private, HttpOfferTypeDhcpDns) || SelectFirst (Private, HttpOfferTypeDhcpIpUriDns) ||
        SelectFirst (Private, HttpOfferTypeDhcpNameUriDns) || SelectFirst (Private, HttpOfferTypeDhcpOnly) ||
        SelectFirst (Private, HttpOfferTypeDhcpIpUri)) {
      return;
    }
  }

  Private->SelectProxyType = HttpOfferTypeMax;
}
