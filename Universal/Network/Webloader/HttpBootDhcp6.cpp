/** @file
  DHCPv6 boot discovery: the options the client sends, the advertisements
  it keeps and classifies, the exchange itself, and the IPv6 set-up after
  the selection (station address with duplicate address detection, the
  gateway from the route table, DNS servers).

  Advertisements are outside input from any server on the link: every
  option is bounded by the packet and every sub-option by its option before
  a byte of it is read, and nothing is written into a received packet.
  Every wait is bounded: a DHCPv6 or IPv6 service that never reports back
  ends the attempt with EFI_TIMEOUT.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// DHCPv6 option codes (RFC 8415, RFC 5970).
constexpr UINT16  kOptionIaNa            = 3;
constexpr UINT16  kOptionOro             = 6;
constexpr UINT16  kOptionStatusCode      = 13;
constexpr UINT16  kOptionVendorClass     = 16;
constexpr UINT16  kOptionDnsServers      = 23;
constexpr UINT16  kOptionBootFileUrl     = 59;
constexpr UINT16  kOptionBootFileParam   = 60;
constexpr UINT16  kOptionClientArch      = 61;
constexpr UINT16  kOptionClientNii       = 62;

constexpr UINT32  kEnterpriseNumber      = 343;
constexpr UINTN   kOptionHeader          = 4;
constexpr UINTN   kIaNaFixedPart         = 12;
/// The whole exchange (solicit, advertisements, request and reply) ends
/// within this time; the solicit phase alone is bounded at 60 s.
constexpr UINT64  kExchangeTimeout       = 900000000ULL;
// Timer values count units of 100 ns: ten million make one second, and kExchangeTimeout above
// comes to 90 seconds.
constexpr UINT64  kOneSecond             = 10000000ULL;

CONST CHAR8  mHttpClientClass[] = "HTTPClient";

// Reads a big-endian value byte by byte, so neither the alignment of a packet field nor the host's
// byte order matters: 0x00 0x3B gives 59.
UINT16
Read16 (
  CONST UINT8  *At
  )
{
  return (UINT16)((At[0] << 8) | At[1]);
}

VOID
Write16 (
  UINT8   *At,
  UINT16  Value
  )
{
  At[0] = (UINT8)(Value >> 8);
  At[1] = (UINT8)Value;
}

/// Writes one option header and returns where its data goes.
UINT8 *
PutOption (
  UINT8                    *At,
  UINT16                   Code,
  UINT16                   Length,
  EFI_DHCP6_PACKET_OPTION  **Slot
  )
{
  *Slot = (EFI_DHCP6_PACKET_OPTION *)At;
  Write16 (At, Code);
  Write16 (At + 2, Length);
  return At + kOptionHeader;
}

/// Whether the sub-options of an IA_NA option (after its IAID, T1 and T2)
/// grant an address: no status code, or one whose value's high byte is 0.
BOOLEAN
IaNaGrantsAddress (
  CONST EFI_DHCP6_PACKET_OPTION  *IaNa
  )
{
  UINT16                   Length;
  EFI_DHCP6_PACKET_OPTION  *Status;

  Length = HttpBootDhcp6OptionLength (IaNa);
  // A shorter option has no room for its fixed part, and the subtraction below would wrap.
  if (Length < kIaNaFixedPart) {
    return FALSE;
  }

  Status = HttpBootSeekDhcp6Option ((UINT8 *)IaNa->Data + kIaNaFixedPart, Length - kIaNaFixedPart, kOptionStatusCode);
  if (Status == nullptr) {
    return TRUE;
  }

  return (BOOLEAN)((HttpBootDhcp6OptionLength (Status) >= 1) && (Status->Data[0] == 0));
}

/// An HTTP vendor class: enterprise number, class data length, then a
/// class text that begins with "HTTPClient".
BOOLEAN
IsHttpVendorClass (
  CONST EFI_DHCP6_PACKET_OPTION  *Option
  )
{
  UINTN  ClassLength;

  // At least 16 bytes are needed: 4 for the enterprise number, 2 for the class length and 10 for
  // the text. This also keeps the compare below inside the option whatever ClassLength claims.
  if ((Option == nullptr) || (HttpBootDhcp6OptionLength (Option) <= 15)) {
    return FALSE;
  }

  ClassLength = Read16 (Option->Data + 4);
  return (BOOLEAN)((ClassLength >= 10) && (CompareMem (Option->Data + 6, mHttpClientClass, 10) == 0));
}

// The step HttpBootWaitFlag runs while it waits; polling the child moves received packets along,
// so that the awaited event can occur.
VOID
PollIp6 (
  VOID  *Context
  )
{
  EFI_IP6_PROTOCOL  *Ip6;

  Ip6 = (EFI_IP6_PROTOCOL *)Context;
  Ip6->Poll (Ip6);
}

/// Waits on a new timer until *Done, polling the IPv6 child.
EFI_STATUS
WaitPollingIp6 (
  HttpBootControllerContext  *Private,
  volatile BOOLEAN           *Done,
  UINT64                     Timeout
  )
{
  EFI_EVENT   Timer;
  EFI_STATUS  Status;

  // Each wait has its own timer, closed before returning, so no timer state is carried from one
  // wait to the next.
  Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = HttpBootWaitFlag (Timer, Done, Timeout, PollIp6, Private->Ip6);
  gBS->CloseEvent (Timer);
  return Status;
}

// GetModeData allocates these tables for the caller, who must free them after each read. The
// structure has to be zeroed before the read so that tables not returned are null and skipped
// here.
VOID
FreeIp6ModeTables (
  EFI_IP6_MODE_DATA  *Mode
  )
{
  VOID  *Tables[] = {
    Mode->AddressList, Mode->GroupTable, Mode->RouteTable, Mode->NeighborCache, Mode->PrefixTable, Mode->IcmpTypeList
  };

  for (UINTN Index = 0; Index < ARRAY_SIZE (Tables); Index++) {
    if (Tables[Index] != nullptr) {
      FreePool (Tables[Index]);
    }
  }
}

/// The manual addresses of the interface, size first: a failed read is
/// EFI_DEVICE_ERROR.
EFI_STATUS
ReadManualAddresses (
  EFI_IP6_CONFIG_PROTOCOL        *Ip6Config,
  EFI_IP6_CONFIG_MANUAL_ADDRESS  **List,
  UINTN                          *DataSize
  )
{
  EFI_STATUS  Status;

  *DataSize = 0;
  // A null buffer of size 0 asks for the size, so EFI_BUFFER_TOO_SMALL is the expected answer and
  // success is not: it would mean there is no address to read.
  Status    = Ip6Config->GetData (Ip6Config, Ip6ConfigDataTypeManualAddress, DataSize, nullptr);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (*DataSize == 0)) {
    return EFI_DEVICE_ERROR;
  }

  *List = (EFI_IP6_CONFIG_MANUAL_ADDRESS *)AllocatePool (*DataSize);
  if (*List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // If this read fails, the buffer stays in *List, and the caller frees it on that path too.
  Status = Ip6Config->GetData (Ip6Config, Ip6ConfigDataTypeManualAddress, DataSize, *List);
  return EFI_ERROR (Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

// Packs four options back to back into Buffer and points OptList at each, so Buffer must live as
// long as OptList is used. They take 12 + 7 + 6 + 10 = 35 bytes plus the class text; the caller's
// 72 bytes leave 37 for that text.
UINT32
HttpBootWriteDhcp6Options (
  HttpBootControllerContext  *Private,
  EFI_DHCP6_PACKET_OPTION    **OptList,
  UINT8                      *Buffer
  )
{
  UINT8  *Data;

  // The data is four requested codes of two bytes each; adding a code means raising this length
  // and the step to the next option.
  Data = PutOption (Buffer, kOptionOro, 8, &OptList[0]);
  Write16 (Data, kOptionBootFileUrl);
  Write16 (Data + 2, kOptionBootFileParam);
  Write16 (Data + 4, kOptionDnsServers);
  Write16 (Data + 6, kOptionVendorClass);

  Data    = PutOption (Data + 8, kOptionClientNii, 3, &OptList[1]);
  // With no Nii the values 1, 3 and 0 are sent in its place, as in the DHCPv4 options.
  Data[0] = Private->Nii != nullptr ? Private->Nii->Type : 1;
  Data[1] = Private->Nii != nullptr ? Private->Nii->MajorVer : 3;
  Data[2] = Private->Nii != nullptr ? Private->Nii->MinorVer : 0;

  Data = PutOption (Data + 3, kOptionClientArch, 2, &OptList[2]);
  Write16 (Data, 16);

  // The 6 bytes before the text are the enterprise number, written as two 16-bit halves, and the
  // text's own length.
  Data = PutOption (Data + 2, kOptionVendorClass, 6 + HTTP_BOOT_VENDOR_CLASS_LENGTH, &OptList[3]);
  Write16 (Data, (UINT16)(kEnterpriseNumber >> 16));
  Write16 (Data + 2, (UINT16)kEnterpriseNumber);
  Write16 (Data + 4, HTTP_BOOT_VENDOR_CLASS_LENGTH);
  HttpBootFillVendorClass (Private->Nii, (CHAR8 *)Data + 6);
  return 4;
}

// Returns the first option with this code, or null. It also serves for sub-options, when Buffer is
// the inside of an option. With 20 bytes and an option at offset 12, the header leaves 4 bytes, so
// a length of 5 ends the search, because the start of a following option could not be relied on.
EFI_DHCP6_PACKET_OPTION *
HttpBootSeekDhcp6Option (
  UINT8   *Buffer,
  UINT32  Length,
  UINT16  OptCode
  )
{
  UINTN  Offset;
  UINTN  OptionLength;

  // An option counts only when its header and all its data lie inside.
  for (Offset = 0; Offset + kOptionHeader <= Length; Offset += kOptionHeader + OptionLength) {
    OptionLength = Read16 (Buffer + Offset + 2);
    if (OptionLength > Length - Offset - kOptionHeader) {
      return nullptr;
    }

    if (Read16 (Buffer + Offset) == OptCode) {
      return (EFI_DHCP6_PACKET_OPTION *)(Buffer + Offset);
    }
  }

  return nullptr;
}

EFI_STATUS
HttpBootCopyDhcp6Packet (
  EFI_DHCP6_PACKET        *Dst,
  CONST EFI_DHCP6_PACKET  *Src
  )
{
  return HttpBootCopyPacketRecord (Dst, Src);
}

// Walks the slot's own copy of the packet, since the pointers kept in Options lead into it. An
// offer without the HTTP class goes to HttpBootPlainOfferKind; one with it must carry a boot file
// URL, as a DHCPv6 message has no header field to fall back on.
EFI_STATUS
HttpBootClassifyDhcp6Packet (
  HttpBootOfferSlot  *Slot
  )
{
  static CONST UINT16      Codes[HTTP_BOOT_DHCP6_IDX_MAX] = {
    kOptionIaNa, kOptionBootFileUrl, kOptionBootFileParam, kOptionVendorClass, kOptionDnsServers
  };
  EFI_DHCP6_PACKET         *Packet;
  EFI_DHCP6_PACKET_OPTION  **Options;
  UINT8                    *Area;
  UINT32                   AreaLength;
  UINTN                    Offset;
  UINTN                    OptionLength;
  BOOLEAN                  IsProxy;
  BOOLEAN                  HasDns;
  EFI_IPv6_ADDRESS         Literal;
  EFI_STATUS               Status;

  Packet  = &Slot->Packet.Dhcp6;
  Options = Slot->Options.Dhcp6;
  ZeroMem (Slot->Options.Dhcp6, sizeof (Slot->Options.Dhcp6));
  // Without this test the area length below would wrap for a packet shorter than its header.
  if (Packet->Length < sizeof (EFI_DHCP6_HEADER)) {
    return EFI_DEVICE_ERROR;
  }

  // The last option of each code counts; the walk stops at the first
  // option that does not fit.
  Area       = Packet->Dhcp6.Option;
  AreaLength = Packet->Length - sizeof (EFI_DHCP6_HEADER);
  for (Offset = 0; Offset + kOptionHeader <= AreaLength; Offset += kOptionHeader + OptionLength) {
    OptionLength = Read16 (Area + Offset + 2);
    if (OptionLength > AreaLength - Offset - kOptionHeader) {
      break;
    }

    // Codes lists the options in the order of the HTTP_BOOT_DHCP6_IDX_ indexes, so both must
    // change together. A repeated code overwrites the earlier pointer.
    for (UINTN Index = 0; Index < HTTP_BOOT_DHCP6_IDX_MAX; Index++) {
      if (Read16 (Area + Offset) == Codes[Index]) {
        Options[Index] = (EFI_DHCP6_PACKET_OPTION *)(Area + Offset);
      }
    }
  }

  // The null test has to come first, as IaNaGrantsAddress reads the option at once.
  IsProxy = (BOOLEAN)((Options[HTTP_BOOT_DHCP6_IDX_IA_NA] == nullptr) ||
                      !IaNaGrantsAddress (Options[HTTP_BOOT_DHCP6_IDX_IA_NA]));
  HasDns  = (BOOLEAN)(Options[HTTP_BOOT_DHCP6_IDX_DNS_SERVER] != nullptr);

  if (!IsHttpVendorClass (Options[HTTP_BOOT_DHCP6_IDX_VENDOR_CLASS])) {
    return HttpBootPlainOfferKind (Slot, IsProxy, HasDns);
  }

  if (Options[HTTP_BOOT_DHCP6_IDX_BOOT_FILE_URL] == nullptr) {
    return EFI_DEVICE_ERROR;
  }

  Status = HttpBootSetOfferUri (Slot, Options[HTTP_BOOT_DHCP6_IDX_BOOT_FILE_URL]->Data,
                                HttpBootDhcp6OptionLength (Options[HTTP_BOOT_DHCP6_IDX_BOOT_FILE_URL]));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The kind depends on whether the host in the URI is a literal IPv6 address, which needs no DNS
  // lookup.
  Slot->OfferType = HttpBootUriOfferKind (IsProxy, HasDns,
                                          (BOOLEAN)!EFI_ERROR (UrlHostIp6 (Slot->UriText, Slot->UriParser, &Literal)));
  return EFI_SUCCESS;
}

// HttpBootDhcp6Event has checked that a slot is free and that the packet fits. The copy comes
// before the classification, which stores pointers into the slot, and the status of both goes to
// HttpBootFileOffer.
EFI_STATUS
HttpBootKeepDhcp6Offer (
  HttpBootControllerContext  *Private,
  EFI_DHCP6_PACKET           *RcvdOffer
  )
{
  HttpBootOfferSlot  *Slot;
  EFI_STATUS         Status;

  Slot   = &Private->OfferBuffer[Private->OfferNum];
  Status = HttpBootCopyDhcp6Packet (&Slot->Packet.Dhcp6, RcvdOffer);
  if (!EFI_ERROR (Status)) {
    Status = HttpBootClassifyDhcp6Packet (Slot);
  }

  return HttpBootFileOffer (Private, Status);
}

// Called by the DHCPv6 driver during the exchange. EFI_NOT_READY after an advertisement keeps the
// collection going instead of accepting the first server; the choice is made at the select event,
// and EFI_ABORTED there ends the exchange.
EFI_STATUS
EFIAPI
HttpBootDhcp6Event (
  EFI_DHCP6_PROTOCOL  *This,
  VOID                *Context,
  EFI_DHCP6_STATE     CurrentState,
  EFI_DHCP6_EVENT     Dhcp6Event,
  EFI_DHCP6_PACKET    *Packet,
  EFI_DHCP6_PACKET    **NewPacket
  )
{
  HttpBootControllerContext  *Private;
  HttpBootOfferSlot          *Selected;
  EFI_DHCP6_PACKET           *Copy;

  Private = (HttpBootControllerContext *)Context;
  if (Dhcp6Event == Dhcp6RcvdAdvertise) {
    if ((Packet != nullptr) && (Packet->Length <= HTTP_BOOT_DHCP_MESSAGE_ROOM) &&
        (Private->OfferNum < HTTP_BOOT_OFFER_MAX_NUM)) {
      HttpBootKeepDhcp6Offer (Private, Packet);
    }

    return EFI_NOT_READY;
  }

  if (Dhcp6Event != Dhcp6SelectAdvertise) {
    return EFI_SUCCESS;
  }

  HttpBootChooseOffer (Private);
  if ((Private->SelectIndex == 0) || (NewPacket == nullptr)) {
    return EFI_ABORTED;
  }

  Selected = &Private->OfferBuffer[Private->SelectIndex - 1];
  // Unlike DHCPv4, the driver is given a pool copy and not the slot itself, so the slot and the
  // option pointers into it stay valid whatever becomes of the packet handed over.
  Copy     = (EFI_DHCP6_PACKET *)AllocateZeroPool (Selected->Packet.Dhcp6.Size);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Copy, &Selected->Packet.Dhcp6, Selected->Packet.Dhcp6.Size);
  *NewPacket = Copy;
  return EFI_SUCCESS;
}

// Configures the client, starts it, waits for the IA event and reads the address from the mode
// data. Errors after Start fall through to one cleanup at the end, so each step runs only if
// Status is still good.
EFI_STATUS
HttpBootDhcp6Exchange (
  HttpBootControllerContext  *Private
  )
{
  EFI_DHCP6_PROTOCOL        *Dhcp6;
  EFI_DHCP6_PACKET_OPTION   *OptList[4];
  UINT8                     HttpBootDhcp6OptionSet[64 + 8];
  EFI_DHCP6_CONFIG_DATA     Config;
  EFI_DHCP6_RETRANSMISSION  *Retransmission;
  EFI_DHCP6_MODE_DATA       Mode;
  EFI_EVENT                 IaInfoEvent;
  volatile BOOLEAN          IaReported;
  UINT32                    Seed;
  UINT32                    OptCount;
  EFI_STATUS                Status;

  Dhcp6    = Private->Dhcp6;
  OptCount = HttpBootWriteDhcp6Options (Private, OptList, HttpBootDhcp6OptionSet);

  // The exchange runs asynchronously so that its wait has a limit of its
  // own: the IA information event reports its end.
  IaReported = FALSE;
  Status     = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpBootFlagNotify, (VOID *)&IaReported, &IaInfoEvent);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Retransmission = (EFI_DHCP6_RETRANSMISSION *)AllocateZeroPool (sizeof (EFI_DHCP6_RETRANSMISSION));
  if (Retransmission == nullptr) {
    gBS->CloseEvent (IaInfoEvent);
    return EFI_OUT_OF_RESOURCES;
  }

  // The solicit is first repeated after 4 seconds, the interval grows to at most 32, and it ends
  // after 4 sends or 60 seconds, whichever comes first.
  Retransmission->Irt = 4;
  Retransmission->Mrc = 4;
  Retransmission->Mrt = 32;
  Retransmission->Mrd = 60;

  Seed = NetRandomSeed () * 1103515245u + 12345u;
  ZeroMem (&Config, sizeof (Config));
  Config.Dhcp6Callback         = HttpBootDhcp6Event;
  Config.CallbackContext       = Private;
  Config.OptionCount           = OptCount;
  Config.OptionList            = OptList;
  Config.IaDescriptor.Type     = EFI_DHCP6_IA_TYPE_NA;
  // The seed is scrambled in wrapping 32-bit arithmetic; an all-ones result is replaced by 0.
  Config.IaDescriptor.IaId     = Seed == MAX_UINT32 ? 0 : Seed;
  Config.IaInfoEvent           = IaInfoEvent;
  Config.ReconfigureAccept     = FALSE;
  Config.RapidCommit           = FALSE;
  Config.SolicitRetransmission = Retransmission;
  Status                       = Dhcp6->Configure (Dhcp6, &Config);
  FreePool (Retransmission);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (IaInfoEvent);
    return Status;
  }

  // Cleared before Start, as advertisements may arrive from then on and are stored at OfferNum.
  Private->OfferNum    = 0;
  Private->SelectIndex = 0;
  ZeroMem (Private->OfferCount, sizeof (Private->OfferCount));
  ZeroMem (Private->OfferIndex, sizeof (Private->OfferIndex));

  // The cleanup below looks at Mode even when Start or the wait failed, so its pointers must
  // already be null.
  ZeroMem (&Mode, sizeof (Mode));
  Status = Dhcp6->Start (Dhcp6);
  if (!EFI_ERROR (Status)) {
    Status = WaitPollingIp6 (Private, &IaReported, kExchangeTimeout);
  }

  if (!EFI_ERROR (Status)) {
    Status = Dhcp6->GetModeData (Dhcp6, &Mode, nullptr);
  }

  // The event reports only that the IA changed, not that it was bound. The address count is
  // checked as well because the first address is read next.
  if (!EFI_ERROR (Status) &&
      ((Mode.Ia == nullptr) || (Mode.Ia->State != Dhcp6Bound) || (Mode.Ia->IaAddressCount == 0))) {
    Status = EFI_NO_RESPONSE;
  }

  if (!EFI_ERROR (Status)) {
    CopyMem (&Private->StationIp.v6, &Mode.Ia->IaAddress[0].IpAddress, sizeof (EFI_IPv6_ADDRESS));
    AsciiConsolePrint ("\n  Station IPv6 address is ");
    HttpBootPrintIp6 (&Private->StationIp.v6);
    AsciiConsolePrint ("\n");
    // The lease stays; the callback and the options go.
    ZeroMem (&Config, sizeof (Config));
    Dhcp6->Configure (Dhcp6, &Config);
  } else {
    // After a time-out the exchange may still be running, so it is stopped before the event it
    // signals is closed.
    Dhcp6->Stop (Dhcp6);
    Dhcp6->Configure (Dhcp6, nullptr);
  }

  // GetModeData allocated the client ID and the IA for the caller; both are freed whether the
  // exchange succeeded or not.
  if (Mode.ClientId != nullptr) {
    FreePool (Mode.ClientId);
  }

  if (Mode.Ia != nullptr) {
    FreePool (Mode.Ia);
  }

  // Closed on each way out, because its notify function writes to IaReported, which ends with this
  // call.
  gBS->CloseEvent (IaInfoEvent);
  return Status;
}

// Turns a manual policy back to automatic. HttpBootApplyIp6Address leaves the interface manual, so
// an attempt that follows another finds it that way. With an automatic policy nothing is written.
EFI_STATUS
HttpBootApplyIp6Policy (
  HttpBootControllerContext  *Private
  )
{
  EFI_IP6_CONFIG_POLICY  Policy;
  UINTN                  DataSize;
  EFI_STATUS             Status;

  DataSize = sizeof (Policy);
  Status   = Private->Ip6Config->GetData (Private->Ip6Config, Ip6ConfigDataTypePolicy, &DataSize, &Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Policy == Ip6ConfigPolicyManual) {
    Policy = Ip6ConfigPolicyAutomatic;
    Status = Private->Ip6Config->SetData (Private->Ip6Config, Ip6ConfigDataTypePolicy, sizeof (Policy), &Policy);
  }

  return Status;
}

// Returns the gateway of the first route whose prefix covers ServerIp, which must be set before
// the call. The match may have an all-zero gateway and still be a success; HttpBootApplyIp6Gateway
// skips such an address. A RetryLimit of 10 means 11 reads with 10 one-second waits between them,
// then EFI_TIMEOUT.
EFI_STATUS
HttpBootIp6GatewayFromRoutes (
  HttpBootControllerContext  *Private,
  UINTN                      RetryLimit,
  EFI_IPv6_ADDRESS           *Gateway
  )
{
  EFI_IP6_MODE_DATA  Mode;
  volatile BOOLEAN   Never;
  EFI_STATUS         Status;

  ZeroMem (Gateway, sizeof (EFI_IPv6_ADDRESS));
  for (UINTN Attempt = 0;; Attempt++) {
    ZeroMem (&Mode, sizeof (Mode));
    Status = Private->Ip6->GetModeData (Private->Ip6, &Mode, nullptr, nullptr);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    for (UINT32 Index = 0; Index < Mode.RouteCount && Mode.RouteTable != nullptr; Index++) {
      EFI_IP6_ROUTE_TABLE  *Route = &Mode.RouteTable[Index];
      // The length is checked first because an IPv6 address has only 128 bits to compare.
      if ((Route->PrefixLength <= 128) &&
          NetIp6PrefixEqual (&Route->Destination, &Private->ServerIp.v6, Route->PrefixLength)) {
        CopyMem (Gateway, &Route->Gateway, sizeof (EFI_IPv6_ADDRESS));
        FreeIp6ModeTables (&Mode);
        return EFI_SUCCESS;
      }
    }

    // Freed before the next round, which zeroes Mode and would lose the tables.
    FreeIp6ModeTables (&Mode);
    if (Attempt >= RetryLimit) {
      return EFI_TIMEOUT;
    }

    // Nothing sets this flag, so the wait serves as a one-second pause that keeps polling, and
    // EFI_TIMEOUT is its normal end. Another status, such as a timer that could not be created, is
    // returned.
    Never  = FALSE;
    Status = WaitPollingIp6 (Private, &Never, kOneSecond);
    if (Status != EFI_TIMEOUT) {
      return Status;
    }
  }
}

// Makes the address from DHCPv6 the interface's manual address and waits until it is usable. The
// order is fixed: start the IPv6 child, read the routes, switch the policy, register for the
// notification, then set the address.
EFI_STATUS
HttpBootApplyIp6Address (
  HttpBootControllerContext  *Private
  )
{
  EFI_IP6_CONFIG_DATA            Ip6Config;
  EFI_IP6_CONFIG_POLICY          Policy;
  EFI_IP6_CONFIG_MANUAL_ADDRESS  Manual;
  EFI_IP6_CONFIG_MANUAL_ADDRESS  *List;
  EFI_IPv6_ADDRESS               Gateway;
  EFI_EVENT                      MappedEvent;
  volatile BOOLEAN               Mapped;
  UINTN                          DataSize;
  EFI_STATUS                     Status;

  ZeroMem (&Ip6Config, sizeof (Ip6Config));
  Ip6Config.DefaultProtocol  = HTTP_BOOT_IP_PROTO_ICMPV6;
  Ip6Config.AcceptIcmpErrors = TRUE;
  Ip6Config.HopLimit         = 64;
  Ip6Config.ReceiveTimeout   = 50000;
  Ip6Config.TransmitTimeout  = 50000;
  Status                     = Private->Ip6->Configure (Private->Ip6, &Ip6Config);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A missing route does not fail the set-up. The server may be on the same link, so NoGateway is
  // noted and HttpBootApplyIp6Gateway then writes nothing.
  if (!EFI_ERROR (HttpBootIp6GatewayFromRoutes (Private, 10, &Gateway))) {
    CopyMem (&Private->GatewayIp.v6, &Gateway, sizeof (EFI_IPv6_ADDRESS));
  } else {
    Private->NoGateway = TRUE;
  }

  // The IPv6 configuration protocol refuses a manual address while the policy is automatic, so the
  // switch has to come before SetData for the address.
  Policy = Ip6ConfigPolicyManual;
  Status = Private->Ip6Config->SetData (Private->Ip6Config, Ip6ConfigDataTypePolicy, sizeof (Policy), &Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Mapped = FALSE;
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpBootFlagNotify, (VOID *)&Mapped, &MappedEvent);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  List   = nullptr;
  // Registered before the address is set, so that a detection that ends quickly is not missed.
  Status = Private->Ip6Config->RegisterDataNotify (Private->Ip6Config, Ip6ConfigDataTypeManualAddress, MappedEvent);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (MappedEvent);
    return Status;
  }

  ZeroMem (&Manual, sizeof (Manual));
  CopyMem (&Manual.Address, &Private->StationIp.v6, sizeof (EFI_IPv6_ADDRESS));
  Status = Private->Ip6Config->SetData (Private->Ip6Config, Ip6ConfigDataTypeManualAddress, sizeof (Manual), &Manual);
  // EFI_NOT_READY means the address was accepted but is not yet usable. An immediate success skips
  // the wait, and any other error goes straight to the cleanup.
  if (Status == EFI_NOT_READY) {
    // Duplicate address detection runs; its end signals the event.
    Status = WaitPollingIp6 (Private, &Mapped, HTTP_BOOT_DAD_TIMEOUT);
    if (!EFI_ERROR (Status)) {
      Status = ReadManualAddresses (Private->Ip6Config, &List, &DataSize);
    }

    if (!EFI_ERROR (Status)) {
      // Detection that found the address in use drops it from the list.
      Status = EFI_ABORTED;
      // DataSize is in bytes, so dividing it by the record size gives the number of addresses. The
      // station address may stand anywhere among them.
      for (UINTN Index = 0; Index < DataSize / sizeof (EFI_IP6_CONFIG_MANUAL_ADDRESS); Index++) {
        if (CompareMem (&List[Index].Address, &Private->StationIp.v6, sizeof (EFI_IPv6_ADDRESS)) == 0) {
          Status = EFI_SUCCESS;
        }
      }
    }
  }

  // Runs after success, failure and time-out alike: a notification left registered would refer to
  // a closed event and to Mapped on a stack frame that is gone.
  Private->Ip6Config->UnregisterDataNotify (Private->Ip6Config, Ip6ConfigDataTypeManualAddress, MappedEvent);
  gBS->CloseEvent (MappedEvent);
  if (List != nullptr) {
    FreePool (List);
  }

  return Status;
}

// Having no gateway is a success, since a server on the same link is reached without one.
// Otherwise it must follow HttpBootApplyIp6Address, which finds the gateway and sets the manual
// policy that this write needs.
EFI_STATUS
HttpBootApplyIp6Gateway (
  HttpBootControllerContext  *Private
  )
{
  if (Private->NoGateway || NetIp6IsAllZero (&Private->GatewayIp.v6)) {
    return EFI_SUCCESS;
  }

  return Private->Ip6Config->SetData (Private->Ip6Config, Ip6ConfigDataTypeGateway, sizeof (EFI_IPv6_ADDRESS),
                                      &Private->GatewayIp.v6);
}

// DataLength is in bytes: two servers of 16 bytes each give 32. Like the gateway, the list can be
// written only under the manual policy.
EFI_STATUS
HttpBootApplyIp6Dns (
  HttpBootControllerContext  *Private,
  UINTN                      DataLength,
  VOID                       *DnsServerData
  )
{
  return Private->Ip6Config->SetData (Private->Ip6Config, Ip6ConfigDataTypeDnsServer, DataLength, DnsServerData);
}

// Looks for the NIC through the HTTP child first, then through the DHCPv6 child; null when neither
// leads to one.
EFI_HANDLE
HttpBootNicOfIp6Child (
  EFI_HANDLE  ControllerHandle
  )
{
  EFI_HANDLE  NicHandle;

  NicHandle = NetFindNicHandle (ControllerHandle, &gEfiHttpProtocolGuid);
  return NicHandle != nullptr ? NicHandle : NetFindNicHandle (ControllerHandle, &gEfiDhcp6ProtocolGuid);
}
