/** @file
  The protocol instance behind each IPv4 child: its configuration and
  clean-up, token cancellation, multicast groups, the checks of a transmit
  token, the service's managed-network configuration that follows the
  instances' promiscuous wishes, and the service's 1-second timer.

  Runs at TPL_CALLBACK: the members raise the level for their work and the
  timer is notified there.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

// Puts a new child into the unconfigured state. The zeroing comes first because the signature, the
// protocol copy and the list heads set after it would otherwise be wiped. Each child gets its own
// copy of the protocol template, so its address can lead back to the instance.
VOID
Ip4InstanceInit (
  Ip4Service           *Service,
  Ip4ProtocolInstance  *Instance
  )
{
  ZeroMem (Instance, sizeof (*Instance));
  Instance->Signature = IP4_PROTOCOL_SIGNATURE;
  CopyMem (&Instance->Ip4Proto, &mIp4ProtocolTemplate, sizeof (Instance->Ip4Proto));
  Instance->State   = Ip4InstanceUnconfigured;
  Instance->Service = Service;
  InitListHead (&Instance->Link);
  NetMapSetup (&Instance->RxTokens);
  NetMapSetup (&Instance->TxTokens);
  InitListHead (&Instance->Received);
  InitListHead (&Instance->Delivered);
  InitListHead (&Instance->AddrLink);
  // The lock raises to TPL_NOTIFY, above the callback level of the other members, because it
  // guards the Delivered list against recycling.
  InitializeLock (&Instance->RecycleLock, TPL_NOTIFY);
}

/// Drops the instance's route table and its reference on the next one.
static VOID
Ip4InstanceDropRouteTable (
  Ip4ProtocolInstance  *Instance
  )
{
  if (Instance->RouteTable == nullptr) {
    return;
  }

  // Next is read and released before the table itself, since the table may be gone after its own
  // release. The reference on Next is the one taken in Ip4InstanceConfigure for the service's
  // default table.
  if (Instance->RouteTable->Next != nullptr) {
    Ip4RouteTableRelease (Instance->RouteTable->Next);
  }

  Ip4RouteTableRelease (Instance->RouteTable);
  // Clearing the pointer makes a second call harmless, so both the error path and the clean-up may
  // use this.
  Instance->RouteTable = nullptr;
}

// Configures a fresh instance, or swaps the settings of one already configured. EFI_NO_MAPPING has
// two meanings: without a default interface or default route table the instance stays
// unconfigured, but when only the address is still awaited it is fully configured. The State field
// tells the two apart.
EFI_STATUS
Ip4InstanceConfigure (
  Ip4ProtocolInstance  *Instance,
  EFI_IP4_CONFIG_DATA  *Config
  )
{
  Ip4Service  *Service = Instance->Service;

  // A configured instance keeps its interface and route table. Its pending tokens are cancelled
  // under the old settings first, and if that fails the old settings stay.
  if (Instance->State == Ip4InstanceConfigured) {
    if (EFI_ERROR (Ip4InstanceCancel (Instance, nullptr))) {
      return EFI_DEVICE_ERROR;
    }

    CopyMem (&Instance->ConfigData, Config, sizeof (*Config));
    return EFI_SUCCESS;
  }

  Instance->RouteTable = Ip4RouteTableNew ();
  if (Instance->RouteTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS    Status;
  Ip4Interface  *Interface;
  if (Config->UseDefaultAddress) {
    if (Service->State == Ip4ServiceUnstarted) {
      Status = Ip4DhcpAutoStart (&Service->Ip4Config2Instance);
      if (EFI_ERROR (Status)) {
        goto ON_ERROR;
      }
    }

    Interface = Service->DefaultInterface;
    if ((Interface == nullptr) || (Service->DefaultRouteTable == nullptr)) {
      Status = EFI_NO_MAPPING;
      goto ON_ERROR;
    }

    // Both counts are taken together once nothing in this branch can fail any more. The interface
    // count is given back by Ip4InterfaceRelease and the table count by Ip4InstanceDropRouteTable,
    // which finds it through Next.
    Interface->RefCnt++;
    Service->DefaultRouteTable->RefCnt++;
    Instance->RouteTable->Next = Service->DefaultRouteTable;
  } else {
    UINT32  Address = Ip4AddressToHost (Config->StationAddress);
    UINT32  Mask    = Ip4AddressToHost (Config->SubnetMask);
    // Instances with the same address and mask share one interface, so only its count goes up; a
    // new one is made when none matches.
    Interface = Ip4InterfaceByAddressAndMask (Service, Address, Mask);
    if (Interface != nullptr) {
      Interface->RefCnt++;
    } else {
      Interface = Ip4InterfaceNew (Service->Mnp, Service->Controller, Service->Image);
      if (Interface == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        goto ON_ERROR;
      }

      if (EFI_ERROR (Ip4InterfaceSetAddress (Interface, Address, Mask))) {
        Ip4InterfaceRelease (Interface, Instance);
        Status = EFI_DEVICE_ERROR;
        goto ON_ERROR;
      }

      // The interface joins the service's list only after its address is set, so that a lookup by
      // address and mask doesn't meet a half-made one.
      ListInsertTail (&Service->Interfaces, &Interface->Link);
    }

    Status = Ip4RouteAdd (Instance->RouteTable, Address, Mask, IP4_ALLZERO_ADDRESS);
    if (EFI_ERROR (Status)) {
      Ip4InterfaceRelease (Interface, Instance);
      goto ON_ERROR;
    }
  }

  if (Interface->Arp != nullptr) {
    EFI_ARP_PROTOCOL  *Arp;
    // Opening ARP by child controller records this child as a user of the ARP handle.
    // Ip4InstanceClean closes it again with the same agent and controller handles, so the two
    // calls must stay matched.
    Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&Arp),
                                Service->Image, Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR (Status)) {
      Ip4InterfaceRelease (Interface, Instance);
      goto ON_ERROR;
    }
  }

  Instance->Interface = Interface;
  // Ip4ServiceConfigureMnp finds the instance's promiscuous wish through this list. Nothing can
  // fail from here on, so no error path has to unlink it.
  ListInsertTail (&Interface->IpInstances, &Instance->AddrLink);
  CopyMem (&Instance->ConfigData, Config, sizeof (*Config));
  Instance->State = Ip4InstanceConfigured;

  // The instance works as soon as the default address arrives.
  if (Config->UseDefaultAddress && !Interface->Configured) {
    return EFI_NO_MAPPING;
  }

  return EFI_SUCCESS;

ON_ERROR:
  Ip4InstanceDropRouteTable (Instance);
  return Status;
}

// Undoes the configuration in dependency order: tokens and groups go first because cancelling and
// leaving still need the interface, then the interface and the routes. On EFI_DEVICE_ERROR the
// interface and routes are untouched, though some tokens or groups may already be gone. State is
// left for the caller to change.
EFI_STATUS
Ip4InstanceClean (
  Ip4ProtocolInstance  *Instance
  )
{
  if (EFI_ERROR (Ip4InstanceCancel (Instance, nullptr)) || EFI_ERROR (Ip4InstanceGroups (Instance, FALSE, nullptr))) {
    return EFI_DEVICE_ERROR;
  }

  // Data the application still holds stays valid until it recycles it;
  // its wraps no longer lead back to this instance.
  AcquireLock (&Instance->RecycleLock);
  while (!IsListEmpty (&Instance->Delivered)) {
    Ip4RxWrap  *Wrap = BASE_CR (Instance->Delivered.ForwardLink, Ip4RxWrap, Link);
    ListRemoveEntry (&Wrap->Link);
    // A self-linked entry can be removed again without touching another list.
    InitListHead (&Wrap->Link);
    Wrap->IpInstance = nullptr;
  }

  ReleaseLock (&Instance->RecycleLock);

  // Datagrams that never met a receive token go with the instance.
  NbufReleaseList (&Instance->Received);

  if (Instance->Interface != nullptr) {
    ListRemoveEntry (&Instance->AddrLink);
    InitListHead (&Instance->AddrLink);
    // The ARP protocol is closed before the interface is released, since the release may drop the
    // last reference and the ArpHandle with it.
    if (Instance->Interface->Arp != nullptr) {
      gBS->CloseProtocol (Instance->Interface->ArpHandle, &gEfiArpProtocolGuid, Instance->Service->Image,
                          Instance->Handle);
    }

    Ip4InterfaceRelease (Instance->Interface, Instance);
    Instance->Interface = nullptr;
  }

  Ip4InstanceDropRouteTable (Instance);

  if (Instance->EfiRouteTable != nullptr) {
    FreePool (Instance->EfiRouteTable);
    Instance->EfiRouteTable = nullptr;
    Instance->EfiRouteCount = 0;
  }

  if (Instance->Groups != nullptr) {
    FreePool (Instance->Groups);
    Instance->Groups     = nullptr;
    Instance->GroupCount = 0;
  }

  // Both maps are empty here, because Ip4InstanceCancel succeeds without a token only when no item
  // is left in either.
  NetMapRelease (&Instance->RxTokens);
  NetMapRelease (&Instance->TxTokens);
  return EFI_SUCCESS;
}

/// Cancels the frames of one pending transmit.
static EFI_STATUS
EFIAPI
Ip4CancelTxToken (
  NetMap      *Map,
  NetMapItem  *Item,
  VOID        *Context
  )
{
  EFI_IP4_COMPLETION_TOKEN  *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
  // A null Context matches every item; otherwise only the item whose key is that very token is
  // cancelled.
  if ((Token != nullptr) && (Token != Item->Key)) {
    return EFI_SUCCESS;
  }

  Ip4TxWrap  *Wrap = static_cast<Ip4TxWrap *>(Item->Value);
  Ip4CancelDatagram (Wrap->IpInstance->Interface, Wrap->Packet, EFI_ABORTED);
  // A token found ends the walk.
  return (Token != nullptr) ? EFI_ABORTED : EFI_SUCCESS;
}

/// Completes a pending receive with EFI_ABORTED.
static VOID
Ip4AbortRxToken (
  NetMap      *Map,
  NetMapItem  *Item
  )
{
  // The map's key is the token itself. It is taken out before the event is signalled, so the
  // application can queue the same token again from its handler.
  EFI_IP4_COMPLETION_TOKEN  *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(NetMapTakeItem (Map, Item, nullptr));
  Token->Status        = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  gBS->SignalEvent (Token->Event);
}

// Cancels one token, or all of them when Token is null. A single token is looked for in both maps
// and gives EFI_NOT_FOUND if neither holds it.
EFI_STATUS
Ip4InstanceCancel (
  Ip4ProtocolInstance       *Instance,
  EFI_IP4_COMPLETION_TOKEN  *Token
  )
{
  BOOLEAN  Found = FALSE;

  if (Token != nullptr) {
    // The lookup must come before the walk, because a completed transmit leaves the map and could
    // no longer be found.
    Found = NetMapLookup (&Instance->TxTokens, Token) != nullptr;
    if (Found) {
      NetMapForEach (&Instance->TxTokens, Ip4CancelTxToken, Token);
    }
  } else {
    NetMapForEach (&Instance->TxTokens, Ip4CancelTxToken, nullptr);
  }

  if (Token != nullptr) {
    NetMapItem  *Item = NetMapLookup (&Instance->RxTokens, Token);
    if (Item != nullptr) {
      Ip4AbortRxToken (&Instance->RxTokens, Item);
      Found = TRUE;
    }
  } else {
    // Each abort removes the first item, so the loop restarts from the head until the list is
    // empty.
    while (!NetMapHasNoItems (&Instance->RxTokens)) {
      Ip4AbortRxToken (&Instance->RxTokens, BASE_CR (Instance->RxTokens.Used.ForwardLink, NetMapItem, Link));
    }
  }

  // Frames cancelled at the link complete through their DPCs.
  DpcLibDispatch ();

  if (Token != nullptr) {
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  // Checked only after the DPCs have run. A transmit that could not be completed is still in the
  // map and turns into EFI_DEVICE_ERROR, which stops Ip4InstanceConfigure and Ip4InstanceClean.
  return (NetMapHasNoItems (&Instance->TxTokens) && NetMapHasNoItems (&Instance->RxTokens)) ? EFI_SUCCESS
                                                                                             : EFI_DEVICE_ERROR;
}

// Joins or leaves multicast groups. Group is in network byte order, as is the stored list, while
// the IGMP calls take host order. Joining needs a non-null Group; leaving with a null Group leaves
// them all.
EFI_STATUS
Ip4InstanceGroups (
  Ip4ProtocolInstance  *Instance,
  BOOLEAN              JoinFlag,
  UINT32               *Group
  )
{
  if (JoinFlag) {
    for (UINT32 Index = 0; Index < Instance->GroupCount; Index++) {
      if (Instance->Groups[Index] == *Group) {
        return EFI_ALREADY_STARTED;
      }
    }

    // The longer list is a separate allocation, so the old one stays valid until the IGMP join has
    // succeeded and a failure only has to free the new one.
    UINT32  *Members = Ip4GroupListAppend (Instance->Groups, Instance->GroupCount, *Group);
    if (Members == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    if (EFI_ERROR (Ip4IgmpJoin (Instance, NTOHL (*Group)))) {
      FreePool (Members);
      return EFI_DEVICE_ERROR;
    }

    if (Instance->Groups != nullptr) {
      FreePool (Instance->Groups);
    }

    Instance->Groups = Members;
    Instance->GroupCount++;
    return EFI_SUCCESS;
  }

  // Walking from the end keeps the remaining indexes valid as entries are removed: with three
  // groups it visits 2, 1 and 0. If a leave fails midway, the list still names exactly the groups
  // not yet left.
  for (UINT32 Index = Instance->GroupCount; Index > 0; Index--) {
    UINT32  Address = Instance->Groups[Index - 1];
    if ((Group != nullptr) && (Address != *Group)) {
      continue;
    }

    if (EFI_ERROR (Ip4IgmpLeave (Instance, NTOHL (Address)))) {
      return EFI_DEVICE_ERROR;
    }

    Instance->GroupCount = Ip4GroupListRemove (Instance->Groups, Instance->GroupCount, Address);
    if (Instance->GroupCount == 0) {
      FreePool (Instance->Groups);
      Instance->Groups = nullptr;
    }

    if (Group != nullptr) {
      return EFI_SUCCESS;
    }
  }

  return (Group != nullptr) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Without Force, MNP is configured again only when the combined promiscuous wish has changed. With
// Force, the stored configuration is applied as it stands, with no look at the instances.
EFI_STATUS
Ip4ServiceConfigureMnp (
  Ip4Service  *Service,
  BOOLEAN     Force
  )
{
  if (!Force) {
    BOOLEAN  Wanted = FALSE;
    for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
      Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
      // Cleared before the walk so that the flag drops when the last instance that wanted it has
      // gone.
      Interface->PromiscuousRx = FALSE;
      for (LIST_ENTRY *Entry = Interface->IpInstances.ForwardLink; Entry != &Interface->IpInstances;
           Entry = Entry->ForwardLink)
      {
        if (IP4_INSTANCE_FROM_ADDR_LINK (Entry)->ConfigData.AcceptPromiscuous) {
          Interface->PromiscuousRx = TRUE;
        }
      }

      Wanted = Wanted || Interface->PromiscuousRx;
    }

    if (Wanted == Service->MnpConfigData.EnablePromiscuousReceive) {
      return EFI_SUCCESS;
    }

    Service->MnpConfigData.EnablePromiscuousReceive = Wanted;
  }

  EFI_STATUS  Status = Service->Mnp->Configure (Service->Mnp, &Service->MnpConfigData);
  if (EFI_ERROR (Status) && !Force) {
    // The flag was changed only because it differed, so inverting it restores the old value and
    // the next call tries again.
    Service->MnpConfigData.EnablePromiscuousReceive = !Service->MnpConfigData.EnablePromiscuousReceive;
  }

  return Status;
}

BOOLEAN
Ip4StationAddressOk (
  UINT32  Address,
  UINT32  Mask
  )
{
  // An empty mask goes only with the all-zero address, that is, a station with no address yet.
  if (Mask == 0) {
    return Address == IP4_ALLZERO_ADDRESS;
  }

  INTN  Length = NetMaskPrefixLength (Mask);
  // A length beyond IP4_MASK_MAX means the mask's one bits are not contiguous.
  if (Length > IP4_MASK_MAX) {
    return FALSE;
  }

  INTN  Type = NetIp4AddressClass (Address);
  if ((Type > IP4_ADDR_CLASSC) || !NetIsIp4Unicast (Address, Mask)) {
    return FALSE;
  }

  // Nor the broadcast of its classful network narrowed by the mask.
  UINT32  Classful = gIp4AllMasks[MIN (Length, Type << 3)];
  return (Address | Classful) != IP4_ALLONE_ADDRESS;
}

// Checks a transmit token before anything is built from it. With RawData the checks end after the
// fragments, as options, overrides and header length are then not used.
EFI_STATUS
Ip4TxTokenCheck (
  EFI_IP4_COMPLETION_TOKEN  *Token,
  Ip4Interface              *Interface,
  BOOLEAN                   RawData
  )
{
  if ((Token == nullptr) || (Token->Event == nullptr) || (Token->Packet.TxData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_IP4_TRANSMIT_DATA  *TxData = Token->Packet.TxData;
  if ((TxData->TotalDataLength == 0) || (TxData->FragmentCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }

  // The sum is 64 bits wide so that it can't wrap: two fragments of 0x80000001 bytes would add up
  // to 2 in 32 bits and match a TotalDataLength of 2.
  UINT64  Count = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    if ((TxData->FragmentTable[Index].FragmentBuffer == nullptr) ||
        (TxData->FragmentTable[Index].FragmentLength == 0))
    {
      return EFI_INVALID_PARAMETER;
    }

    Count += TxData->FragmentTable[Index].FragmentLength;
  }

  if (Count != TxData->TotalDataLength) {
    return EFI_INVALID_PARAMETER;
  }

  if (RawData) {
    return EFI_SUCCESS;
  }

  if ((TxData->OptionsLength > IP4_MAX_OPTION_LEN) ||
      ((TxData->OptionsLength != 0) && (TxData->OptionsBuffer == nullptr)))
  {
    return EFI_INVALID_PARAMETER;
  }

  if ((TxData->OptionsLength != 0) &&
      !Ip4OptionsValid (static_cast<UINT8 *>(TxData->OptionsBuffer), TxData->OptionsLength, FALSE))
  {
    return EFI_INVALID_PARAMETER;
  }

  EFI_IP4_OVERRIDE_DATA  *Override = TxData->OverrideData;
  if (Override != nullptr) {
    UINT32  Src     = Ip4AddressToHost (Override->SourceAddress);
    UINT32  Gateway = Ip4AddressToHost (Override->GatewayAddress);
    if ((NetIp4AddressClass (Src) > IP4_ADDR_CLASSC) || (Src == IP4_ALLONE_ADDRESS) ||
        (Ip4AddressCastOnInterface (Src, Interface) >= Ip4LocalBroadcast))
    {
      return EFI_INVALID_PARAMETER;
    }

    // A zero gateway means no override. Any other must be a class A to C address on the
    // interface's own subnet and not a broadcast.
    if ((Gateway != IP4_ALLZERO_ADDRESS) &&
        ((NetIp4AddressClass (Gateway) > IP4_ADDR_CLASSC) ||
         !IP4_NET_EQUAL (Gateway, Interface->Address, Interface->SubnetMask) ||
         (Ip4AddressCastOnInterface (Gateway, Interface) >= Ip4LocalBroadcast)))
    {
      return EFI_INVALID_PARAMETER;
    }
  }

  // Options are padded to whole 32-bit words: 5 bytes count as 8 and give a 28-byte header. The
  // sum below can't overflow, since TotalDataLength was limited above.
  UINT32  HeadLen = IP4_MIN_HEADLEN + ALIGN_VALUE (TxData->OptionsLength, 4);
  if ((HeadLen > IP4_MAX_HEADLEN) || (TxData->TotalDataLength + HeadLen > IP4_MAX_PACKET_SIZE)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
Ip4TxTokenTicking (
  NetMap      *Map,
  NetMapItem  *Item,
  VOID        *Context
  )
{
  Ip4TxWrap  *Wrap = static_cast<Ip4TxWrap *>(Item->Value);
  // A Life of zero means no timeout. A wrap with Life 3 is cancelled on the third call, and since
  // Life then stays at zero it is not cancelled twice.
  if ((Wrap->Life > 0) && (--Wrap->Life == 0)) {
    // The completions take the token out of the map.
    Ip4CancelDatagram (Wrap->IpInstance->Interface, Wrap->Packet, EFI_ABORTED);
  }

  return EFI_SUCCESS;
}

VOID
EFIAPI
Ip4ServiceTimer (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  Ip4Service  *Service   = static_cast<Ip4Service *>(Context);
  // Remembered before the new state is stored, so that the change from no media to media can be
  // seen below.
  BOOLEAN     OldMedia   = Service->MediaPresent;

  Ip4PacketTicking (Service);
  Ip4IgmpTicking (Service);

  EFI_SIMPLE_NETWORK_MODE  SnpMode;
  EFI_STATUS               Status = Service->Mnp->GetModeData (Service->Mnp, nullptr, &SnpMode);
  // EFI_NOT_STARTED is let through because MNP still fills in the mode data when it is not
  // configured.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    return;
  }

  Service->MediaPresent = SnpMode.MediaPresent;
  // Only the arrival of media under the DHCP policy asks for a new configuration; a link that
  // stays up or goes down signals nothing.
  if (!OldMedia && Service->MediaPresent && (Service->Ip4Config2Instance.Policy == Ip4Config2PolicyDhcp)) {
    gBS->SignalEvent (Service->ReconfigEvent);
    DpcLibDispatch ();
  }
}

}
