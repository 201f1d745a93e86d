/** @file
  DHCPv4 boot discovery: the options the client sends, the offers it keeps
  and classifies, and the exchange that binds the address the chosen offer
  gives.

  Offers are outside input from any server on the link: every option is
  bounded by the area it lies in before a byte of it is read, a boot file
  name is copied out (never terminated in place), and nothing is written
  into a received packet.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// DHCPv4 option tags (RFC 2132, RFC 4578).
constexpr UINT8  kTagPad            = 0;
constexpr UINT8  kTagDnsServers     = 6;
constexpr UINT8  kTagBootFileSize   = 13;
constexpr UINT8  kTagOverload       = 52;
constexpr UINT8  kTagMessageType    = 53;
constexpr UINT8  kTagServerId       = 54;
constexpr UINT8  kTagParameterList  = 55;
constexpr UINT8  kTagVendorClass    = 60;
constexpr UINT8  kTagBootFile       = 67;
constexpr UINT8  kTagClientArch     = 93;
constexpr UINT8  kTagClientNii      = 94;
constexpr UINT8  kTagClientUuid     = 97;
constexpr UINT8  kTagEnd            = 255;

/// Bytes of a DHCP message before its options: the header and the cookie.
constexpr UINT32  kOptionsAt = sizeof (EFI_DHCP4_HEADER) + 4;

/// Overload option bits: the file and server-name fields hold options.
constexpr UINT8  kOverloadFile  = 0x01;
constexpr UINT8  kOverloadSname = 0x02;

/// Asked for, in this order. The request list carries the 26 codes alone
/// (no filler byte in a 27th place).
CONST UINT8  mRequestedParameters[] = {
  1, 2, 3, 4, 5, 6, 12, 13, 15, 17, 18, 22, 23, 28, 40, 41, 42, 43, 50, 51, 54, 58, 59, 60, 67, 97
};

// Seconds to wait on each of the four discover tries: 4 + 8 + 16 + 32 gives 60 seconds in all.
UINT32  mDiscoverTimeouts[] = { 4, 8, 16, 32 };

// Position matters: the tag at index N fills Options.Dhcp4[N], which is read back through the
// HTTP_BOOT_DHCP4_TAG_INDEX_ names, so this order and those indexes must change together.
CONST UINT8  mSlotTags[HTTP_BOOT_DHCP4_TAG_INDEX_MAX] = {
  kTagBootFileSize, kTagMessageType, kTagOverload, kTagServerId, kTagVendorClass, kTagBootFile, kTagDnsServers
};

// Nine characters, matching the nine bytes that HttpBootClassifyDhcp4Offer compares after checking
// that the class is at least that long.
CONST CHAR8  mHttpClientPrefix[] = "HTTPClien";

EFI_DHCP4_PACKET *
PacketOf (
  HttpBootOfferSlot  *Slot
  )
{
  return (EFI_DHCP4_PACKET *)Slot->Packet.Raw;
}

// Writes the two header bytes, records in the option list where the option starts, and returns
// where its data goes. The caller must fill exactly Length bytes and put the next option right
// behind them.
UINT8 *
PutOption (
  UINT8                    *At,
  UINT8                    Tag,
  UINT8                    Length,
  EFI_DHCP4_PACKET_OPTION  **Slot
  )
{
  *Slot  = (EFI_DHCP4_PACKET_OPTION *)At;
  At[0] = Tag;
  At[1] = Length;
  return At + 2;
}

/// Looks the tags still missing up in one area of the message.
VOID
SeekSlotTags (
  HttpBootOfferSlot  *Slot,
  UINT8              *Area,
  UINT32             Length
  )
{
  for (UINTN Index = 0; Index < HTTP_BOOT_DHCP4_TAG_INDEX_MAX; Index++) {
    // A slot filled from an earlier area is kept, so the order of the calls sets the precedence:
    // option area, then file field, then server-name field.
    if (Slot->Options.Dhcp4[Index] == nullptr) {
      Slot->Options.Dhcp4[Index] = (UINT8 *)HttpBootSeekDhcp4Option (Area, Length, mSlotTags[Index]);
    }
  }
}

}  // namespace

// Packs five options back to back into Buffer and points OptList at each, so Buffer has to live as
// long as OptList is used. The first four take 28 + 19 + 5 + 4 = 56 bytes; of the caller's 128
// that leaves 72 for the vendor class with its two header bytes.
UINT32
HttpBootWriteDhcp4Options (
  HttpBootControllerContext  *Private,
  EFI_DHCP4_PACKET_OPTION    **OptList,
  UINT8                      *Buffer
  )
{
  UINT8     *Data;
  EFI_GUID  Uuid;

  Data = PutOption (Buffer, kTagParameterList, sizeof (mRequestedParameters), &OptList[0]);
  CopyMem (Data, mRequestedParameters, sizeof (mRequestedParameters));

  Data    = PutOption (Data + sizeof (mRequestedParameters), kTagClientUuid, 17, &OptList[1]);
  // The type byte before the 16 UUID bytes, which makes the data 17 bytes long.
  Data[0] = 0;
  // A failed read does not stop discovery: the option is sent with an all-zero UUID.
  if (EFI_ERROR (NetReadSystemUuid (&Uuid))) {
    ZeroMem (&Uuid, sizeof (Uuid));
  }

  CopyMem (Data + 1, &Uuid, sizeof (Uuid));

  Data    = PutOption (Data + 17, kTagClientNii, 3, &OptList[2]);
  Data[0] = Private->Nii != nullptr ? Private->Nii->Type : 1;
  Data[1] = Private->Nii != nullptr ? Private->Nii->MajorVer : 3;
  Data[2] = Private->Nii != nullptr ? Private->Nii->MinorVer : 0;

  Data    = PutOption (Data + 3, kTagClientArch, 2, &OptList[3]);
  Data[0] = 0x00;
  Data[1] = 0x10;

  Data = PutOption (Data + 2, kTagVendorClass, HTTP_BOOT_VENDOR_CLASS_LENGTH, &OptList[4]);
  HttpBootFillVendorClass (Private->Nii, (CHAR8 *)Data);
  return 5;
}

// Returns the first option with this tag, or null. Pad bytes have no length byte and are stepped
// over singly; the end tag stops the walk. In 53 1 2 0 54 4 and four address bytes, a search for
// 54 goes from offset 0 to 3 (1 data byte plus 2), skips the pad and returns offset 4. An option
// that runs past the area ends the search, as nothing behind it can be located.
EFI_DHCP4_PACKET_OPTION *
HttpBootSeekDhcp4Option (
  UINT8   *Buffer,
  UINT32  Length,
  UINT8   Tag
  )
{
  UINTN  Offset;

  Offset = 0;
  while (Offset < Length) {
    if (Buffer[Offset] == kTagEnd) {
      return nullptr;
    }

    if (Buffer[Offset] == kTagPad) {
      Offset++;
      continue;
    }

    // An option counts only when its length byte and all its data lie
    // inside the area.
    if ((Offset + 2 > Length) || (Buffer[Offset + 1] > Length - Offset - 2)) {
      return nullptr;
    }

    if (Buffer[Offset] == Tag) {
      return (EFI_DHCP4_PACKET_OPTION *)(Buffer + Offset);
    }

    Offset += 2 + Buffer[Offset + 1];
  }

  return nullptr;
}

EFI_STATUS
HttpBootCopyDhcp4Packet (
  EFI_DHCP4_PACKET        *Dst,
  CONST EFI_DHCP4_PACKET  *Src
  )
{
  return HttpBootCopyPacketRecord (Dst, Src);
}

// Works on the copy in the slot, because the option pointers it stores point into that packet and
// are valid only while the slot keeps it. An offer without the HTTP class is judged by
// HttpBootPlainOfferKind; one with it must also name a boot file.
EFI_STATUS
HttpBootClassifyDhcp4Offer (
  HttpBootOfferSlot  *Slot
  )
{
  EFI_DHCP4_PACKET  *Packet;
  UINT8             **Options;
  UINT8             Overload;
  BOOLEAN           IsProxy;
  BOOLEAN           IsHttp;
  BOOLEAN           HasDns;
  EFI_IPv4_ADDRESS  Literal;
  EFI_STATUS        Status;

  Packet  = PacketOf (Slot);
  Options = Slot->Options.Dhcp4;
  ZeroMem (Slot->Options.Dhcp4, sizeof (Slot->Options.Dhcp4));
  // Keeps the subtraction below from wrapping into a huge option area.
  if (Packet->Length < kOptionsAt) {
    return EFI_DEVICE_ERROR;
  }

  SeekSlotTags (Slot, Packet->Dhcp4.Option, Packet->Length - kOptionsAt);
  Overload = 0;
  // Byte 1 is the option's length and byte 2 its first data byte, so an empty overload option must
  // not be read.
  if ((Options[HTTP_BOOT_DHCP4_TAG_INDEX_OVERLOAD] != nullptr) && (Options[HTTP_BOOT_DHCP4_TAG_INDEX_OVERLOAD][1] >= 1)) {
    Overload = Options[HTTP_BOOT_DHCP4_TAG_INDEX_OVERLOAD][2];
    if ((Overload & kOverloadFile) != 0) {
      SeekSlotTags (Slot, (UINT8 *)Packet->Dhcp4.Header.BootFileName, sizeof (Packet->Dhcp4.Header.BootFileName));
    }

    if ((Overload & kOverloadSname) != 0) {
      SeekSlotTags (Slot, (UINT8 *)Packet->Dhcp4.Header.ServerName, sizeof (Packet->Dhcp4.Header.ServerName));
    }
  }

  // An offered address whose first byte is 0 marks the sender as a proxy that gives no address.
  IsProxy = (BOOLEAN)(Packet->Dhcp4.Header.YourAddr.Addr[0] == 0);
  HasDns  = (BOOLEAN)(Options[HTTP_BOOT_DHCP4_TAG_INDEX_DNS_SERVER] != nullptr);
  IsHttp  = (BOOLEAN)((Options[HTTP_BOOT_DHCP4_TAG_INDEX_CLASS_ID] != nullptr) &&
                      (Options[HTTP_BOOT_DHCP4_TAG_INDEX_CLASS_ID][1] > 8) &&
                      (CompareMem (Options[HTTP_BOOT_DHCP4_TAG_INDEX_CLASS_ID] + 2, mHttpClientPrefix, 9) == 0));

  if (!IsHttp) {
    return HttpBootPlainOfferKind (Slot, IsProxy, HasDns);
  }

  // The boot file option wins over the header field. The field counts as a name only when it is
  // not overloaded, since otherwise its bytes are options. Its length is measured within the field
  // because a name may fill it with no terminator.
  if (Options[HTTP_BOOT_DHCP4_TAG_INDEX_BOOTFILE] != nullptr) {
    Status = HttpBootSetOfferUri (Slot, Options[HTTP_BOOT_DHCP4_TAG_INDEX_BOOTFILE] + 2,
                                  Options[HTTP_BOOT_DHCP4_TAG_INDEX_BOOTFILE][1]);
  } else if (((Overload & kOverloadFile) == 0) && (Packet->Dhcp4.Header.BootFileName[0] != '\0')) {
    Status = HttpBootSetOfferUri (Slot, (UINT8 *)Packet->Dhcp4.Header.BootFileName,
                                  SafeAsciiStrnLen (Packet->Dhcp4.Header.BootFileName,
                                                 sizeof (Packet->Dhcp4.Header.BootFileName)));
  } else {
    return EFI_DEVICE_ERROR;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A literal IPv4 host in the URI needs no name lookup, so this is told apart from a host name.
  Slot->OfferType = HttpBootUriOfferKind (IsProxy, HasDns,
                                          (BOOLEAN)!EFI_ERROR (UrlHostIp4 (Slot->UriText, Slot->UriParser, &Literal)));
  return EFI_SUCCESS;
}

// The slot at OfferNum must exist; HttpBootDhcp4Event checks that, and the packet's length, before
// calling. A failed copy or classification is handed on to HttpBootFileOffer as its status.
EFI_STATUS
HttpBootKeepDhcp4Offer (
  HttpBootControllerContext  *Private,
  EFI_DHCP4_PACKET           *RcvdOffer
  )
{
  HttpBootOfferSlot  *Slot;
  EFI_STATUS         Status;

  Slot   = &Private->OfferBuffer[Private->OfferNum];
  Status = HttpBootCopyDhcp4Packet (PacketOf (Slot), RcvdOffer);
  if (!EFI_ERROR (Status)) {
    Status = HttpBootClassifyDhcp4Offer (Slot);
  }

  return HttpBootFileOffer (Private, Status);
}

// Called by the DHCP driver while Start runs. Offers that are null, too long or beyond the table
// are ignored, and discovery goes on.
EFI_STATUS
EFIAPI
HttpBootDhcp4Event (
  EFI_DHCP4_PROTOCOL  *This,
  VOID                *Context,
  EFI_DHCP4_STATE     CurrentState,
  EFI_DHCP4_EVENT     Dhcp4Event,
  EFI_DHCP4_PACKET    *Packet,
  EFI_DHCP4_PACKET    **NewPacket
  )
{
  HttpBootControllerContext  *Private;

  Private = (HttpBootControllerContext *)Context;
  if (Dhcp4Event == Dhcp4RcvdOffer) {
    if ((Packet != nullptr) && (Packet->Length <= HTTP_BOOT_DHCP_MESSAGE_ROOM) &&
        (Private->OfferNum < HTTP_BOOT_OFFER_MAX_NUM)) {
      HttpBootKeepDhcp4Offer (Private, Packet);
    }

    // Offers are collected until the discover time-out.
    return EFI_NOT_READY;
  }

  if (Dhcp4Event != Dhcp4SelectOffer) {
    return EFI_SUCCESS;
  }

  HttpBootChooseOffer (Private);
  // SelectIndex counts from 1, with 0 for no usable offer, so slot 0 is selected as 1. EFI_ABORTED
  // ends the exchange.
  if ((Private->SelectIndex == 0) || (NewPacket == nullptr)) {
    return EFI_ABORTED;
  }

  *NewPacket = PacketOf (&Private->OfferBuffer[Private->SelectIndex - 1]);
  return EFI_SUCCESS;
}

// Start is given no completion event, so it returns only when the exchange has ended; OptList, the
// option bytes and Config can therefore live on this stack. On success the lease's addresses are
// in Private and the gateway is applied.
EFI_STATUS
HttpBootDhcp4Exchange (
  HttpBootControllerContext  *Private
  )
{
  EFI_DHCP4_PROTOCOL       *Dhcp4;
  EFI_DHCP4_PACKET_OPTION  *OptList[5];
  UINT8                    HttpBootDhcp4OptionSet[128];
  EFI_DHCP4_CONFIG_DATA    Config;
  EFI_DHCP4_MODE_DATA      Mode;
  UINT32                   OptCount;
  EFI_STATUS               Status;

  Dhcp4  = Private->Dhcp4;
  Status = HttpBootApplyIp4Policy (Private);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  OptCount = HttpBootWriteDhcp4Options (Private, OptList, HttpBootDhcp4OptionSet);
  ZeroMem (&Config, sizeof (Config));
  Config.DiscoverTryCount = ARRAY_SIZE (mDiscoverTimeouts);
  Config.DiscoverTimeout  = mDiscoverTimeouts;
  Config.Dhcp4Callback    = HttpBootDhcp4Event;
  Config.CallbackContext  = Private;
  Config.OptionCount      = OptCount;
  Config.OptionList       = OptList;
  Status                  = Dhcp4->Configure (Dhcp4, &Config);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Offers arrive inside Start, so the counters of an earlier attempt must be cleared before it.
  Private->OfferNum = 0;
  ZeroMem (Private->OfferCount, sizeof (Private->OfferCount));
  ZeroMem (Private->OfferIndex, sizeof (Private->OfferIndex));

  Status = Dhcp4->Start (Dhcp4, nullptr);
  if (!EFI_ERROR (Status)) {
    ZeroMem (&Mode, sizeof (Mode));
    Status = Dhcp4->GetModeData (Dhcp4, &Mode);
  }

  // Start can succeed without a lease, and only a bound state makes the addresses below valid.
  if (!EFI_ERROR (Status) && (Mode.State != Dhcp4Bound)) {
    Status = EFI_NO_RESPONSE;
  }

  if (!EFI_ERROR (Status)) {
    CopyMem (&Private->StationIp.v4, &Mode.ClientAddress, sizeof (EFI_IPv4_ADDRESS));
    CopyMem (&Private->SubnetMask.v4, &Mode.SubnetMask, sizeof (EFI_IPv4_ADDRESS));
    CopyMem (&Private->GatewayIp.v4, &Mode.RouterAddress, sizeof (EFI_IPv4_ADDRESS));
    Status = HttpBootApplyIp4Gateway (Private);
  }

  // Reached also when the gateway could not be applied: the lease is then given up and the DHCP
  // instance reset, so the next attempt can configure it afresh.
  if (EFI_ERROR (Status)) {
    Dhcp4->Stop (Dhcp4);
    Dhcp4->Configure (Dhcp4, nullptr);
    return Status;
  }

  AsciiConsolePrint ("\n  Station IP address is ");
  HttpBootPrintIp4 (&Private->StationIp.v4);
  AsciiConsolePrint ("\n");
  // The lease stays; the callback and the options go.
  ZeroMem (&Config, sizeof (Config));
  Dhcp4->Configure (Dhcp4, &Config);
  return EFI_SUCCESS;
}

// Looks for the NIC through the HTTP child first, then through the DHCPv4 child; null when neither
// leads to one.
EFI_HANDLE
HttpBootNicOfIp4Child (
  EFI_HANDLE  ControllerHandle
  )
{
  EFI_HANDLE  NicHandle;

  NicHandle = NetFindNicHandle (ControllerHandle, &gEfiHttpProtocolGuid);
  return NicHandle != nullptr ? NicHandle : NetFindNicHandle (ControllerHandle, &gEfiDhcp4ProtocolGuid);
}
