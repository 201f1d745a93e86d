/** @file
  The DHCP policy of the configuration instance: a DHCPv4 child of the
  controller asks for an address, a subnet mask, a router and DNS servers
  (parameter request list 1, 3, 6); its lease becomes the default
  interface's address, a default route and the DnsServer item.

  The client stays configured while the lease is held, so that the DHCPv4
  driver renews it; when the driver reports the lease lost, the address
  is dropped and a new run begins, rather than an expired address being
  kept for ever.

  Everything here runs at TPL_CALLBACK: the members that start DHCP raise
  to it, the completion event and the binding notify are notified there.
**/
#include "Inetcore.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" {

/// The one option the client is configured with.
#pragma pack(1)
typedef struct {
  UINT8    OpCode;
  UINT8    Length;
  UINT8    Data[3];
} Ip4DhcpParameterList;
#pragma pack()
static_assert (sizeof (Ip4DhcpParameterList) == 5, "an option of three bytes");

VOID
Ip4Config2EndDhcp (
  Ip4Config2Instance  *Instance
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  if (Instance->Dhcp4 != nullptr) {
    Instance->Dhcp4->Stop (Instance->Dhcp4);
    gBS->CloseProtocol (Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, Service->Image, Service->Controller);
    Instance->Dhcp4 = nullptr;
  }

  if (Instance->Dhcp4Handle != nullptr) {
    NetServiceChildDestroy (Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid,
                            Instance->Dhcp4Handle);
    Instance->Dhcp4Handle = nullptr;
  }

  if (Instance->Dhcp4Event != nullptr) {
    gBS->CloseEvent (Instance->Dhcp4Event);
    Instance->Dhcp4Event = nullptr;
  }
}

VOID
Ip4Config2DropDhcp (
  Ip4Config2Instance  *Instance
  )
{
  if (Instance->Dhcp4 != nullptr) {
    Instance->Dhcp4->Stop (Instance->Dhcp4);
    Instance->Dhcp4->Configure (Instance->Dhcp4, nullptr);
  }

  Ip4Config2EndDhcp (Instance);
}

EFI_STATUS
Ip4Config2ApplyLease (
  Ip4Config2Instance  *Instance,
  UINT32              Address,
  UINT32              Mask,
  UINT32              Router
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  EFI_STATUS  Status   = Ip4Config2ApplyAddress (Service, Address, Mask);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Router != IP4_ALLZERO_ADDRESS) && (Service->DefaultRouteTable != nullptr)) {
    Status = Ip4RouteAdd (Service->DefaultRouteTable, IP4_ALLZERO_ADDRESS, IP4_ALLZERO_ADDRESS, Router);
    if (EFI_ERROR (Status) && (Status != EFI_ACCESS_DENIED)) {
      return Status;
    }

    Ip4FlushServiceRouteCaches (Service);
  }

  return EFI_SUCCESS;
}

/// Keeps the first DNS server option of the reply whose length is a whole
/// number of addresses.
static VOID
Ip4DhcpStoreDnsOption (
  Ip4Config2Instance  *Instance,
  EFI_DHCP4_PACKET    *Reply
  )
{
  EFI_DHCP4_PROTOCOL  *Dhcp4 = Instance->Dhcp4;
  UINT32              Count  = 0;
  if ((Reply == nullptr) || (Dhcp4->Parse (Dhcp4, Reply, &Count, nullptr) != EFI_BUFFER_TOO_SMALL) || (Count == 0)) {
    return;
  }

  EFI_DHCP4_PACKET_OPTION  **Options = static_cast<EFI_DHCP4_PACKET_OPTION **>(
    AllocateZeroPool (Count * sizeof (EFI_DHCP4_PACKET_OPTION *)));
  if (Options == nullptr) {
    return;
  }

  if (!EFI_ERROR (Dhcp4->Parse (Dhcp4, Reply, &Count, Options))) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      EFI_DHCP4_PACKET_OPTION  *Option = Options[Index];
      if ((Option != nullptr) && (Option->OpCode == DHCP4_TAG_DNS_SERVER) && (Option->Length != 0) &&
          (Option->Length % sizeof (EFI_IPv4_ADDRESS) == 0))
      {
        Ip4Config2StoreDnsServers (Instance, Option->Length, Option->Data);
        break;
      }
    }
  }

  FreePool (Options);
}

/// The lease is gone: the address and what came with it go too, and DHCP
/// starts again.
static VOID
Ip4DhcpLeaseLost (
  Ip4Config2Instance  *Instance
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  DEBUG ((DEBUG_WARN, "Ip4: the DHCP lease of %s is lost; asking for a new one\n", Service->MacString));
  Ip4Config2EndDhcp (Instance);
  Instance->DhcpSuccess = FALSE;
  Ip4Config2DataItem  *Dns = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  Ip4Config2ClearItem (Dns);
  Ip4Config2SignalItem (Dns);
  Ip4Config2PolicyChanged (Service, Ip4Config2PolicyDhcp);
}

VOID
EFIAPI
Ip4DhcpDone (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  Ip4Config2Instance   *Instance = static_cast<Ip4Config2Instance *>(Context);
  EFI_DHCP4_MODE_DATA  ModeData;
  if (Instance->Dhcp4 == nullptr) {
    return;
  }

  ZeroMem (&ModeData, sizeof (ModeData));
  EFI_STATUS  Status = Instance->Dhcp4->GetModeData (Instance->Dhcp4, &ModeData);
  BOOLEAN     Bound  = !EFI_ERROR (Status) && (ModeData.State == Dhcp4Bound);

  if (Bound && !Instance->DhcpSuccess) {
    Status = Ip4Config2ApplyLease (Instance, Ip4AddressToHost (ModeData.ClientAddress),
                                   Ip4AddressToHost (ModeData.SubnetMask), Ip4AddressToHost (ModeData.RouterAddress));
    if (!EFI_ERROR (Status)) {
      Ip4DhcpStoreDnsOption (Instance, ModeData.ReplyPacket);
      Instance->DhcpSuccess = TRUE;
      DEBUG ((DEBUG_INFO, "Ip4: %s holds %d.%d.%d.%d for %u seconds\n", IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (
                Instance)->MacString, ModeData.ClientAddress.Addr[0], ModeData.ClientAddress.Addr[1],
              ModeData.ClientAddress.Addr[2], ModeData.ClientAddress.Addr[3], ModeData.LeaseTime));
      // The client stays, so that the lease is renewed.
      DpcLibDispatch ();
      return;
    }
  } else if (Bound) {
    // A renewal that the client reports again changes nothing.
    return;
  } else if (Instance->DhcpSuccess && (Instance->Policy == Ip4Config2PolicyDhcp)) {
    Ip4DhcpLeaseLost (Instance);
    DpcLibDispatch ();
    return;
  }

  DEBUG ((DEBUG_WARN, "Ip4: DHCP on %s ended without a lease: %r\n", IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (
            Instance)->MacString, Status));
  Ip4Config2EndDhcp (Instance);
  DpcLibDispatch ();
}

/// The client's report of its exchange: a lost lease completes the run
/// again, and the completion sees the client no longer bound.
static EFI_STATUS
EFIAPI
Ip4DhcpClientEvent (
  EFI_DHCP4_PROTOCOL  *This,
  VOID                *Context,
  EFI_DHCP4_STATE     CurrentState,
  EFI_DHCP4_EVENT     Dhcp4Event,
  EFI_DHCP4_PACKET    *Packet,
  EFI_DHCP4_PACKET    **NewPacket
  )
{
  Ip4Config2Instance  *Instance = static_cast<Ip4Config2Instance *>(Context);
  if ((Dhcp4Event == Dhcp4AddressLost) && (Instance->Dhcp4Event != nullptr)) {
    gBS->SignalEvent (Instance->Dhcp4Event);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
Ip4DhcpAutoStart (
  Ip4Config2Instance  *Instance
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  if ((Service->State == Ip4ServiceStarted) || (Service->State == Ip4ServiceConfigured) ||
      (Instance->Dhcp4Handle != nullptr))
  {
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = NetServiceChildCreate (Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid,
                                              &Instance->Dhcp4Handle);
  if (EFI_ERROR (Status)) {
    Instance->Dhcp4Handle = nullptr;
    if ((Status == EFI_UNSUPPORTED) && (Instance->Dhcp4SbNotifyEvent == nullptr)) {
      // No DHCPv4 driver on this controller yet: start when it comes.
      if (!EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4DhcpBindingArrived, Instance,
                                        &Instance->Dhcp4SbNotifyEvent)))
      {
        gBS->RegisterProtocolNotify (&gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4SbNotifyEvent,
                                     &Instance->Registration);
      } else {
        Instance->Dhcp4SbNotifyEvent = nullptr;
      }
    }

    return Status;
  }

  if (Instance->Dhcp4SbNotifyEvent != nullptr) {
    gBS->CloseEvent (Instance->Dhcp4SbNotifyEvent);
    Instance->Dhcp4SbNotifyEvent = nullptr;
  }

  // From here on a failure ends the run, so that a later attempt is not
  // taken for one still going.
  Status = gBS->OpenProtocol (Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID **>(&Instance->Dhcp4),
                              Service->Image, Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    Instance->Dhcp4 = nullptr;
    Ip4Config2EndDhcp (Instance);
    return Status;
  }

  EFI_DHCP4_MODE_DATA  ModeData;
  ZeroMem (&ModeData, sizeof (ModeData));
  Status = Instance->Dhcp4->GetModeData (Instance->Dhcp4, &ModeData);
  if (EFI_ERROR (Status)) {
    Ip4Config2EndDhcp (Instance);
    return Status;
  }

  if (ModeData.State == Dhcp4Bound) {
    Ip4DhcpDone (nullptr, Instance);
    return EFI_SUCCESS;
  }

  Ip4DhcpParameterList     ParaList = {
    DHCP4_TAG_PARA_LIST, 3, { DHCP4_TAG_NETMASK, DHCP4_TAG_ROUTER, DHCP4_TAG_DNS_SERVER }
  };
  EFI_DHCP4_PACKET_OPTION  *OptionList[1] = { reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(&ParaList) };
  EFI_DHCP4_CONFIG_DATA    ConfigData     = ModeData.ConfigData;
  ConfigData.OptionCount     = 1;
  ConfigData.OptionList      = OptionList;
  ConfigData.Dhcp4Callback   = Ip4DhcpClientEvent;
  ConfigData.CallbackContext = Instance;
  Status                     = Instance->Dhcp4->Configure (Instance->Dhcp4, &ConfigData);
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4DhcpDone, Instance, &Instance->Dhcp4Event);
    if (EFI_ERROR (Status)) {
      Instance->Dhcp4Event = nullptr;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = Instance->Dhcp4->Start (Instance->Dhcp4, Instance->Dhcp4Event);
  }

  if (EFI_ERROR (Status)) {
    Ip4Config2DropDhcp (Instance);
    return Status;
  }

  Service->State = Ip4ServiceStarted;
  DpcLibDispatch ();
  return EFI_SUCCESS;
}

VOID
EFIAPI
Ip4DhcpBindingArrived (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  Ip4Config2Instance  *Instance = static_cast<Ip4Config2Instance *>(Context);
  if ((Instance->Dhcp4Handle == nullptr) && (Instance->Policy == Ip4Config2PolicyDhcp)) {
    Ip4DhcpAutoStart (Instance);
  }
}

static VOID
EFIAPI
Ip4ReconfigDpc (
  VOID  *Context
  )
{
  Ip4Service  *Service = static_cast<Ip4Service *>(Context);
  if ((Service->State == Ip4ServiceStarted) || (Service->State == Ip4ServiceConfigured)) {
    Service->State = Ip4ServiceUnstarted;
  }

  // The client of the last run may still hold its lease: the media came
  // back, possibly on another network, so the run starts afresh.
  Ip4Config2Instance  *Instance = &Service->Ip4Config2Instance;
  Ip4Config2DropDhcp (Instance);
  Instance->DhcpSuccess = FALSE;
  Service->Reconfig     = TRUE;
  Ip4DhcpAutoStart (Instance);
}

VOID
EFIAPI
Ip4ReconfigNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  DpcLibQueue (TPL_CALLBACK, Ip4ReconfigDpc, Context);
}

}
