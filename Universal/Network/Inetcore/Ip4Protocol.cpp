/** @file
  The eight members of EFI_IP4_PROTOCOL. Each checks its arguments and the
  instance's state, raises the task priority level to TPL_CALLBACK for its
  work (Transmit checks the state first) and ends with the deferred
  completions dispatched where it may have queued some.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

static EFI_STATUS EFIAPI Ip4GetModeData (CONST EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                         EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                         EFI_SIMPLE_NETWORK_MODE *SnpModeData);
static EFI_STATUS EFIAPI Ip4Configure (EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
static EFI_STATUS EFIAPI Ip4Groups (EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
static EFI_STATUS EFIAPI Ip4Routes (EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                    EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress);
static EFI_STATUS EFIAPI Ip4Transmit (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
static EFI_STATUS EFIAPI Ip4Receive (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
static EFI_STATUS EFIAPI Ip4Cancel (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
static EFI_STATUS EFIAPI Ip4Poll (EFI_IP4_PROTOCOL *This);

// The initializer is positional, so the order must match EFI_IP4_PROTOCOL. Transmit, Receive and
// Cancel share one signature, and the compiler would not notice if two of them were swapped. Each
// member finds its instance from This alone, so the table works only as a copy held by an
// instance, not when called on directly.
CONST EFI_IP4_PROTOCOL  mIp4ProtocolTemplate = {
  Ip4GetModeData,
  Ip4Configure,
  Ip4Groups,
  Ip4Routes,
  Ip4Transmit,
  Ip4Receive,
  Ip4Cancel,
  Ip4Poll
};

// Each pair is an ICMP type and code. IP4_ICMP_TYPE_COUNT must equal the 23 pairs here: more pairs
// would not compile, while too few would leave trailing { 0, 0 } entries that GetModeData would
// report as real ones.
CONST EFI_IP4_ICMP_TYPE  mIp4SupportedIcmp[IP4_ICMP_TYPE_COUNT] = {
  { 0,  0  },
  { 3,  0  }, { 3, 1 }, { 3, 2 }, { 3, 3 }, { 3, 4 }, { 3, 5 }, { 3, 6 }, { 3, 7 }, { 3, 8 }, { 3, 9 }, { 3, 10 },
  { 3,  11 }, { 3, 12 },
  { 4,  0  },
  { 5,  0  }, { 5, 1 }, { 5, 2 }, { 5, 3 },
  { 8,  0  },
  { 11, 0  }, { 11, 1 },
  { 12, 0  },
};

/// The members' common check: configured, and the default address (when
/// the instance uses it) ready.
static EFI_STATUS
Ip4InstanceReady (
  Ip4ProtocolInstance  *Instance
  )
{
  // State is tested first, so an unconfigured instance gets EFI_NOT_STARTED whatever its address
  // mapping is.
  if (Instance->State != Ip4InstanceConfigured) {
    return EFI_NOT_STARTED;
  }

  return IP4_NO_MAPPING (Instance) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

static EFI_STATUS
EFIAPI
Ip4GetModeData (
  CONST EFI_IP4_PROTOCOL           *This,
  EFI_IP4_MODE_DATA                *Ip4ModeData,
  EFI_MANAGED_NETWORK_CONFIG_DATA  *MnpConfigData,
  EFI_SIMPLE_NETWORK_MODE          *SnpModeData
  )
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  Ip4Service           *Service  = Instance->Service;

  if (Ip4ModeData != nullptr) {
    // Zeroing first means that an instance that is not started reports a route count of 0 and a
    // null route table.
    ZeroMem (Ip4ModeData, sizeof (*Ip4ModeData));
    CopyMem (&Ip4ModeData->ConfigData, &Instance->ConfigData, sizeof (Ip4ModeData->ConfigData));
    Ip4ModeData->IsStarted     = (Instance->State == Ip4InstanceConfigured);
    Ip4ModeData->MaxPacketSize = Service->MaxPacketSize;
    Ip4ModeData->IsConfigured  = FALSE;
    Ip4ModeData->GroupCount    = Instance->GroupCount;
    // The caller gets the instance's own array, not a copy. The cast presents its elements as
    // address bytes, so they have to be in network order, which is how Ip4Groups hands a group on.
    Ip4ModeData->GroupTable    = reinterpret_cast<EFI_IPv4_ADDRESS *>(Instance->Groups);
    Ip4ModeData->IcmpTypeCount = IP4_ICMP_TYPE_COUNT;
    Ip4ModeData->IcmpTypeList  = const_cast<EFI_IP4_ICMP_TYPE *>(mIp4SupportedIcmp);

    // Interface is dereferenced only for a configured instance; the other states take no address
    // or routes from it.
    if (Ip4ModeData->IsStarted) {
      Ip4Interface  *Interface = Instance->Interface;
      // The interface's address and mask replace the ones copied from ConfigData, because with
      // UseDefaultAddress the configuration is not where the address in use comes from.
      Ip4ModeData->ConfigData.StationAddress = Ip4HostToAddress (Interface->Address);
      Ip4ModeData->ConfigData.SubnetMask     = Ip4HostToAddress (Interface->SubnetMask);
      Ip4ModeData->IsConfigured              = Interface->Configured;

      // The exported route table is refreshed before its count and pointer are read. If that
      // fails, the call ends with Ip4ModeData partly filled and the managed network protocol not
      // asked.
      EFI_STATUS  Status = Ip4RouteExport (Instance);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Ip4ModeData->RouteCount = Instance->EfiRouteCount;
      Ip4ModeData->RouteTable = Instance->EfiRouteTable;
    }
  }

  // This runs even when Ip4ModeData is null, and its status becomes the result although the IPv4
  // part may already be filled in.
  return Service->Mnp->GetModeData (Service->Mnp, MnpConfigData, SnpModeData);
}

static EFI_STATUS
EFIAPI
Ip4Configure (
  EFI_IP4_PROTOCOL     *This,
  EFI_IP4_CONFIG_DATA  *IpConfigData
  )
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  EFI_STATUS           Status;

  if (IpConfigData != nullptr) {
    UINT32  Address = Ip4AddressToHost (IpConfigData->StationAddress);
    UINT32  Mask    = Ip4AddressToHost (IpConfigData->SubnetMask);
    // With UseDefaultAddress set, the station address and mask are not looked at, neither here nor
    // in the comparison below.
    if (!IpConfigData->UseDefaultAddress && !Ip4StationAddressOk (Address, Mask)) {
      return EFI_INVALID_PARAMETER;
    }

    // A configured instance keeps its address; only the other fields change.
    if (Instance->State == Ip4InstanceConfigured) {
      EFI_IP4_CONFIG_DATA  *Current = &Instance->ConfigData;
      // Switching between default and fixed address counts as an address change too. To move to
      // another address, the caller must first configure with null, which takes the instance out
      // of the configured state.
      if ((Current->UseDefaultAddress != IpConfigData->UseDefaultAddress) ||
          (!IpConfigData->UseDefaultAddress &&
           ((Ip4AddressToHost (Current->StationAddress) != Address) ||
            (Ip4AddressToHost (Current->SubnetMask) != Mask))))
      {
        return EFI_ALREADY_STARTED;
      }

      if (IP4_NO_MAPPING (Instance)) {
        return EFI_NO_MAPPING;
      }
    }

    Status = Ip4InstanceConfigure (Instance, IpConfigData);
  } else {
    // The state is lowered even if cleaning reports an error, so the instance does not stay
    // configured. It is lowered only from configured, and any other state found after cleaning is
    // kept.
    Status = Ip4InstanceClean (Instance);
    if (Instance->State == Ip4InstanceConfigured) {
      Instance->State = Ip4InstanceUnconfigured;
    }
  }

  // Reached after both configuring and cleaning, whether or not they succeeded, since either can
  // change what the service needs from the link. Its own result is not reported; the caller sees
  // only the instance's status.
  Ip4ServiceConfigureMnp (Instance->Service, FALSE);
  return Status;
}

static EFI_STATUS
EFIAPI
Ip4Groups (
  EFI_IP4_PROTOCOL  *This,
  BOOLEAN           JoinFlag,
  EFI_IPv4_ADDRESS  *GroupAddress
  )
{
  // A null group is accepted only when leaving, where it stands for no particular group; a join
  // has to name one.
  if ((This == nullptr) || (JoinFlag && (GroupAddress == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }

  if ((GroupAddress != nullptr) && !IP4_IS_MULTICAST (Ip4AddressToHost (*GroupAddress))) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  EFI_STATUS           Status    = Ip4InstanceReady (Instance);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The address is a byte array without guaranteed alignment, hence the unaligned read. Unlike the
  // test above, the value is not converted to host order.
  UINT32  Group = (GroupAddress != nullptr) ? ReadUnaligned32 (reinterpret_cast<UINT32 *>(GroupAddress->Addr)) : 0;
  return Ip4InstanceGroups (Instance, JoinFlag, (GroupAddress != nullptr) ? &Group : nullptr);
}

static EFI_STATUS
EFIAPI
Ip4Routes (
  EFI_IP4_PROTOCOL  *This,
  BOOLEAN           DeleteRoute,
  EFI_IPv4_ADDRESS  *SubnetAddress,
  EFI_IPv4_ADDRESS  *SubnetMask,
  EFI_IPv4_ADDRESS  *GatewayAddress
  )
{
  if ((This == nullptr) || (SubnetAddress == nullptr) || (SubnetMask == nullptr) || (GatewayAddress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  EFI_STATUS           Status    = Ip4InstanceReady (Instance);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Ip4Interface  *Interface = Instance->Interface;
  UINT32        Dest       = Ip4AddressToHost (*SubnetAddress);
  UINT32        Netmask    = Ip4AddressToHost (*SubnetMask);
  UINT32        Nexthop    = Ip4AddressToHost (*GatewayAddress);

  if (NetMaskPrefixLength (Netmask) > IP4_MASK_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  // A zero gateway means the subnet is reached directly and skips these tests. Any other gateway
  // must lie in the interface's own subnet and not be a broadcast address. The comparison with
  // Ip4LocalBroadcast relies on the broadcast kinds coming last in that enumeration. Deletion goes
  // through the same tests.
  if ((Nexthop != IP4_ALLZERO_ADDRESS) &&
      (!IP4_NET_EQUAL (Nexthop, Interface->Address, Interface->SubnetMask) ||
       (Ip4AddressCastOnInterface (Nexthop, Interface) >= Ip4LocalBroadcast)))
  {
    return EFI_INVALID_PARAMETER;
  }

  // Only the instance's own table changes. Ip4RouteNextHop searches it before the service's
  // default table, so a route added here takes precedence for this instance.
  return DeleteRoute ? Ip4RouteDelete (Instance->RouteTable, Dest, Netmask, Nexthop)
                     : Ip4RouteAdd (Instance->RouteTable, Dest, Netmask, Nexthop);
}

/// TRUE when Token, or another token with its event, is a key of Map.
static BOOLEAN
Ip4TokenInMap (
  NetMap                    *Map,
  EFI_IP4_COMPLETION_TOKEN  *Token
  )
{
  // The map is keyed by token, so a plain lookup would miss a different token that shares the
  // event; the used list is walked instead. Two pending tokens with one event could not be told
  // apart when it is signalled. Token must not be null.
  for (LIST_ENTRY *Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    EFI_IP4_COMPLETION_TOKEN  *Queued = static_cast<EFI_IP4_COMPLETION_TOKEN *>(
                                          BASE_CR (Link, NetMapItem, Link)->Key);
    if ((Queued == Token) || (Queued->Event == Token->Event)) {
      return TRUE;
    }
  }

  return FALSE;
}

/// The frame that carries the datagram's first fragment is done.
static VOID
Ip4TxDone (
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  EFI_STATUS           IoStatus,
  UINT32               LinkFlag,
  VOID                 *Context
  )
{
  Ip4TxWrap  *Wrap = static_cast<Ip4TxWrap *>(Context);
  // The status must be stored before the release, which may drop the last reference, run
  // Ip4TxWrapFree, signal the event and free Wrap. Ip4FragmentSent stores no status, so for a
  // split datagram the token reports the fate of this frame alone.
  Wrap->Token->Status = IoStatus;
  NbufRelease (Packet);
}

/// Runs when the last reference to a transmitted datagram's data goes.
VOID
EFIAPI
Ip4TxWrapFree (
  VOID  *Context
  )
{
  Ip4TxWrap  *Wrap = static_cast<Ip4TxWrap *>(Context);
  if (Wrap->IpSecRecycleSignal != nullptr) {
    gBS->SignalEvent (Wrap->IpSecRecycleSignal);
  }

  // The token leaves the map before its event is signalled, so a handler can submit it again
  // without EFI_ACCESS_DENIED. There may be no item, as when NetMapAppend failed in Ip4Transmit.
  NetMapItem  *Item = NetMapLookup (&Wrap->IpInstance->TxTokens, Wrap->Token);
  if (Item != nullptr) {
    NetMapTakeItem (&Wrap->IpInstance->TxTokens, Item, nullptr);
  }

  // Sent is FALSE when Ip4Transmit returns an error. The caller then learns of the failure from
  // the return value, and the event stays silent.
  if (Wrap->Sent) {
    gBS->SignalEvent (Wrap->Token->Event);
    DpcLibDispatch ();
  }

  FreePool (Wrap);
}

// Builds a host-order header from the raw packet or from the token and configuration, wraps the
// caller's fragments in a packet and passes both to Ip4SendDatagram. Once the packet exists it
// owns the wrap: releasing its last reference runs Ip4TxWrapFree, which takes the token out of
// TxTokens and, for a datagram that was sent, signals the event. Success therefore means accepted,
// and the outcome arrives later in Token->Status.
static EFI_STATUS
EFIAPI
Ip4Transmit (
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  )
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  if (Instance->State != Ip4InstanceConfigured) {
    return EFI_NOT_STARTED;
  }

  Ip4TplGuard  Guard;
  if (IP4_NO_MAPPING (Instance)) {
    return EFI_NO_MAPPING;
  }

  Ip4Service           *Service = Instance->Service;
  EFI_IP4_CONFIG_DATA  *Config  = &Instance->ConfigData;
  EFI_STATUS           Status   = Ip4TxTokenCheck (Token, Instance->Interface, Config->RawData);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Ip4TokenInMap (&Instance->TxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }

  EFI_IP4_TRANSMIT_DATA  *TxData      = Token->Packet.TxData;
  EFI_IP4_FRAGMENT_DATA  *First       = &TxData->FragmentTable[0];
  // The raw path moves this descriptor past the header, although the table belongs to the caller;
  // the copy lets ON_EXIT put it back.
  EFI_IP4_FRAGMENT_DATA  SavedFirst   = *First;
  UINT8                  *Options     = nullptr;
  UINT32                 OptionLength = 0;
  UINT32                 Gateway      = IP4_ALLZERO_ADDRESS;
  Ip4Header              Head         = {};

  if (Config->RawData) {
    // The caller's own header leads the first fragment: it must be there
    // whole before anything of it is read or skipped.
    if (First->FragmentLength < IP4_MIN_HEADLEN) {
      return EFI_INVALID_PARAMETER;
    }

    EFI_IP4_HEADER  Raw;
    // Copied out because the caller's buffer need not be aligned for the header type.
    CopyMem (&Raw, First->FragmentBuffer, sizeof (Raw));
    UINT32  HeadLen = (UINT32) Raw.HeaderLength * 4;
    // HeaderLength counts 4-byte words: 5 is the bare 20 bytes, and 6 gives a HeadLen of 24 with 4
    // bytes of options. Don't-fragment is required because Ip4SendDatagram refuses to split a raw
    // datagram.
    if ((Raw.HeaderLength < IP4_MIN_HEADLEN / 4) || (First->FragmentLength < HeadLen) ||
        ((NTOHS (Raw.Fragmentation) & IP4_HEAD_DF_MASK) == 0))
    {
      return EFI_INVALID_PARAMETER;
    }

    if (TxData->TotalDataLength > Service->MaxPacketSize) {
      return EFI_BAD_BUFFER_SIZE;
    }

    Head.HeadLen  = Raw.HeaderLength;
    Head.Ver      = Raw.Version;
    Head.Tos      = Raw.TypeOfService;
    // Multi-byte fields become host order here because Ip4BuildHeader swaps them back when it
    // writes the header for the wire.
    Head.Id       = NTOHS (Raw.Identification);
    Head.Fragment = NTOHS (Raw.Fragmentation);
    Head.Ttl      = Raw.TimeToLive;
    Head.Protocol = Raw.Protocol;
    Head.Src      = Ip4AddressToHost (Raw.SourceAddress);
    Head.Dst      = Ip4AddressToHost (Raw.DestinationAddress);
    OptionLength  = HeadLen - IP4_MIN_HEADLEN;
    // Options must be located before the descriptor moves on, as it is computed from the old
    // FragmentBuffer.
    Options       = (OptionLength > 0) ? static_cast<UINT8 *>(First->FragmentBuffer) + IP4_MIN_HEADLEN : nullptr;

    // Ip4BuildHeader puts a fresh header in front, so the caller's must not remain in the payload.
    // With a 24-byte header, a first fragment of 100 bytes shrinks to 76. From here on, every exit
    // must pass ON_EXIT.
    First->FragmentBuffer  = static_cast<UINT8 *>(First->FragmentBuffer) + HeadLen;
    First->FragmentLength -= HeadLen;
  } else {
    BOOLEAN                DontFragment;
    EFI_IP4_OVERRIDE_DATA  *Override = TxData->OverrideData;
    Head.Dst = Ip4AddressToHost (TxData->DestinationAddress);
    // Override data replaces all these fields together; nothing is merged with the configuration.
    // Without it Gateway stays zero, and the next hop of a unicast datagram comes from the route
    // tables.
    if (Override != nullptr) {
      Head.Src      = Ip4AddressToHost (Override->SourceAddress);
      Gateway       = Ip4AddressToHost (Override->GatewayAddress);
      Head.Protocol = Override->Protocol;
      Head.Tos      = Override->TypeOfService;
      Head.Ttl      = Override->TimeToLive;
      DontFragment  = Override->DoNotFragment;
    } else {
      Head.Src      = Instance->Interface->Address;
      Head.Protocol = Config->DefaultProtocol;
      Head.Tos      = Config->TypeOfService;
      Head.Ttl      = Config->TimeToLive;
      DontFragment  = Config->DoNotFragment;
    }

    Head.Fragment = DontFragment ? IP4_HEAD_DF_MASK : 0;
    Options       = static_cast<UINT8 *>(TxData->OptionsBuffer);
    OptionLength  = TxData->OptionsLength;
    // Options are padded to 4 bytes on the wire, so the padded size counts. With a MaxPacketSize
    // of 1480 and 5 bytes of options (padded to 8), 1472 bytes of data fit and 1473 fail. The test
    // must come before sending, because the splitting code overwrites Head.Fragment and with it
    // the don't-fragment bit.
    if (DontFragment && (ALIGN_VALUE (OptionLength, 4) + TxData->TotalDataLength > Service->MaxPacketSize)) {
      return EFI_BAD_BUFFER_SIZE;
    }
  }

  Ip4TxWrap  *Wrap = static_cast<Ip4TxWrap *>(AllocateZeroPool (sizeof (Ip4TxWrap)));
  if (Wrap == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_EXIT;
  }

  Wrap->IpInstance = Instance;
  Wrap->Token      = Token;
  Wrap->Sent       = FALSE;
  Wrap->Life       = IP4_US_TO_SEC (Config->TransmitTimeout);
  // IP4_MAX_HEADLEN bytes are reserved in front so that Ip4BuildHeader can claim room for its
  // header and options. The cast relies on both fragment types having the same layout.
  Wrap->Packet     = NbufWrapFragments (reinterpret_cast<NetExtFragment *>(TxData->FragmentTable),
                                        TxData->FragmentCount, IP4_MAX_HEADLEN, 0, Ip4TxWrapFree, Wrap);
  // No packet exists to run Ip4TxWrapFree, so the wrap is freed directly. Past this point it must
  // go only through the packet's release, or it would be freed twice.
  if (Wrap->Packet == nullptr) {
    FreePool (Wrap);
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_EXIT;
  }

  // Set before the datagram can be sent, so that it cannot overwrite the final status stored by
  // Ip4TxDone.
  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR (NetMapAppend (&Instance->TxTokens, Token, Wrap))) {
    // Releasing the packet frees the wrap; the token is not signalled.
    NbufRelease (Wrap->Packet);
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_EXIT;
  }

  // Sent must be set before the call, as the frame may complete, and Wrap be freed, before the
  // call returns. After a success Wrap must not be touched.
  Wrap->Sent = TRUE;
  Status     = Ip4SendDatagram (Service, Instance, Wrap->Packet, &Head, Options, OptionLength, Gateway, Ip4TxDone,
                                Wrap);
  if (EFI_ERROR (Status)) {
    // A failed send leaves this reference to the datagram with the caller, so Wrap is still valid.
    // Sent is cleared before the release, otherwise Ip4TxWrapFree would signal a token whose
    // failure is also being returned.
    Wrap->Sent = FALSE;
    NbufRelease (Wrap->Packet);
  }

// Success passes here as well: the fragment table is the caller's again as soon as the call
// returns.
ON_EXIT:
  *First = SavedFirst;
  return Status;
}

static EFI_STATUS
EFIAPI
Ip4Receive (
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  )
{
  if ((This == nullptr) || (Token == nullptr) || (Token->Event == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  // Only the state is checked, not the address mapping, so a receive can be queued while the
  // default address is still awaited.
  if (Instance->State != Ip4InstanceConfigured) {
    return EFI_NOT_STARTED;
  }

  if (Ip4TokenInMap (&Instance->RxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }

  // The token is queued before delivery is tried, so a datagram that is already waiting can
  // complete it within this call.
  EFI_STATUS  Status = NetMapAppend (&Instance->RxTokens, Token, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = Ip4InstanceDeliver (Instance);
  DpcLibDispatch ();
  return Status;
}

static EFI_STATUS
EFIAPI
Ip4Cancel (
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  )
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  EFI_STATUS           Status    = Ip4InstanceReady (Instance);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A null Token is passed on rather than refused; the protocol defines it as a request to cancel
  // everything pending.
  return Ip4InstanceCancel (Instance, Token);
}

static EFI_STATUS
EFIAPI
Ip4Poll (
  EFI_IP4_PROTOCOL  *This
  )
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4TplGuard          Guard;
  Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  // Only an unconfigured instance is refused. One still waiting for its default address may poll,
  // which helps the traffic it depends on to move.
  if (Instance->State == Ip4InstanceUnconfigured) {
    return EFI_NOT_STARTED;
  }

  return Instance->Service->Mnp->Poll (Instance->Service->Mnp);
}

}
