/** @file
  The driver's entry, its binding (Supported, Start, Stop), the service
  record of each network controller with its creation and release, and the
  children of the IPv4 service binding.

  Children are linked and unlinked at TPL_CALLBACK; the service's timer
  runs there too.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Rng.h>

extern "C" {

/// The bytes a VLAN tag adds to each frame.
#define IP4_VLAN_TAG_LEN  4

// The last two fields, the image handle and the driver binding handle, are not known at build
// time. They have to be filled in before the first Supported call, because the binding routines
// below pass This->DriverBindingHandle as the agent of every open.
EFI_DRIVER_BINDING_PROTOCOL  gIp4DriverBinding = {
  Ip4BindingSupported,
  Ip4BindingStart,
  Ip4BindingStop,
  0x0A,
  nullptr,
  nullptr
};

/// The IPsec 2 notify while the protocol has not appeared yet.
static EFI_EVENT  mIpSec2Ready = nullptr;

// Runs once at most: it closes the event that called it. Clearing mIpSec2Ready in the same step
// tells the entry point and the unload that no event is left to close; a stale value would have
// them close it a second time.
VOID
EFIAPI
Ip4IpSecNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  mIpSec2Ready = nullptr;
  IpSecPresent = TRUE;
}

// Watches for IPsec first, then installs the driver model protocols. Only the second part decides
// the result: when the event cannot be created the driver still loads, without the watch.
EFI_STATUS
EFIAPI
InetcoreEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // Neither value is read afterwards: the registration key is an output the service demands, and
  // IpSec only serves to probe whether the protocol exists.
  VOID  *Registration;
  VOID  *IpSec;

  // Not signalled at once: the notify closes itself on the first signal,
  // which must mean the protocol is there.
  if (!EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4IpSecNotify, nullptr, &mIpSec2Ready))) {
    // Registration comes before the lookup, so a protocol installed between the two is not missed.
    // It reports later installs only, which is why a protocol that is already there gets its
    // signal by hand.
    gBS->RegisterProtocolNotify (&gEfiIpSec2ProtocolGuid, mIpSec2Ready, &Registration);
    if (!EFI_ERROR (gBS->LocateProtocol (&gEfiIpSec2ProtocolGuid, nullptr, &IpSec))) {
      gBS->SignalEvent (mIpSec2Ready);
    }
  }

  EFI_STATUS  Status = InstallDriverModelProtocols (ImageHandle, SystemTable, &gIp4DriverBinding, ImageHandle,
                                                    &gIp4ComponentName, &gIp4ComponentName2);
  // An entry point that fails has its image unloaded, so an event still registered would later
  // call into freed code. The test for nullptr covers a notify that has already run and closed the
  // event itself.
  if (EFI_ERROR (Status) && (mIpSec2Ready != nullptr)) {
    gBS->CloseEvent (mIpSec2Ready);
    mIpSec2Ready = nullptr;
  }

  return Status;
}

/// The image's unload: every controller is stopped and the driver's
/// protocols go; a notify that never fired is closed, since its function
/// leaves with the image.
EFI_STATUS
EFIAPI
InetcoreUnload (
  EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status = NetUnloadImageBindings (ImageHandle);
  // When a controller refuses to stop, the image stays loaded, and the IPsec watch stays with it.
  if (!EFI_ERROR (Status) && (mIpSec2Ready != nullptr)) {
    gBS->CloseEvent (mIpSec2Ready);
    mIpSec2Ready = nullptr;
  }

  return Status;
}

// A controller qualifies when it carries both the managed-network and the ARP service binding; the
// first one missing gives the returned status. TEST_PROTOCOL opens leave no record on the handle,
// so there is nothing to close. RemainingDevicePath plays no part.
EFI_STATUS
EFIAPI
Ip4BindingSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_STATUS  Status = gBS->OpenProtocol (Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                          This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return gBS->OpenProtocol (Controller, &gEfiArpServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                            Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Takes down what Ip4ServiceNew built, and also serves as its error path: resources that may not
// exist yet are tested first and set to nullptr once gone, so a half-built record is accepted. The
// record itself is not freed; that is left to the caller, after the protocols that point into it
// have been dealt with.
EFI_STATUS
Ip4ServiceRelease (
  Ip4Service  *Service
  )
{
  Service->State = Ip4ServiceDestroying;

  // The timer goes first, so that no tick can run over the interface, routes and fragments being
  // released below.
  if (Service->Timer != nullptr) {
    gBS->SetTimer (Service->Timer, TimerCancel, 0);
    gBS->CloseEvent (Service->Timer);
    Service->Timer = nullptr;
  }

  if (Service->DefaultInterface != nullptr) {
    Ip4Interface  *Interface = Service->DefaultInterface;
    // Cleared before the release, so code running meanwhile finds no default interface. If the
    // release fails the pointer is put back, and the early return leaves the route table and the
    // managed-network child in place for the interface that still exists.
    Service->DefaultInterface = nullptr;
    EFI_STATUS  Status = Ip4InterfaceRelease (Interface, nullptr);
    if (EFI_ERROR (Status)) {
      Service->DefaultInterface = Interface;
      return Status;
    }
  }

  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteTableRelease (Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }

  Ip4AssembleTableFlush (&Service->Assemble);
  Ip4IgmpRelease (Service);

  // The interface was built on this child's protocol, so the child goes after it. The BY_DRIVER
  // open is closed before the child is destroyed; otherwise uninstalling its protocol would make
  // the firmware disconnect this driver from it. Mnp is nullptr when the child was created but the
  // open failed.
  if (Service->MnpChildHandle != nullptr) {
    if (Service->Mnp != nullptr) {
      gBS->CloseProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, Service->Image,
                          Service->Controller);
      Service->Mnp = nullptr;
    }

    NetServiceChildDestroy (Service->Controller, Service->Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                            Service->MnpChildHandle);
    Service->MnpChildHandle = nullptr;
  }

  if (Service->ReconfigEvent != nullptr) {
    gBS->CloseEvent (Service->ReconfigEvent);
    Service->ReconfigEvent = nullptr;
  }

  Service->Reconfig = FALSE;
  if (Service->MacString != nullptr) {
    FreePool (Service->MacString);
    Service->MacString = nullptr;
  }

  Ip4Config2Teardown (&Service->Ip4Config2Instance);
  return EFI_SUCCESS;
}

// Builds the record up to a configured managed-network child, a default interface and a set-up
// configuration instance, but installs no protocol, starts no receive and leaves the timer
// unarmed: Ip4BindingStart does those. *Service is written on success only, and the caller then
// owns the record.
EFI_STATUS
Ip4ServiceNew (
  EFI_HANDLE  Controller,
  EFI_HANDLE  Image,
  Ip4Service  **Service
  )
{
  Ip4Service  *IpSb = static_cast<Ip4Service *>(AllocateZeroPool (sizeof (Ip4Service)));
  if (IpSb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  IpSb->Signature                   = IP4_SERVICE_SIGNATURE;
  IpSb->ServiceBinding.CreateChild  = Ip4ChildCreate;
  IpSb->ServiceBinding.DestroyChild = Ip4ChildDestroy;
  IpSb->State                       = Ip4ServiceUnstarted;
  // The lists, the assemble table and the IGMP state are initialised before the first step that
  // can fail, because Ip4ServiceRelease works on them without testing whether they were set up.
  InitListHead (&IpSb->Children);
  InitListHead (&IpSb->Interfaces);
  Ip4AssembleTableInit (&IpSb->Assemble);
  Ip4IgmpInit (IpSb);
  InitListHead (&IpSb->Ip4Config2Instance.Link);
  IpSb->Image                                    = Image;
  IpSb->Controller                               = Controller;
  IpSb->MnpConfigData.ReceivedQueueTimeoutValue  = 0;
  IpSb->MnpConfigData.TransmitQueueTimeoutValue  = 0;
  IpSb->MnpConfigData.ProtocolTypeFilter         = IP4_ETHER_PROTO;
  IpSb->MnpConfigData.EnableUnicastReceive       = TRUE;
  IpSb->MnpConfigData.EnableMulticastReceive     = TRUE;
  IpSb->MnpConfigData.EnableBroadcastReceive     = TRUE;
  IpSb->MnpConfigData.EnablePromiscuousReceive   = FALSE;
  IpSb->MnpConfigData.FlushQueuesOnReset         = TRUE;
  IpSb->MnpConfigData.EnableReceiveTimestamps    = FALSE;
  IpSb->MnpConfigData.DisableBackgroundPolling   = FALSE;
  IpSb->Reconfig                                 = FALSE;
  IpSb->MediaPresent                             = TRUE;

  // Ip4RouteTableNew reports failure by a null pointer and not by a status, so the error for that
  // path is set beforehand.
  EFI_STATUS  Status = EFI_OUT_OF_RESOURCES;
  IpSb->DefaultRouteTable = Ip4RouteTableNew ();
  if (IpSb->DefaultRouteTable == nullptr) {
    goto ON_ERROR;
  }

  // Created here but not armed; the period is set at the very end of Ip4BindingStart.
  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4ServiceTimer, IpSb, &IpSb->Timer);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ReconfigNotify, IpSb, &IpSb->ReconfigEvent);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = NetServiceChildCreate (Controller, Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                  &IpSb->MnpChildHandle);
  if (EFI_ERROR (Status)) {
    // Makes sure the release sees no child and does not try to destroy one that was never created.
    IpSb->MnpChildHandle = nullptr;
    goto ON_ERROR;
  }

  Status = gBS->OpenProtocol (IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid,
                              reinterpret_cast<VOID **>(&IpSb->Mnp), Image, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    IpSb->Mnp = nullptr;
    goto ON_ERROR;
  }

  // Has to precede GetModeData, which reports an error on a managed-network child that is not
  // configured.
  Status = Ip4ServiceConfigureMnp (IpSb, TRUE);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  // The first output is passed as nullptr because only the interface's mode is wanted; its
  // MaxPacketSize is used further down.
  Status = IpSb->Mnp->GetModeData (IpSb->Mnp, nullptr, &IpSb->SnpMode);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = Ip4IgmpStart (IpSb);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  // The string is the name under which the stored configuration is read and written back, so it
  // has to exist before Ip4BindingStart gets to the variable.
  Status = NetFormatMacString (Controller, Image, &IpSb->MacString);
  if (EFI_ERROR (Status)) {
    IpSb->MacString = nullptr;
    goto ON_ERROR;
  }

  IpSb->DefaultInterface = Ip4InterfaceNew (IpSb->Mnp, Controller, Image);
  if (IpSb->DefaultInterface == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_ERROR;
  }

  ListInsertHead (&IpSb->Interfaces, &IpSb->DefaultInterface->Link);

  // Zeroing also wipes the link initialised above, so the list head is set up again before the
  // instance is used.
  ZeroMem (&IpSb->Ip4Config2Instance, sizeof (IpSb->Ip4Config2Instance));
  InitListHead (&IpSb->Ip4Config2Instance.Link);
  Status = Ip4Config2Setup (&IpSb->Ip4Config2Instance);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  // The payload one frame can carry behind a header without options. With a MaxPacketSize of 1500
  // and a 20-byte header this is 1480, and on a VLAN the 4 tag bytes bring it down to 1476.
  IpSb->MaxPacketSize = IpSb->SnpMode.MaxPacketSize - IP4_MIN_HEADLEN;
  if (NetQueryVlanId (Controller) != 0) {
    IpSb->MaxPacketSize -= IP4_VLAN_TAG_LEN;
  }

  IpSb->OldMaxPacketSize = IpSb->MaxPacketSize;
  *Service               = IpSb;
  return EFI_SUCCESS;

ON_ERROR:
  Ip4ServiceRelease (IpSb);
  FreePool (IpSb);
  return Status;
}

// Swaps the default interface and route table for fresh ones and starts receiving again. The old
// pair is gone before the new one is built, so after EFI_OUT_OF_RESOURCES the service has neither;
// both pointers are then nullptr, which Stop and Ip4ServiceRelease test for.
EFI_STATUS
Ip4ServiceRenewDefaultInterface (
  Ip4Service  *Service
  )
{
  // The service no longer points at the old interface while it goes, so
  // a receive completing meanwhile does not re-arm it.
  if (Service->DefaultInterface != nullptr) {
    Ip4Interface  *Old = Service->DefaultInterface;
    Service->DefaultInterface = nullptr;
    Ip4LinkCancelReceive (Old);
    Ip4InterfaceRelease (Old, nullptr);
  }

  if (Service->DefaultRouteTable != nullptr) {
    Ip4RouteTableRelease (Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }

  Ip4Interface   *Interface = Ip4InterfaceNew (Service->Mnp, Service->Controller, Service->Image);
  Ip4RouteTable  *Table     = Ip4RouteTableNew ();
  // Both are created before either is stored in the service, so it never holds a new interface
  // without a new route table. Whichever one succeeded alone is given back.
  if ((Interface == nullptr) || (Table == nullptr)) {
    if (Interface != nullptr) {
      Ip4InterfaceRelease (Interface, nullptr);
    }

    if (Table != nullptr) {
      Ip4RouteTableRelease (Table);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  ListInsertHead (&Service->Interfaces, &Interface->Link);
  Service->DefaultInterface  = Interface;
  Service->DefaultRouteTable = Table;
  return Ip4ReceiveOnDefaultInterface (Service);
}

UINT16
Ip4NextPacketIdSeed (
  VOID
  )
{
  // An entropy source when the platform has one; otherwise the time of day
  // and the monotonic count, of which the upper half of the congruential
  // step depends on every bit.
  EFI_RNG_PROTOCOL  *Rng;
  UINT16            Id;
  // The second test runs only with a protocol found, so Rng is never used unset. The nullptr
  // algorithm asks for the source's default, and a source that fails falls through to the computed
  // seed.
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiRngProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Rng))) &&
      !EFI_ERROR (Rng->GetRNG (Rng, nullptr, sizeof (Id), reinterpret_cast<UINT8 *>(&Id))))
  {
    return Id;
  }

  // The arithmetic is unsigned and wraps at 32 bits. A seed of 1 gives 1103527590, whose upper
  // half is 16838.
  UINT32  Seed = NetRandomSeed () * 1103515245u + 12345u;
  return (UINT16) (Seed >> 16);
}

/// Applies what the stored variable holds, in the order of the data types;
/// a DHCP policy ends the list (it clears the static items). Stored
/// addresses the protocol refuses (other code wrote the variable) are
/// passed over as a record of the wrong size is, and the variable is
/// written again without them: they must not keep the controller from
/// starting at every boot.
static EFI_STATUS
Ip4ApplyStoredConfig (
  Ip4Service  *Service
  )
{
  Ip4Config2Instance  *Config = &Service->Ip4Config2Instance;
  BOOLEAN             Refused = FALSE;
  for (UINT32 DataType = Ip4Config2DataTypePolicy; DataType < Ip4Config2DataTypeMaximum; DataType++) {
    Ip4Config2DataItem  *Item = &Config->DataItem[DataType];
    if ((Item->Data == nullptr) || (Item->DataSize == 0)) {
      continue;
    }

    EFI_STATUS  Status = Config->Ip4Config2.SetData (&Config->Ip4Config2,
                                                     static_cast<EFI_IP4_CONFIG2_DATA_TYPE>(DataType),
                                                     Item->DataSize, Item->Data);
    // Only items without the fixed-size attribute are dropped and passed over. A fixed-size item
    // that is refused, like any other error, reaches the return below and makes Start fail.
    if (((Status == EFI_INVALID_PARAMETER) || (Status == EFI_BAD_BUFFER_SIZE)) &&
        ((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) == 0))
    {
      Ip4Config2ClearItem (Item);
      Refused = TRUE;
      continue;
    }

    if (EFI_ERROR (Status)) {
      return Status;
    }

    if ((DataType == Ip4Config2DataTypePolicy) && (Config->Policy == Ip4Config2PolicyDhcp)) {
      break;
    }
  }

  // The variable is rewritten only if something was dropped, and a failed write then becomes the
  // result of Start.
  return Refused ? Ip4Config2WriteVariable (Service->MacString, Config) : EFI_SUCCESS;
}

// Brings a controller up in stages: build the service, publish its protocols, load and apply the
// stored configuration, begin receiving, arm the timer. A failure at any stage undoes the earlier
// ones through the labels at the end.
EFI_STATUS
EFIAPI
Ip4BindingStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  // The service binding already on the handle marks a controller that has been started; a second
  // service would compete for it.
  if (!EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiIp4ServiceBindingProtocolGuid, nullptr,
                                     This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
  {
    return EFI_ALREADY_STARTED;
  }

  Ip4Service  *Service = nullptr;
  EFI_STATUS  Status   = Ip4ServiceNew (Controller, This->DriverBindingHandle, &Service);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Ip4Config2Instance  *Config = &Service->Ip4Config2Instance;
  // Both protocols go on the network controller's own handle and point into the service record, so
  // the record must not be freed while they are installed.
  Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &gEfiIp4ServiceBindingProtocolGuid,
                                                   &Service->ServiceBinding, &gEfiIp4Config2ProtocolGuid,
                                                   &Config->Ip4Config2, NULL);
  if (EFI_ERROR (Status)) {
    goto FREE_SERVICE;
  }

  // Other drivers may have changed the stored configuration meanwhile.
  Status = Ip4Config2ReadVariable (Service->MacString, Config);
  if (EFI_ERROR (Status)) {
    goto UNINSTALL;
  }

  Status = Ip4ApplyStoredConfig (Service);
  if (EFI_ERROR (Status)) {
    goto UNINSTALL;
  }

  Status = Ip4ReceiveOnDefaultInterface (Service);
  if (EFI_ERROR (Status)) {
    goto UNINSTALL;
  }

  // The last step that can fail, so no tick is scheduled for a service that is about to be rolled
  // back.
  Status = gBS->SetTimer (Service->Timer, TimerPeriodic, IP4_TIMER_INTERVAL_IN_SECOND);
  if (EFI_ERROR (Status)) {
    goto UNINSTALL;
  }

  // The counter is shared by all controllers, so starting another one reseeds it for those already
  // running.
  NextPacketId = Ip4NextPacketIdSeed ();
  return EFI_SUCCESS;

// Falls through to FREE_SERVICE: the protocols are withdrawn first, as they point into the record
// freed there. A failed install enters at the second label because there is nothing to withdraw.
UNINSTALL:
  gBS->UninstallMultipleProtocolInterfaces (Controller, &gEfiIp4ServiceBindingProtocolGuid, &Service->ServiceBinding,
                                            &gEfiIp4Config2ProtocolGuid, &Config->Ip4Config2, NULL);

FREE_SERVICE:
  Ip4ServiceRelease (Service);
  FreePool (Service);
  return Status;
}

/// The children a Stop names, as Ip4DestroyListedChild gets them.
struct Ip4ListedChildren {
  // All three are borrowed from the running Stop call, and the structure lives on its stack, so it
  // is valid only during the list walk.
  EFI_SERVICE_BINDING_PROTOCOL    *ServiceBinding;
  UINTN                           NumberOfChildren;
  EFI_HANDLE                      *ChildHandleBuffer;
};

// Called for the entries of the service's child list. A child that Stop did not name is passed
// over with EFI_SUCCESS, so it does not count as a failure. For a named one DestroyChild unlinks
// and frees the instance, after which Entry must not be touched.
EFI_STATUS
EFIAPI
Ip4DestroyListedChild (
  LIST_ENTRY  *Entry,
  VOID        *Context
  )
{
  if ((Entry == nullptr) || (Context == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_LINK (Entry);
  Ip4ListedChildren    *Listed   = static_cast<Ip4ListedChildren *>(Context);
  if (!NetHandleListContains (Instance->Handle, Listed->NumberOfChildren, Listed->ChildHandleBuffer)) {
    return EFI_SUCCESS;
  }

  return Listed->ServiceBinding->DestroyChild (Listed->ServiceBinding, Instance->Handle);
}

/// The network controller of the service whose managed-network child,
/// DHCPv4 child or interface ARP child is Child (*IsDhcp4 tells which);
/// NULL when no service of this driver has it.
static EFI_HANDLE
Ip4ControllerOfChild (
  EFI_HANDLE  Child,
  BOOLEAN     *IsDhcp4
  )
{
  // Needs no allocation: it walks the configuration instances, each embedded in its service, and
  // gets from the link to the instance and from there to the service. *IsDhcp4 is written only for
  // a match on the DHCPv4 child, so the caller has to preset it to FALSE.
  for (LIST_ENTRY *Link = mIp4Config2InstanceList.ForwardLink; Link != &mIp4Config2InstanceList;
       Link = Link->ForwardLink)
  {
    Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (BASE_CR (Link, Ip4Config2Instance, Link));
    if (Service->MnpChildHandle == Child) {
      return Service->Controller;
    }

    if (Service->Ip4Config2Instance.Dhcp4Handle == Child) {
      *IsDhcp4 = TRUE;
      return Service->Controller;
    }

    // Every interface is searched and not just the default one, since the others may have ARP
    // children of their own.
    for (LIST_ENTRY *Entry = Service->Interfaces.ForwardLink; Entry != &Service->Interfaces;
         Entry = Entry->ForwardLink)
    {
      if (IP4_INTERFACE_FROM_LINK (Entry)->ArpHandle == Child) {
        return Service->Controller;
      }
    }
  }

  return nullptr;
}

// First finds the service behind Controller, then takes one of four ways: drop the DHCP client,
// destroy the named children, replace the default interface, or release the whole service. The
// tests are in that order, so a departing DHCPv4 child never reaches the code that takes the
// service down.
EFI_STATUS
EFIAPI
Ip4BindingStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  // The controller handed to Stop is one of the service's own children
  // (its managed-network, ARP or DHCPv4 child); the service sits on the
  // network controller they belong to.
  BOOLEAN     IsDhcp4   = FALSE;
  EFI_HANDLE  NicHandle = NetFindNicHandle (Controller, &gEfiManagedNetworkProtocolGuid);
  if (NicHandle == nullptr) {
    NicHandle = NetFindNicHandle (Controller, &gEfiArpProtocolGuid);
  }

  if (NicHandle == nullptr) {
    NicHandle = NetFindNicHandle (Controller, &gEfiDhcp4ProtocolGuid);
    IsDhcp4   = NicHandle != nullptr;
  }

  // The lookups above allocate; when they fail, the services' own records
  // still tell whether Controller is one of their children.
  if (NicHandle == nullptr) {
    NicHandle = Ip4ControllerOfChild (Controller, &IsDhcp4);
  }

  if (NicHandle == nullptr) {
    // No service is involved, so there is nothing to stop and the call succeeds.
    return EFI_SUCCESS;
  }

  EFI_SERVICE_BINDING_PROTOCOL  *ServiceBinding;
  EFI_STATUS                    Status = gBS->OpenProtocol (NicHandle, &gEfiIp4ServiceBindingProtocolGuid,
                                                            reinterpret_cast<VOID **>(&ServiceBinding),
                                                            This->DriverBindingHandle, NicHandle,
                                                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }

  Ip4Service  *Service = IP4_SERVICE_FROM_PROTOCOL (ServiceBinding);

  if (IsDhcp4) {
    // The DHCPv4 driver is leaving: only the client goes. A lease it held
    // is not renewed any more, which is worth a line.
    Ip4Config2Instance  *Config = &Service->Ip4Config2Instance;
    if (Config->DhcpSuccess) {
      DEBUG ((DEBUG_WARN, "Ip4: the DHCP client of %s is stopped; its lease will not be renewed\n",
              Service->MacString));
    }

    Ip4Config2DropDhcp (Config);
    return EFI_SUCCESS;
  }

  if (NumberOfChildren != 0) {
    Ip4ListedChildren  Listed = { ServiceBinding, NumberOfChildren, ChildHandleBuffer };
    return NetListDestroy (&Service->Children, Ip4DestroyListedChild, &Listed, nullptr);
  }

  if ((Service->DefaultInterface != nullptr) && (Controller == Service->DefaultInterface->ArpHandle)) {
    // The default interface's ARP child is going: a fresh interface takes
    // its place (the service then waits for a new address).
    Status = Ip4ServiceRenewDefaultInterface (Service);
    // Set whether or not the renewal worked, as the old address is gone either way.
    Service->State = Ip4ServiceUnstarted;
    return Status;
  }

  // The service is released only once its last child is gone; with children still linked it stays
  // as it is and the call returns EFI_SUCCESS.
  if (IsListEmpty (&Service->Children)) {
    // Ip4ServiceRelease marks the service as being destroyed before anything else, so the earlier
    // state is kept here to be restored when the release fails.
    INTN  State = Service->State;
    Status = Ip4ServiceRelease (Service);
    if (EFI_ERROR (Status)) {
      Service->State = State;
      return Status;
    }

    gBS->UninstallMultipleProtocolInterfaces (NicHandle, &gEfiIp4ServiceBindingProtocolGuid,
                                              &Service->ServiceBinding, &gEfiIp4Config2ProtocolGuid,
                                              &Service->Ip4Config2Instance.Ip4Config2, NULL);
    // The table belongs to the driver and not to this controller; nullptr keeps a later Stop from
    // freeing it again.
    if (gIp4ControllerNameTable != nullptr) {
      FreeUnicodeStringTable (gIp4ControllerNameTable);
      gIp4ControllerNameTable = nullptr;
    }

    FreePool (Service);
  }

  return EFI_SUCCESS;
}

// Gives the child its own instance, installs the IPv4 protocol on *ChildHandle (a null handle
// there makes the firmware create one) and links the instance last, so the service's list holds
// only complete children.
EFI_STATUS
EFIAPI
Ip4ChildCreate (
  EFI_SERVICE_BINDING_PROTOCOL  *This,
  EFI_HANDLE                    *ChildHandle
  )
{
  if ((This == nullptr) || (ChildHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4Service           *Service  = IP4_SERVICE_FROM_PROTOCOL (This);
  // The pool is not zeroed; Ip4InstanceInit has to run before any field is read.
  Ip4ProtocolInstance  *Instance = static_cast<Ip4ProtocolInstance *>(AllocatePool (sizeof (Ip4ProtocolInstance)));
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Ip4InstanceInit (Service, Instance);

  EFI_STATUS  Status = gBS->InstallMultipleProtocolInterfaces (ChildHandle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto,
                                                               NULL);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Instance->Handle = *ChildHandle;

  // The managed-network child lives as long as the IPv4 child.
  EFI_MANAGED_NETWORK_PROTOCOL  *Mnp;
  // The returned interface is not used; the open matters for the parent and child relation it
  // records between the two handles, which Ip4ChildDestroy closes again.
  Status = gBS->OpenProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid,
                              reinterpret_cast<VOID **>(&Mnp), Service->Image, Instance->Handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    gBS->UninstallMultipleProtocolInterfaces (Instance->Handle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto, NULL);
    goto ON_ERROR;
  }

  {
    // Only the list and its count need the raised level. The block confines OldTpl, because C++
    // does not let the gotos above jump past an initialised variable into its scope.
    EFI_TPL  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);
    ListInsertTail (&Service->Children, &Instance->Link);
    Service->NumChildren++;
    gBS->RestoreTPL (OldTpl);
  }

  return EFI_SUCCESS;

// Reached only before the instance is linked, so neither the list nor NumChildren has to be
// undone.
ON_ERROR:
  Ip4InstanceClean (Instance);
  FreePool (Instance);
  return Status;
}

// Works in two raised sections with the uninstall between them at the caller's level. The state
// set in the first section guards the instance during that gap, and the unlinking and freeing come
// only after both the uninstall and the clean-up have succeeded.
EFI_STATUS
EFIAPI
Ip4ChildDestroy (
  EFI_SERVICE_BINDING_PROTOCOL  *This,
  EFI_HANDLE                    ChildHandle
  )
{
  if ((This == nullptr) || (ChildHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4Service        *Service = IP4_SERVICE_FROM_PROTOCOL (This);
  EFI_IP4_PROTOCOL  *Ip4;
  if (EFI_ERROR (gBS->OpenProtocol (ChildHandle, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&Ip4),
                                    Service->Image, ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
  {
    return EFI_UNSUPPORTED;
  }

  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (Ip4);
  // The handle does carry this protocol, but the instance belongs to another controller's service,
  // whose list and count must not be changed from here.
  if (Instance->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_TPL  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);
  // Destroying a child may come back here (the uninstall below stops the
  // drivers above it, which destroy their children).
  if (Instance->State == Ip4InstanceDestroying) {
    // The nested call reports success and leaves the work to the outer one, which still holds the
    // instance.
    gBS->RestoreTPL (OldTpl);
    return EFI_SUCCESS;
  }

  INTN  State = Instance->State;
  Instance->State = Ip4InstanceDestroying;
  gBS->CloseProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, Service->Image, ChildHandle);
  // An instance without an interface, or whose interface does not use ARP, has no such open to
  // close.
  if ((Instance->Interface != nullptr) && (Instance->Interface->Arp != nullptr)) {
    gBS->CloseProtocol (Instance->Interface->ArpHandle, &gEfiArpProtocolGuid, Service->Image, ChildHandle);
  }

  // The level is lowered because the uninstall disconnects the drivers above, whose Stop routines
  // then run inside this call.
  gBS->RestoreTPL (OldTpl);

  EFI_STATUS  Status = gBS->UninstallMultipleProtocolInterfaces (ChildHandle, &gEfiIp4ProtocolGuid,
                                                                 &Instance->Ip4Proto, NULL);
  // A user that would not let go of the protocol keeps the child alive; with the old state back, a
  // later destroy is not mistaken for a nested one.
  if (EFI_ERROR (Status)) {
    Instance->State = State;
    return Status;
  }

  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);
  Status = Ip4InstanceClean (Instance);
  if (EFI_ERROR (Status)) {
    // The protocol is already off the handle at this point, so it is put back on the same handle
    // for the child that stays.
    gBS->InstallMultipleProtocolInterfaces (&ChildHandle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto, NULL);
    Instance->State = State;
    gBS->RestoreTPL (OldTpl);
    return Status;
  }

  // Unlinked while still at TPL_CALLBACK, so nothing walking the list at that level can meet the
  // instance once it is freed.
  ListRemoveEntry (&Instance->Link);
  Service->NumChildren--;
  gBS->RestoreTPL (OldTpl);
  FreePool (Instance);
  return EFI_SUCCESS;
}

}
