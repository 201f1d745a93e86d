/** @file
  From the selected offer to the boot URI, the server and the port: the
  DNS servers and (IPv6) the station address and gateway the offer gives
  are applied, an IPv6 host name is resolved, and the child's device path
  is rewritten to show where the boot file comes from.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

namespace {

/// The offer whose boot URI the attempt uses: the selected one, or, when
/// that one carries no URI (types 3 and 4), the paired offer.
HttpBootOfferSlot *
UriOffer (
  HttpBootControllerContext  *Private
  )
{
  HttpBootOfferSlot  *Selected;

  Selected = &Private->OfferBuffer[Private->SelectIndex - 1];
  if (Selected->OfferType <= HttpOfferTypeDhcpNameUriDns) {
    return Selected;
  }

  if ((Private->SelectProxyType >= HttpOfferTypeMax) || (Private->OfferCount[Private->SelectProxyType] == 0)) {
    return nullptr;
  }

  return &Private->OfferBuffer[Private->OfferIndex[Private->SelectProxyType][0]];
}

BOOLEAN
OfferHasDns (
  CONST HttpBootOfferSlot  *Slot
  )
{
  return (BOOLEAN)((Slot->OfferType == HttpOfferTypeDhcpIpUriDns) || (Slot->OfferType == HttpOfferTypeDhcpNameUriDns) ||
                   (Slot->OfferType == HttpOfferTypeDhcpDns));
}

/// Takes the URI (from the device path or the offer) of the selected offer,
/// which *Selected receives.
EFI_STATUS
TakeBootUri (
  HttpBootControllerContext  *Private,
  HttpBootOfferSlot          **Selected
  )
{
  HttpBootOfferSlot  *Offer;

  if ((Private->SelectIndex == 0) || (Private->SelectIndex > HTTP_BOOT_OFFER_MAX_NUM)) {
    return EFI_NOT_FOUND;
  }

  *Selected = &Private->OfferBuffer[Private->SelectIndex - 1];
  if (Private->FilePathUri != nullptr) {
    Private->BootFileUri       = Private->FilePathUri;
    Private->BootFileUriParser = Private->FilePathUriParser;
    return EFI_SUCCESS;
  }

  Offer = UriOffer (Private);
  if ((Offer == nullptr) || (Offer->UriText == nullptr)) {
    return EFI_NOT_FOUND;
  }

  Private->BootFileUri       = Offer->UriText;
  Private->BootFileUriParser = Offer->UriParser;
  return EFI_SUCCESS;
}

/// Ends discovery with the port, the console line and the child's new
/// device path.
EFI_STATUS
FinishBootUri (
  HttpBootControllerContext  *Private
  )
{
  if (EFI_ERROR (UrlPort (Private->BootFileUri, Private->BootFileUriParser, &Private->Port)) || (Private->Port == 0)) {
    Private->Port = HTTP_BOOT_DEFAULT_PORT;
  }

  AsciiConsolePrint ("\n  URI: %a", Private->BootFileUri);
  return HttpBootRefreshChildPath (Private);
}

/// Forgets a URI taken for an attempt whose discovery failed afterwards.
EFI_STATUS
DropBootUri (
  HttpBootControllerContext  *Private,
  EFI_STATUS                 Status
  )
{
  Private->BootFileUri       = nullptr;
  Private->BootFileUriParser = nullptr;
  return Status;
}

}  // namespace

EFI_STATUS
HttpBootFindBootInfo (
  HttpBootControllerContext  *Private
  )
{
  EFI_STATUS  Status;

  Status = HttpBootDhcp (Private);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return Private->UsingIpv6 ? HttpBootUriFromDhcp6 (Private) : HttpBootUriFromDhcp4 (Private);
}

EFI_STATUS
HttpBootUriFromDhcp4 (
  HttpBootControllerContext  *Private
  )
{
  HttpBootOfferSlot  *Selected;
  UINT8              *Dns;
  EFI_STATUS         Status;

  Status = TakeBootUri (Private, &Selected);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Dns = Selected->Options.Dhcp4[HTTP_BOOT_DHCP4_TAG_INDEX_DNS_SERVER];
  if (OfferHasDns (Selected) && (Dns != nullptr)) {
    Status = HttpBootApplyIp4Dns (Private, Dns[1], Dns + 2);
    if (EFI_ERROR (Status)) {
      return DropBootUri (Private, Status);
    }
  }

  // The HTTP service resolves an IPv4 host itself.
  Status = FinishBootUri (Private);
  return EFI_ERROR (Status) ? DropBootUri (Private, Status) : Status;
}

EFI_STATUS
HttpBootUriFromDhcp6 (
  HttpBootControllerContext  *Private
  )
{
  HttpBootOfferSlot        *Selected;
  EFI_DHCP6_PACKET_OPTION  *Dns;
  CHAR8                    *HostName;
  CHAR16                   *WideName;
  EFI_STATUS               Status;

  Status = TakeBootUri (Private, &Selected);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = HttpBootApplyIp6Address (Private);
  if (!EFI_ERROR (Status)) {
    Status = HttpBootApplyIp6Gateway (Private);
  }

  Dns = Selected->Options.Dhcp6[HTTP_BOOT_DHCP6_IDX_DNS_SERVER];
  if (!EFI_ERROR (Status) && OfferHasDns (Selected) && (Dns != nullptr)) {
    Status = HttpBootApplyIp6Dns (Private, HttpBootDhcp6OptionLength (Dns), Dns->Data);
  }

  if (EFI_ERROR (Status)) {
    return DropBootUri (Private, Status);
  }

  if (EFI_ERROR (UrlHostIp6 (Private->BootFileUri, Private->BootFileUriParser, &Private->ServerIp.v6))) {
    HostName = nullptr;
    Status   = UrlHostName (Private->BootFileUri, Private->BootFileUriParser, &HostName);
    if (EFI_ERROR (Status)) {
      return DropBootUri (Private, Status);
    }

    WideName = HttpBootWidenAscii (HostName);
    FreePool (HostName);
    if (WideName == nullptr) {
      return DropBootUri (Private, EFI_OUT_OF_RESOURCES);
    }

    Status = HttpBootResolveIp6Host (Private, WideName, &Private->ServerIp.v6);
    FreePool (WideName);
    if (EFI_ERROR (Status)) {
      return DropBootUri (Private, Status);
    }
  }

  Status = FinishBootUri (Private);
  return EFI_ERROR (Status) ? DropBootUri (Private, Status) : Status;
}
