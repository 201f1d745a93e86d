/** @file
  The IPv4 configuration 2 protocol of each service: the policy, manual
  address, gateways and DNS servers of the controller's default interface,
  with notifications per item and the stored variable rewritten after
  every change.

  The DHCP policy's client is in Ip4Config2Dhcp.cpp, the form that edits
  these items in Ip4ConfigForm.cpp.

  The members raise the task priority level to TPL_CALLBACK for their work.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

extern "C" {

// The head points to itself, which is an empty list. Ip4Config2Setup links instances in order of
// IfIndex and Ip4Config2Teardown takes them out.
LIST_ENTRY  mIp4Config2InstanceList = { &mIp4Config2InstanceList, &mIp4Config2InstanceList };

static EFI_STATUS EFIAPI Ip4Config2GetData (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                            UINTN *DataSize, VOID *Data);
static EFI_STATUS EFIAPI Ip4Config2RegisterDataNotify (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                       EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
static EFI_STATUS EFIAPI Ip4Config2UnregisterDataNotify (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                         EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
static EFI_STATUS EFIAPI Ip4Config2SetData (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                  EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data);

// The map's key is the event itself, as Ip4Config2RegisterDataNotify entered it, and the value is
// unused. The result is EFI_SUCCESS whatever SignalEvent returns, so one event does not end the
// walk over the others.
static EFI_STATUS EFIAPI
Ip4Config2SignalEvent (
  NetMap      *Map,
  NetMapItem  *Item,
  VOID        *Arg
  )
{
  gBS->SignalEvent (static_cast<EFI_EVENT>(Item->Key));
  return EFI_SUCCESS;
}

VOID
Ip4Config2SignalItem (
  Ip4Config2DataItem  *Item
  )
{
  NetMapForEach (&Item->EventMap, Ip4Config2SignalEvent, nullptr);
}

/// Drops an item's data; it then reads as not found.
VOID
Ip4Config2ClearItem (
  Ip4Config2DataItem  *Item
  )
{
  // Data must be pool memory or null here. The policy and interface information items point into
  // the instance instead, so they must not be passed to this function.
  if (Item->Data != nullptr) {
    FreePool (Item->Data);
  }

  Item->Data     = nullptr;
  Item->DataSize = 0;
  Item->Status   = EFI_NOT_FOUND;
}

/// The item's data replaced by a copy of DataSize bytes of Data (which may
/// be the item's own data).
static EFI_STATUS
Ip4Config2StoreItem (
  Ip4Config2DataItem  *Item,
  UINTN               DataSize,
  VOID                *Data
  )
{
  // The copy is made before the old data is freed, because Data may be that old data, and because
  // a failed allocation then leaves the item as it was. Item->Status is left for the caller to
  // set.
  VOID  *Copy = AllocateCopyPool (DataSize, Data);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (Item->Data != nullptr) {
    FreePool (Item->Data);
  }

  Item->Data     = Copy;
  Item->DataSize = DataSize;
  return EFI_SUCCESS;
}

EFI_STATUS
Ip4Config2PolicyChanged (
  Ip4Service  *Service,
  UINT32      Policy
  )
{
  EFI_STATUS  Status = Ip4ServiceRenewDefaultInterface (Service);
  // Half-assembled packets are dropped even when the renewal failed, since they belong to the
  // configuration that is being left.
  Ip4AssembleTableFlush (&Service->Assemble);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Ip4DhcpAutoStart returns at once for a started or configured service, so without this step a
  // change to DHCP would start no run.
  if ((Service->State == Ip4ServiceStarted) || (Service->State == Ip4ServiceConfigured)) {
    Service->State = Ip4ServiceUnstarted;
  }

  // A missing DHCPv4 driver is no error (the run starts when it comes);
  // a run that cannot start is.
  if (Policy == Ip4Config2PolicyDhcp) {
    Status = Ip4DhcpAutoStart (&Service->Ip4Config2Instance);
    if (EFI_ERROR (Status) && (Status != EFI_UNSUPPORTED)) {
      return Status;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
Ip4Config2ApplyAddress (
  Ip4Service  *Service,
  UINT32      Address,
  UINT32      Mask
  )
{
  Ip4Interface  *Interface = Service->DefaultInterface;
  // The address is already in force, so the interface, its ARP children and the routes are left
  // alone and only the service state is brought up to date.
  if ((Interface != nullptr) && Interface->Configured && (Interface->Address == Address) &&
      (Interface->SubnetMask == Mask))
  {
    Service->State = Ip4ServiceConfigured;
    return EFI_SUCCESS;
  }

  if (Service->Reconfig || (Interface == nullptr)) {
    if (EFI_ERROR (Ip4ServiceRenewDefaultInterface (Service))) {
      return EFI_OUT_OF_RESOURCES;
    }

    // The renewal may have put another interface in place, so the pointer read at the top must not
    // be used after it.
    Interface = Service->DefaultInterface;
  }

  // The service must not count as configured while its address changes: a failure below then
  // leaves it unstarted. A started service, with DHCP under way, keeps its state.
  if (Service->State == Ip4ServiceConfigured) {
    Service->State = Ip4ServiceUnstarted;
  }

  EFI_STATUS  Status = Ip4InterfaceSetAddress (Interface, Address, Mask);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Interface->Arp != nullptr) {
    // Each IP child that shares this interface's address opens the ARP protocol as a child
    // controller, which records in the handle database that the child depends on the ARP handle.
    for (LIST_ENTRY *Link = Interface->IpInstances.ForwardLink; Link != &Interface->IpInstances;
         Link = Link->ForwardLink)
    {
      Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_ADDR_LINK (Link);
      EFI_ARP_PROTOCOL     *Arp;
      Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&Arp),
                                  Service->Image, Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }

  // The zero next hop marks the subnet as directly reached, without a gateway. EFI_ACCESS_DENIED
  // from the route table is tolerated and does not stop the address from being applied.
  Status = Ip4RouteAdd (Service->DefaultRouteTable, Address, Mask, IP4_ALLZERO_ADDRESS);
  if (EFI_ERROR (Status) && (Status != EFI_ACCESS_DENIED)) {
    return Status;
  }

  // The caches go after the route table has changed, so that no next hop worked out before is used
  // again. Reconfig is cleared only on this full success; after a failure the next attempt renews
  // the interface again.
  Ip4FlushServiceRouteCaches (Service);
  Service->State    = Ip4ServiceConfigured;
  Service->Reconfig = FALSE;
  return EFI_SUCCESS;
}

static EFI_STATUS
Ip4Config2SetPolicy (
  Ip4Config2Instance  *Instance,
  UINTN               DataSize,
  VOID                *Data
  )
{
  if (DataSize != sizeof (UINT32)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  // Data is the caller's untyped buffer and may have any alignment, hence the unaligned read.
  UINT32  NewPolicy = ReadUnaligned32 (static_cast<UINT32 *>(Data));
  if (NewPolicy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }

  // The DHCP policy set again starts a new run until one has succeeded.
  if ((NewPolicy == Instance->Policy) && ((NewPolicy != Ip4Config2PolicyDhcp) || Instance->DhcpSuccess)) {
    // EFI_ABORTED stands for "nothing changed": Ip4Config2SetData signals the listeners, leaves
    // the variable alone and reports success.
    return EFI_ABORTED;
  }

  // The manual address, gateway and DNS items belong to the policy being left. The loop relies on
  // these three types being consecutive, and each item is cleared before its events are signalled,
  // so a listener that reads it finds EFI_NOT_FOUND.
  for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
    Ip4Config2ClearItem (&Instance->DataItem[Type]);
    Ip4Config2SignalItem (&Instance->DataItem[Type]);
  }

  Ip4Config2DataItem  *Dns = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  // Under DHCP the servers come from the lease, so the item is volatile; under the static policy
  // they are the user's own setting. Leaving DHCP also ends its client.
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    Dns->Attribute |= IP4_CONFIG2_ITEM_VOLATILE;
  } else {
    Dns->Attribute &= ~IP4_CONFIG2_ITEM_VOLATILE;
    Ip4Config2DropDhcp (Instance);
  }

  // Ip4DhcpDone applies a lease only while this is FALSE, so a flag left from an earlier run would
  // make it ignore the new one.
  Instance->DhcpSuccess = FALSE;

  // The policy is the new one even when applying it failed: setting it
  // again tries once more.
  Instance->Policy = NewPolicy;
  return Ip4Config2PolicyChanged (IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance), NewPolicy);
}

static EFI_STATUS
Ip4Config2SetManualAddress (
  Ip4Config2Instance  *Instance,
  UINTN               DataSize,
  VOID                *Data
  )
{
  Ip4Config2DataItem  *Item = &Instance->DataItem[Ip4Config2DataTypeManualAddress];
  ASSERT (Item->Status != EFI_NOT_READY);

  // The buffer must hold one or more whole address and mask pairs of 8 bytes: 8 or 16 bytes pass,
  // 12 do not. The whole list is stored, but the first pair alone is applied.
  if ((DataSize == 0) || (DataSize % sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }

  EFI_IP4_CONFIG2_MANUAL_ADDRESS  First;
  CopyMem (&First, Data, sizeof (First));
  UINT32  Address = Ip4AddressToHost (First.Address);
  UINT32  Mask    = Ip4AddressToHost (First.SubnetMask);
  if (NetMaskPrefixLength (Mask) > IP4_MASK_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = Ip4Config2StoreItem (Item, DataSize, Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A lease an instance's configuration asked for gives way to the
  // manual address.
  Ip4Config2DropDhcp (Instance);
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  // While the address is being applied the item reads as not ready, and Ip4Config2SetData turns
  // away a second change with EFI_ACCESS_DENIED.
  Item->Status      = EFI_NOT_READY;
  // Makes Ip4Config2ApplyAddress renew the default interface even though one exists, unless that
  // interface already has this address and mask.
  Service->Reconfig = TRUE;
  Status            = Ip4Config2ApplyAddress (Service, Address, Mask);
  Item->Status      = Status;
  // An address that could not be applied is not kept. The item's status stays the error, which
  // Ip4Config2GetData then returns to its callers.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_READY)) {
    FreePool (Item->Data);
    Item->Data     = nullptr;
    Item->DataSize = 0;
  }

  return Status;
}

/// The addresses of a list item as host-order values.
static UINT32
Ip4Config2AddressAt (
  CONST VOID  *List,
  UINTN       Index
  )
{
  EFI_IPv4_ADDRESS  Address;
  // The copy goes through a byte pointer because the list may be unaligned. Entries are 4 bytes,
  // so index 2 is read from offset 8.
  CopyMem (&Address, static_cast<CONST UINT8 *>(List) + Index * sizeof (Address), sizeof (Address));
  return Ip4AddressToHost (Address);
}

static BOOLEAN
Ip4Config2ListHasDuplicates (
  CONST VOID  *List,
  UINTN       Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    // Each entry is compared with the ones before it, so each pair is looked at once: three
    // entries take three comparisons.
    for (UINTN Other = 0; Other < Index; Other++) {
      if (Ip4Config2AddressAt (List, Index) == Ip4Config2AddressAt (List, Other)) {
        return TRUE;
      }
    }
  }

  return FALSE;
}

static EFI_STATUS
Ip4Config2SetGateways (
  Ip4Config2Instance  *Instance,
  UINTN               DataSize,
  VOID                *Data
  )
{
  if ((DataSize == 0) || (DataSize % sizeof (EFI_IPv4_ADDRESS) != 0)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }

  Ip4Service    *Service   = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  Ip4Interface  *Interface = Service->DefaultInterface;
  UINTN         Count      = DataSize / sizeof (EFI_IPv4_ADDRESS);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32  Gateway = Ip4Config2AddressAt (Data, Index);
    if ((Interface != nullptr) && (Interface->SubnetMask != 0) && !NetIsIp4Unicast (Gateway, Interface->SubnetMask)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // Each entry stands for one default route that is added now and deleted by its address later, so
  // an address may occur once.
  if (Ip4Config2ListHasDuplicates (Data, Count)) {
    return EFI_INVALID_PARAMETER;
  }

  // The new list is kept before any route changes, so that a failure
  // changes nothing.
  Ip4Config2DataItem  *Item     = &Instance->DataItem[Ip4Config2DataTypeGateway];
  VOID                *NewList  = AllocateCopyPool (DataSize, Data);
  if (NewList == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Ip4RouteTable  *Table = Service->DefaultRouteTable;
  // Without a route table the list is only stored.
  if (Table != nullptr) {
    // The old routes are found through the old list, so this loop has to run before Item->Data is
    // replaced. An unset item has size 0 and deletes nothing.
    for (UINTN Index = 0; Index < Item->DataSize / sizeof (EFI_IPv4_ADDRESS); Index++) {
      Ip4RouteDelete (Table, IP4_ALLZERO_ADDRESS, IP4_ALLZERO_ADDRESS, Ip4Config2AddressAt (Item->Data, Index));
    }

    // Destination and mask zero match every address, which makes each of these a default route
    // through its gateway.
    for (UINTN Index = 0; Index < Count; Index++) {
      Ip4RouteAdd (Table, IP4_ALLZERO_ADDRESS, IP4_ALLZERO_ADDRESS, Ip4Config2AddressAt (NewList, Index));
    }
  }

  // Cached next hops may have come from the old gateways.
  Ip4FlushServiceRouteCaches (Service);

  if (Item->Data != nullptr) {
    FreePool (Item->Data);
  }

  Item->Data     = NewList;
  Item->DataSize = DataSize;
  Item->Status   = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// Used for the static policy and for the servers of a DHCP reply, so the policy is not checked
// here; Ip4Config2SetDnsServers does that for callers of the protocol.
EFI_STATUS
Ip4Config2StoreDnsServers (
  Ip4Config2Instance  *Instance,
  UINTN               DataSize,
  VOID                *Data
  )
{
  if ((DataSize == 0) || (DataSize % sizeof (EFI_IPv4_ADDRESS) != 0)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  UINTN  Count = DataSize / sizeof (EFI_IPv4_ADDRESS);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32  Server = Ip4Config2AddressAt (Data, Index);
    if ((Server == IP4_ALLZERO_ADDRESS) || (Server == IP4_ALLONE_ADDRESS)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  if (Ip4Config2ListHasDuplicates (Data, Count)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4Config2DataItem  *Item      = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  UINTN               OldCount   = Item->DataSize / sizeof (EFI_IPv4_ADDRESS);
  BOOLEAN             AllStored  = TRUE;
  // Order does not count. With A and B stored, the list B, A finds both and has the same size, so
  // it is no change; A alone is found too, but its 4 bytes differ from the stored 8, so it is
  // stored. This works because the new list has no duplicates.
  for (UINTN Index = 0; Index < Count && AllStored; Index++) {
    BOOLEAN  Found = FALSE;
    for (UINTN Old = 0; Old < OldCount && !Found; Old++) {
      Found = Ip4Config2AddressAt (Data, Index) == Ip4Config2AddressAt (Item->Data, Old);
    }

    AllStored = Found;
  }

  if (AllStored && (DataSize == Item->DataSize)) {
    // The status is set here too, so that the item reads as present although nothing was copied.
    Item->Status = EFI_SUCCESS;
    return EFI_ABORTED;
  }

  EFI_STATUS  Status = Ip4Config2StoreItem (Item, DataSize, Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

static EFI_STATUS
Ip4Config2SetDnsServers (
  Ip4Config2Instance  *Instance,
  UINTN               DataSize,
  VOID                *Data
  )
{
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }

  Instance->DataItem[Ip4Config2DataTypeDnsServer].Attribute &= ~IP4_CONFIG2_ITEM_VOLATILE;
  return Ip4Config2StoreDnsServers (Instance, DataSize, Data);
}

static EFI_STATUS
Ip4Config2GetInterfaceInfo (
  Ip4Config2Instance  *Instance,
  UINTN               *DataSize,
  VOID                *Data
  )
{
  Ip4Service     *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  Ip4RouteTable  *Table   = Service->DefaultRouteTable;
  UINTN          Routes   = (Table != nullptr) ? Table->TotalNum : 0;
  // The caller's buffer takes the fixed structure and, right behind it, one row for each route:
  // three routes need the structure and three rows.
  UINTN          Needed   = sizeof (EFI_IP4_CONFIG2_INTERFACE_INFO) + Routes * sizeof (EFI_IP4_ROUTE_TABLE);

  if (*DataSize < Needed) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  EFI_IP4_CONFIG2_INTERFACE_INFO  *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
  CopyMem (Info, &Instance->InterfaceInfo, sizeof (*Info));
  // The address and mask are taken from the live interface at each read, so a lease or manual
  // address shows without the stored copy being updated.
  if (Service->DefaultInterface != nullptr) {
    Info->StationAddress = Ip4HostToAddress (Service->DefaultInterface->Address);
    Info->SubnetMask     = Ip4HostToAddress (Service->DefaultInterface->SubnetMask);
  }

  Info->RouteTable     = nullptr;
  Info->RouteTableSize = 0;
  if (Routes > 0) {
    // The rows lie in the caller's own buffer and RouteTable points at them, so the pointer holds
    // only as long as that buffer stays where it is.
    EFI_IP4_ROUTE_TABLE  *Out     = reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(Info + 1);
    UINT32               Written  = 0;
    // Longest masks come first, so a /24 route is listed before the /0 default route. Length must
    // be signed: the loop ends by going below zero.
    for (INTN Length = IP4_MASK_MAX; Length >= 0; Length--) {
      // The return value is the number of rows written for this length, which places the next
      // length's rows directly behind them.
      Written += Ip4RouteExportLength (Table, Length, Out + Written);
    }

    Info->RouteTable     = Out;
    Info->RouteTableSize = Written;
  }

  *DataSize = Needed;
  return EFI_SUCCESS;
}

//
// The protocol members.
//

/// The item DataType names, for the members; NULL with the status to
/// return when This is NULL or the member's own ArgumentsOk is FALSE
/// (EFI_INVALID_PARAMETER), or when DataType names no item (NoSuchItem).
static Ip4Config2DataItem *
Ip4Config2ItemOf (
  EFI_IP4_CONFIG2_PROTOCOL   *This,
  EFI_IP4_CONFIG2_DATA_TYPE  DataType,
  BOOLEAN                    ArgumentsOk,
  EFI_STATUS                 NoSuchItem,
  EFI_STATUS                 *Status
  )
{
  if ((This == nullptr) || !ArgumentsOk) {
    *Status = EFI_INVALID_PARAMETER;
    return nullptr;
  }

  // The cast turns a negative enum value into a large number, so this one comparison refuses
  // values on both sides of the range.
  if ((UINT32) DataType >= Ip4Config2DataTypeMaximum) {
    *Status = NoSuchItem;
    return nullptr;
  }

  *Status = EFI_SUCCESS;
  return &IP4_CONFIG2_INSTANCE_FROM_PROTOCOL (This)->DataItem[DataType];
}

static EFI_STATUS
EFIAPI
Ip4Config2SetData (
  EFI_IP4_CONFIG2_PROTOCOL   *This,
  EFI_IP4_CONFIG2_DATA_TYPE  DataType,
  UINTN                      DataSize,
  VOID                       *Data
  )
{
  EFI_STATUS          Status;
  Ip4Config2DataItem  *Item = Ip4Config2ItemOf (This, DataType, Data != nullptr, EFI_UNSUPPORTED, &Status);
  if (Item == nullptr) {
    return Status;
  }

  // The guard holds the raised priority until the function returns, so the status check, the
  // setter and the signals run as one step with respect to other TPL_CALLBACK work.
  Ip4TplGuard         Guard;
  Ip4Config2Instance  *Instance = IP4_CONFIG2_INSTANCE_FROM_PROTOCOL (This);
  if (Item->Status == EFI_NOT_READY) {
    return EFI_ACCESS_DENIED;
  }

  // The interface information has no setter, which makes it read-only for callers.
  if (Item->SetData == nullptr) {
    return EFI_WRITE_PROTECTED;
  }

  Status = Item->SetData (Instance, DataSize, Data);
  if (!EFI_ERROR (Status)) {
    Ip4Config2SignalItem (Item);
    Ip4Config2WriteVariable (IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance)->MacString, Instance);
  } else if (Status == EFI_ABORTED) {
    // Nothing changed: the callers are told, the variable stays.
    Ip4Config2SignalItem (Item);
    Status = EFI_SUCCESS;
  }

  return Status;
}

static EFI_STATUS
EFIAPI
Ip4Config2GetData (
  EFI_IP4_CONFIG2_PROTOCOL   *This,
  EFI_IP4_CONFIG2_DATA_TYPE  DataType,
  UINTN                      *DataSize,
  VOID                       *Data
  )
{
  EFI_STATUS          Status;
  // A null Data is allowed with a size of 0, so that a caller can first ask how much room an item
  // needs.
  Ip4Config2DataItem  *Item = Ip4Config2ItemOf (This, DataType,
                                                (DataSize != nullptr) && ((*DataSize == 0) || (Data != nullptr)),
                                                EFI_NOT_FOUND, &Status);
  if (Item == nullptr) {
    return Status;
  }

  Ip4TplGuard  Guard;
  // The item's own status is the answer: EFI_NOT_FOUND for one not set, EFI_NOT_READY for an
  // address still being applied.
  if (EFI_ERROR (Item->Status)) {
    return Item->Status;
  }

  // The interface information is put together at the time of reading; the other items are copied
  // as stored.
  if (Item->GetData != nullptr) {
    return Item->GetData (IP4_CONFIG2_INSTANCE_FROM_PROTOCOL (This), DataSize, Data);
  }

  // The caller's size is kept before it is overwritten, as the needed size is reported either way:
  // 4 given for 8 stored bytes returns EFI_BUFFER_TOO_SMALL with 8.
  UINTN  Given = *DataSize;
  *DataSize = Item->DataSize;
  if (Given < Item->DataSize) {
    return EFI_BUFFER_TOO_SMALL;
  }

  CopyMem (Data, Item->Data, Item->DataSize);
  return EFI_SUCCESS;
}

static EFI_STATUS
EFIAPI
Ip4Config2RegisterDataNotify (
  EFI_IP4_CONFIG2_PROTOCOL   *This,
  EFI_IP4_CONFIG2_DATA_TYPE  DataType,
  EFI_EVENT                  Event
  )
{
  Ip4TplGuard         Guard;
  EFI_STATUS          Status;
  Ip4Config2DataItem  *Item = Ip4Config2ItemOf (This, DataType, Event != nullptr, EFI_UNSUPPORTED, &Status);
  if (Item == nullptr) {
    return Status;
  }

  // An event can be registered once for each item; the same event may still be registered for
  // several items.
  if (NetMapLookup (&Item->EventMap, Event) != nullptr) {
    return EFI_ACCESS_DENIED;
  }

  return EFI_ERROR (NetMapAppend (&Item->EventMap, Event, nullptr)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

static EFI_STATUS
EFIAPI
Ip4Config2UnregisterDataNotify (
  EFI_IP4_CONFIG2_PROTOCOL   *This,
  EFI_IP4_CONFIG2_DATA_TYPE  DataType,
  EFI_EVENT                  Event
  )
{
  Ip4TplGuard         Guard;
  EFI_STATUS          Status;
  Ip4Config2DataItem  *Item = Ip4Config2ItemOf (This, DataType, Event != nullptr, EFI_NOT_FOUND, &Status);
  if (Item == nullptr) {
    return Status;
  }

  NetMapItem  *Mapped = NetMapLookup (&Item->EventMap, Event);
  if (Mapped == nullptr) {
    return EFI_NOT_FOUND;
  }

  // This takes out the map entry only. The event remains the caller's to close.
  NetMapTakeItem (&Item->EventMap, Mapped, nullptr);
  return EFI_SUCCESS;
}

//
// Set-up and tear-down.
//

EFI_STATUS
Ip4Config2Setup (
  Ip4Config2Instance  *Instance
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);

  // The smallest interface number no other controller uses; the list
  // stays sorted.
  Instance->Signature = IP4_CONFIG2_INSTANCE_SIGNATURE;
  UINT16      Index   = 0;
  LIST_ENTRY  *Link   = mIp4Config2InstanceList.ForwardLink;
  // With 0, 1 and 3 in use the walk stops at 3 with Index 2, and the new instance is linked before
  // it. On an empty list, or one without a gap, Link is the head and the instance goes to the end.
  for ( ; Link != &mIp4Config2InstanceList; Link = Link->ForwardLink, Index++) {
    if (BASE_CR (Link, Ip4Config2Instance, Link)->IfIndex != Index) {
      break;
    }
  }

  Instance->IfIndex = Index;
  NetListLinkBefore (Link, &Instance->Link);

  // Every item needs its map before the stored variable is read and before any caller can register
  // an event.
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    NetMapSetup (&Instance->DataItem[Type].EventMap);
  }

  Ip4Config2DataItem  *Item = &Instance->DataItem[Ip4Config2DataTypeInterfaceInfo];
  Item->GetData   = Ip4Config2GetInterfaceInfo;
  // The data is part of the instance. The fixed size attribute is what keeps Ip4Config2Teardown
  // from freeing it, so the two belong together.
  Item->Data      = &Instance->InterfaceInfo;
  Item->DataSize  = sizeof (Instance->InterfaceInfo);
  Item->Attribute = IP4_CONFIG2_ITEM_SIZE_FIXED | IP4_CONFIG2_ITEM_VOLATILE;
  Item->Status    = EFI_SUCCESS;

  Instance->Policy = Ip4Config2PolicyStatic;
  Item             = &Instance->DataItem[Ip4Config2DataTypePolicy];
  Item->SetData    = Ip4Config2SetPolicy;
  // The item points at Instance->Policy itself, so a new policy is visible to readers as soon as
  // that field is assigned.
  Item->Data       = &Instance->Policy;
  Item->DataSize   = sizeof (Instance->Policy);
  Item->Attribute  = IP4_CONFIG2_ITEM_SIZE_FIXED;
  Item->Status     = EFI_SUCCESS;

  Instance->DataItem[Ip4Config2DataTypeManualAddress].SetData = Ip4Config2SetManualAddress;
  Instance->DataItem[Ip4Config2DataTypeGateway].SetData       = Ip4Config2SetGateways;
  Instance->DataItem[Ip4Config2DataTypeDnsServer].SetData     = Ip4Config2SetDnsServers;
  for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
    Instance->DataItem[Type].Status = EFI_NOT_FOUND;
  }

  EFI_IP4_CONFIG2_INTERFACE_INFO  *Info = &Instance->InterfaceInfo;
  UnicodeBufferPrint (Info->Name, sizeof (Info->Name), u"eth%d", Instance->IfIndex);
  Info->IfType        = Service->SnpMode.IfType;
  Info->HwAddressSize = Service->SnpMode.HwAddressSize;
  CopyMem (&Info->HwAddress, &Service->SnpMode.CurrentAddress, sizeof (Info->HwAddress));

  // Set before the first step that can fail: Ip4Config2Teardown does the full clean-up, list link
  // and event maps included, only when it finds this flag.
  Instance->Configured = TRUE;

  EFI_STATUS  Status = Ip4Config2ReadVariable (Service->MacString, Instance);
  // A controller without a stored variable gets one written from the defaults just set. Any other
  // read error ends the set-up.
  if (Status == EFI_NOT_FOUND) {
    Status = Ip4Config2WriteVariable (Service->MacString, Instance);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Instance->Ip4Config2.SetData              = Ip4Config2SetData;
  Instance->Ip4Config2.GetData              = Ip4Config2GetData;
  Instance->Ip4Config2.RegisterDataNotify   = Ip4Config2RegisterDataNotify;
  Instance->Ip4Config2.UnregisterDataNotify = Ip4Config2UnregisterDataNotify;

  Status = Ip4FormSetup (Instance);
  // Only the form is undone here; the rest of the instance is left for Ip4Config2Teardown.
  if (EFI_ERROR (Status)) {
    Ip4FormUnload (Instance);
  }

  return Status;
}

VOID
Ip4Config2Teardown (
  Ip4Config2Instance  *Instance
  )
{
  if (Instance->DeclineAddress != nullptr) {
    FreePool (Instance->DeclineAddress);
    Instance->DeclineAddress = nullptr;
  }

  // An instance that was not set up, or is already torn down, has no list link, maps or form to
  // release.
  if (!Instance->Configured) {
    return;
  }

  // The client goes first, because its completion event and callback both carry a pointer to this
  // instance.
  Ip4Config2DropDhcp (Instance);
  // The binding notify would otherwise outlive the instance it names.
  if (Instance->Dhcp4SbNotifyEvent != nullptr) {
    gBS->CloseEvent (Instance->Dhcp4SbNotifyEvent);
    Instance->Dhcp4SbNotifyEvent = nullptr;
  }

  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    Ip4Config2DataItem  *Item = &Instance->DataItem[Type];
    // Items of fixed size keep their data inside the instance; only the others own pool memory.
    if (((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) == 0) && (Item->Data != nullptr)) {
      FreePool (Item->Data);
      Item->Data     = nullptr;
      Item->DataSize = 0;
    }

    NetMapRelease (&Item->EventMap);
  }

  Ip4FormUnload (Instance);
  ListRemoveEntry (&Instance->Link);
  // The entry is made to point to itself, so it no longer refers to its former neighbours in the
  // list.
  InitListHead (&Instance->Link);
  Instance->Configured = FALSE;
}

}
