/** @file
  The DHCPv4 run of a port that takes its address from DHCP: one DHCPv4
  child for the run, the options asked for, the offer filter that accepts
  only offers whose root path names a usable target (when the target comes
  from DHCP too) and keeps the target of the offer that is selected, and
  the lease's address, mask, router, DNS servers and server identifier
  copied into the session's configuration.
**/
#include "IScsiTcpIo.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constexpr UINT8  mIpv4Length = 4;
/// Option 55 with at most four requested codes.
constexpr UINTN  mParameterListSize = 6;

/// The options of a packet in a pool list (*Options NULL when there are none).
EFI_STATUS
ParseOptions (EFI_DHCP4_PROTOCOL *Dhcp4, EFI_DHCP4_PACKET *Packet, UINT32 *Count, EFI_DHCP4_PACKET_OPTION ***Options)
{
  *Count   = 0;
  *Options = nullptr;
  EFI_STATUS  Status = Dhcp4->Parse (Dhcp4, Packet, Count, nullptr);
  if (Status == EFI_SUCCESS) {
    // Room for nothing was enough: the packet has no options.
    *Count = 0;
    return EFI_SUCCESS;
  }

  if ((Status != EFI_BUFFER_TOO_SMALL) || (*Count == 0)) {
    return EFI_DEVICE_ERROR;
  }

  *Options = (EFI_DHCP4_PACKET_OPTION **) AllocateZeroPool (*Count * sizeof (EFI_DHCP4_PACKET_OPTION *));
  if (*Options == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Dhcp4->Parse (Dhcp4, Packet, Count, *Options);
  if (EFI_ERROR (Status)) {
    FreePool (*Options);
    *Options = nullptr;
    return EFI_DEVICE_ERROR;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
ReadLeaseOptions (EFI_DHCP4_PACKET_OPTION **Options, UINT32 Count, IScsiSessionConfigData *ConfigData)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    CONST EFI_DHCP4_PACKET_OPTION  *Option = Options[Index];
    if (Option->OpCode == DHCP4_TAG_DNS_SERVER) {
      if ((Option->Length == 0) || (Option->Length % mIpv4Length != 0)) {
        return EFI_INVALID_PARAMETER;
      }

      CopyMem (&ConfigData->PrimaryDns, Option->Data, mIpv4Length);
      if (Option->Length >= 2 * mIpv4Length) {
        CopyMem (&ConfigData->SecondaryDns, Option->Data + mIpv4Length, mIpv4Length);
      }
    } else if (Option->OpCode == DHCP4_TAG_SERVER_ID) {
      if (Option->Length != mIpv4Length) {
        return EFI_INVALID_PARAMETER;
      }

      CopyMem (&ConfigData->DhcpServer, Option->Data, mIpv4Length);
    }
  }

  return EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiDhcpOfferFilter (
  EFI_DHCP4_PROTOCOL  *This,
  VOID                *Context,
  EFI_DHCP4_STATE     CurrentState,
  EFI_DHCP4_EVENT     Dhcp4Event,
  EFI_DHCP4_PACKET    *Packet,
  EFI_DHCP4_PACKET    **NewPacket
  )
{
  if ((Dhcp4Event != Dhcp4RcvdOffer) && (Dhcp4Event != Dhcp4SelectOffer)) {
    return EFI_SUCCESS;
  }

  UINT32                   Count   = 0;
  EFI_DHCP4_PACKET_OPTION  **Options = nullptr;
  if (EFI_ERROR (ParseOptions (This, Packet, &Count, &Options))) {
    return EFI_NOT_READY;
  }

  // Every offer is tried on a copy; only the offer the DHCP driver selects
  // (and then binds) is kept for the configuration.
  IScsiDhcpTarget         *Target = (IScsiDhcpTarget *) Context;
  IScsiSessionConfigData  Trial   = *Target->ConfigData;
  EFI_STATUS              Status  = EFI_NOT_READY;
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Options[Index]->OpCode == DHCP4_TAG_ROOTPATH) {
      Status = IScsiParseRootPath ((CONST CHAR8 *) Options[Index]->Data, Options[Index]->Length, &Trial);
      break;
    }
  }

  if (Options != nullptr) {
    FreePool (Options);
  }

  // A DHCP driver takes any other error for the end of the exchange: an
  // offer whose root path names no usable target is only passed over.
  if (EFI_ERROR (Status)) {
    return EFI_NOT_READY;
  }

  if (Dhcp4Event == Dhcp4SelectOffer) {
    Target->Selected    = Trial.NvData;
    Target->HasSelected = TRUE;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiDhcpReadAck (
  EFI_DHCP4_PROTOCOL      *Dhcp4,
  IScsiSessionConfigData  *ConfigData
  )
{
  EFI_DHCP4_MODE_DATA  Mode;
  ZeroMem (&Mode, sizeof (Mode));
  EFI_STATUS  Status = Dhcp4->GetModeData (Dhcp4, &Mode);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Mode.State != Dhcp4Bound) {
    return EFI_NO_MAPPING;
  }

  IScsiPortVariable  *NvData = &ConfigData->NvData;
  CopyMem (NvData->LocalIp, &Mode.ClientAddress, mIpv4Length);
  CopyMem (NvData->SubnetMask, &Mode.SubnetMask, mIpv4Length);
  CopyMem (NvData->Gateway, &Mode.RouterAddress, mIpv4Length);
  if (Mode.ReplyPacket == nullptr) {
    return EFI_DEVICE_ERROR;
  }

  UINT32                   Count   = 0;
  EFI_DHCP4_PACKET_OPTION  **Options = nullptr;
  Status = ParseOptions (Dhcp4, Mode.ReplyPacket, &Count, &Options);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = ReadLeaseOptions (Options, Count, ConfigData);
  if (Options != nullptr) {
    FreePool (Options);
  }

  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiRunDhcp (
  EFI_HANDLE              Image,
  EFI_HANDLE              Controller,
  IScsiSessionConfigData  *ConfigData
  )
{
  BOOLEAN  MediaPresent = TRUE;
  NetProbeMedia (Controller, &MediaPresent);
  if (!MediaPresent) {
    return EFI_NO_MEDIA;
  }

  BOOLEAN          TargetFromDhcp = (BOOLEAN) (ConfigData->NvData.TargetInfoFromDhcp != 0);
  IScsiDhcpTarget  Target         = { ConfigData, {}, FALSE };
  EFI_HANDLE       Child          = nullptr;
  EFI_STATUS       Status         = NetServiceChildCreate (Controller, Image, &gEfiDhcp4ServiceBindingProtocolGuid,
                                                           &Child);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_DHCP4_PROTOCOL       *Dhcp4       = nullptr;
  EFI_DHCP4_PACKET_OPTION  *RequestList = nullptr;
  Status = gBS->OpenProtocol (Child, &gEfiDhcp4ProtocolGuid, (VOID **) &Dhcp4, Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    Dhcp4 = nullptr;
  } else {
    RequestList = (EFI_DHCP4_PACKET_OPTION *) AllocatePool (mParameterListSize);
    Status      = (RequestList == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  if (!EFI_ERROR (Status)) {
    RequestList->OpCode  = DHCP4_TAG_PARA_LIST;
    RequestList->Data[0] = DHCP4_TAG_NETMASK;
    RequestList->Data[1] = DHCP4_TAG_ROUTER;
    RequestList->Data[2] = DHCP4_TAG_DNS_SERVER;
    RequestList->Data[3] = DHCP4_TAG_ROOTPATH;
    RequestList->Length  = TargetFromDhcp ? 4 : 3;

    EFI_DHCP4_CONFIG_DATA  Config;
    ZeroMem (&Config, sizeof (Config));
    Config.OptionCount = 1;
    Config.OptionList  = &RequestList;
    if (TargetFromDhcp) {
      Config.Dhcp4Callback   = IScsiDhcpOfferFilter;
      Config.CallbackContext = &Target;
    }

    Status = Dhcp4->Configure (Dhcp4, &Config);
  }

  if (!EFI_ERROR (Status)) {
    Status = Dhcp4->Start (Dhcp4, nullptr);
  }

  if (!EFI_ERROR (Status)) {
    Status = IScsiDhcpReadAck (Dhcp4, ConfigData);
  }

  if (!EFI_ERROR (Status) && TargetFromDhcp) {
    // A lease bound without an offer that named a usable target.
    if (!Target.HasSelected) {
      Status = EFI_NOT_FOUND;
    } else {
      IScsiPortVariable  *NvData = &ConfigData->NvData;
      CopyMem (NvData->TargetName, Target.Selected.TargetName, sizeof (NvData->TargetName));
      CopyMem (NvData->TargetIp, Target.Selected.TargetIp, sizeof (NvData->TargetIp));
      NvData->TargetPort = Target.Selected.TargetPort;
      CopyMem (NvData->BootLun, Target.Selected.BootLun, sizeof (NvData->BootLun));
    }
  }

  if (RequestList != nullptr) {
    FreePool (RequestList);
  }

  if (Dhcp4 != nullptr) {
    Dhcp4->Stop (Dhcp4);
    Dhcp4->Configure (Dhcp4, nullptr);
    gBS->CloseProtocol (Child, &gEfiDhcp4ProtocolGuid, Image, Controller);
  }

  NetServiceChildDestroy (Controller, Image, &gEfiDhcp4ServiceBindingProtocolGuid, Child);
  return Status;
}
