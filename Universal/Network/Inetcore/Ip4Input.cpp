/** @file
  The input path: every frame the default interface receives is checked,
  stripped of surplus link bytes and of its header, reassembled when it is
  a fragment, passed through the inbound IPsec hook, and handed to ICMP,
  IGMP or every instance that accepts it, where it waits for the
  instance's receive tokens. A once-per-second tick ages reassembly,
  undelivered datagrams and transmit tokens.

  The receive callback runs in a DPC at TPL_CALLBACK. The Delivered list of
  an instance is shared with the applications' recycle signals
  (TPL_NOTIFY) and changed only under the instance's recycle lock.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

EFI_STATUS
Ip4ReceiveOnDefaultInterface (
  Ip4Service  *Service
  )
{
  if (Service->DefaultInterface == nullptr) {
    return EFI_NOT_STARTED;
  }

  EFI_STATUS  Status = Ip4LinkReceive (Service->DefaultInterface, nullptr, Ip4FrameReceived, Service);
  return (Status == EFI_ALREADY_STARTED) ? EFI_SUCCESS : Status;
}

/// The header at the front of a packet when its version, header length and
/// the packet's length allow reading it; NULL otherwise. The link layer
/// keeps the first 60 bytes of a frame contiguous.
static Ip4Header *
Ip4LocateHeader (
  NetBuf  *Packet,
  UINT8   **Options,
  UINT32  *OptionLength
  )
{
  if (Packet->TotalSize < IP4_MIN_HEADLEN) {
    return nullptr;
  }

  Ip4Header  *Head = reinterpret_cast<Ip4Header *>(NbufByteAt (Packet, 0, nullptr));
  UINT32     Index = 0;
  NbufByteAt (Packet, 0, &Index);
  UINT32     Contiguous = Packet->BlockOp[Index].Size;
  UINT32     HeadLen    = (UINT32) Head->HeadLen * 4;
  if ((Contiguous < IP4_MIN_HEADLEN) || (Head->Ver != IP4_VERSION) || (HeadLen < IP4_MIN_HEADLEN) ||
      (HeadLen > Packet->TotalSize) || (HeadLen > Contiguous))
  {
    return nullptr;
  }

  *OptionLength = HeadLen - IP4_MIN_HEADLEN;
  *Options      = (*OptionLength > 0) ? reinterpret_cast<UINT8 *>(Head) + IP4_MIN_HEADLEN : nullptr;
  return Head;
}

EFI_STATUS
Ip4CheckDatagram (
  Ip4Service  *Service,
  NetBuf      **Packet,
  Ip4Header   *Head,
  UINT8       *Options,
  UINT32      OptionLength,
  UINT32      LinkFlag
  )
{
  NetBuf  *Datagram = *Packet;

  // Nothing of the header is used before its length, version and header
  // length are known to hold.
  if (Datagram->TotalSize < IP4_MIN_HEADLEN) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32  HeadLen  = (UINT32) Head->HeadLen * 4;
  UINT32  TotalLen = NTOHS (Head->TotalLen);
  if ((Head->Ver != IP4_VERSION) || (HeadLen < IP4_MIN_HEADLEN) || (HeadLen > TotalLen) ||
      (HeadLen > Datagram->TotalSize) || (HeadLen != IP4_MIN_HEADLEN + OptionLength))
  {
    return EFI_INVALID_PARAMETER;
  }

  if (Datagram->TotalSize > TotalLen) {
    NbufCut (Datagram, Datagram->TotalSize - TotalLen, FALSE);
  }

  // Every header is checked: no peer sends a zero header checksum, and a
  // header whose correct checksum is 0 passes the sum anyway.
  if ((TotalLen != Datagram->TotalSize) || (NetSumBlock (reinterpret_cast<UINT8 *>(Head), HeadLen) != 0xFFFF)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4HeaderToHostOrder (Head);
  Datagram->Ip.Ip4 = Head;

  Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (Datagram);
  Info->LinkFlag = LinkFlag;
  Info->CastType = Ip4DestinationCast (Service, Head->Dst, Head->Src);
  Info->Start    = (Head->Fragment & IP4_HEAD_OFFSET_MASK) << 3;
  Info->Length   = Head->TotalLen - HeadLen;
  Info->End      = Info->Start + Info->Length;
  Info->Life     = 0;
  Info->Status   = EFI_SUCCESS;

  if ((Info->CastType == Ip4NotLocal) || (Info->End > IP4_MAX_PACKET_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((OptionLength > 0) && !Ip4OptionsValid (Options, OptionLength, TRUE)) {
    return EFI_INVALID_PARAMETER;
  }

  NbufCut (Datagram, HeadLen, TRUE);

  if (IP4_LAST_FRAGMENT (Head->Fragment) && IP4_FIRST_FRAGMENT (Head->Fragment)) {
    return EFI_SUCCESS;
  }

  // A fragment may not say "don't fragment", carries data, and all but
  // the last carry a multiple of 8 bytes.
  if (IP4_DO_NOT_FRAGMENT (Head->Fragment) || (Info->Length == 0) ||
      (!IP4_LAST_FRAGMENT (Head->Fragment) && (Info->Length % 8 != 0)))
  {
    return EFI_INVALID_PARAMETER;
  }

  *Packet = Ip4AssembleFragment (&Service->Assemble, Datagram);
  return (*Packet != nullptr) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID
Ip4FrameReceived (
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  EFI_STATUS           IoStatus,
  UINT32               LinkFlag,
  VOID                 *Context
  )
{
  Ip4Service  *Service = static_cast<Ip4Service *>(Context);
  ASSERT (Service->Signature == IP4_SERVICE_SIGNATURE);

  if (EFI_ERROR (IoStatus) || (Service->State == Ip4ServiceDestroying)) {
    if (Packet != nullptr) {
      NbufRelease (Packet);
    }

    return;
  }

  UINT8      *Options     = nullptr;
  UINT32     OptionLength = 0;
  Ip4Header  *Head        = (Packet != nullptr) ? Ip4LocateHeader (Packet, &Options, &OptionLength) : nullptr;
  if (Head == nullptr) {
    goto RESTART;
  }

  if (EFI_ERROR (Ip4CheckDatagram (Service, &Packet, Head, Options, OptionLength, LinkFlag))) {
    goto RESTART;
  }

  // A reassembled datagram carries the header and options of its first
  // fragment.
  Head         = Packet->Ip.Ip4;
  OptionLength = (UINT32) Head->HeadLen * 4 - IP4_MIN_HEADLEN;
  Options      = (OptionLength > 0) ? reinterpret_cast<UINT8 *>(Head) + IP4_MIN_HEADLEN : nullptr;

  if (EFI_ERROR (Ip4IpsecHook (Service, &Head, &Packet, &Options, &OptionLength, EfiIPsecInBound, nullptr))) {
    goto RESTART;
  }

  // Tunnel mode: the inner datagram, with a header of its own, replaced
  // the outer one and is checked as received.
  if (Ip4HeaderIsZero (Head)) {
    Head = Ip4LocateHeader (Packet, &Options, &OptionLength);
    if ((Head == nullptr) || EFI_ERROR (Ip4CheckDatagram (Service, &Packet, Head, Options, OptionLength, LinkFlag))) {
      goto RESTART;
    }

    Head         = Packet->Ip.Ip4;
    OptionLength = (UINT32) Head->HeadLen * 4 - IP4_MIN_HEADLEN;
    Options      = (OptionLength > 0) ? reinterpret_cast<UINT8 *>(Head) + IP4_MIN_HEADLEN : nullptr;
  }

  IP4_GET_CLIP_INFO (Packet)->Status = EFI_SUCCESS;

  switch (Head->Protocol) {
    case IP4_PROTOCOL_ICMP:
      Ip4IcmpInput (Service, Head, Packet);
      break;

    case IP4_PROTOCOL_IGMP:
      Ip4IgmpInput (Service, Head, Packet);
      break;

    default:
      Ip4Demux (Service, Head, Packet, Options, OptionLength);
      break;
  }

  Packet = nullptr;
  DpcLibDispatch ();

RESTART:
  if (Packet != nullptr) {
    NbufRelease (Packet);
  }

  Ip4ReceiveOnDefaultInterface (Service);
}

EFI_STATUS
Ip4Demux (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet,
  UINT8       *Options,
  UINT32      OptionLength
  )
{
  INTN  Enqueued = 0;
  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured) {
      Enqueued += Ip4InterfaceQueue (Service, Head, Packet, Options, OptionLength, Interface);
    }
  }

  // The instances hold their own shares now.
  NbufRelease (Packet);
  if (Enqueued == 0) {
    return EFI_NOT_FOUND;
  }

  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured) {
      Ip4InterfaceDeliver (Service, Interface);
    }
  }

  return EFI_SUCCESS;
}

/// A private copy of a datagram for an instance that receives raw data:
/// the header (network byte order) and options in front of the payload.
static NetBuf *
Ip4RawDatagram (
  Ip4Header  *Head,
  NetBuf     *Packet,
  UINT8      *Options,
  UINT32     OptionLength
  )
{
  UINT32  HeadLen = IP4_MIN_HEADLEN + OptionLength;
  NetBuf  *Raw    = NbufDeepCopy (Packet, nullptr, HeadLen);
  if (Raw == nullptr) {
    return nullptr;
  }

  UINT8  *Front = NbufClaimSpace (Raw, HeadLen, TRUE);
  ASSERT (Front != NULL);
  CopyMem (Front, Head, IP4_MIN_HEADLEN);
  Ip4HeaderToNetworkOrder (reinterpret_cast<Ip4Header *>(Front));
  if (OptionLength > 0) {
    CopyMem (Front + IP4_MIN_HEADLEN, Options, OptionLength);
  }

  Raw->Ip.Ip4 = reinterpret_cast<Ip4Header *>(Front);
  return Raw;
}

INTN
Ip4InterfaceQueue (
  Ip4Service    *Service,
  Ip4Header     *Head,
  NetBuf        *Packet,
  UINT8         *Options,
  UINT32        OptionLength,
  Ip4Interface  *Interface
  )
{
  Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (Packet);
  INTN         LocalType;

  if ((Info->CastType == Ip4Multicast) || (Info->CastType == Ip4LocalBroadcast)) {
    LocalType = Info->CastType;
  } else if (Interface->Address == IP4_ALLZERO_ADDRESS) {
    LocalType = Ip4LocalHost;
  } else {
    LocalType = Ip4AddressCastOnInterface (Head->Dst, Interface);
    if ((LocalType == Ip4NotLocal) && Interface->PromiscuousRx) {
      LocalType = Ip4Promiscuous;
    }
  }

  if (LocalType == Ip4NotLocal) {
    return 0;
  }

  INTN  SavedType = Info->CastType;
  Info->CastType = LocalType;

  INTN  Count = 0;
  for (LIST_ENTRY *Link = Interface->IpInstances.ForwardLink; Link != &Interface->IpInstances;
       Link = Link->ForwardLink)
  {
    Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_ADDR_LINK (Link);
    // An instance that receives raw data gets the whole datagram, header
    // included, in a copy of its own.
    if (Instance->ConfigData.RawData) {
      if ((Instance->State != Ip4InstanceConfigured) || !Ip4InstanceAccepts (Instance, Head, Packet)) {
        continue;
      }

      NetBuf  *Raw = Ip4RawDatagram (Head, Packet, Options, OptionLength);
      if (Raw == nullptr) {
        continue;
      }

      if (!EFI_ERROR (Ip4InstanceQueue (Instance, Head, Raw))) {
        Count++;
      }

      NbufRelease (Raw);
      continue;
    }

    if (!EFI_ERROR (Ip4InstanceQueue (Instance, Head, Packet))) {
      Count++;
    }
  }

  Info->CastType = SavedType;
  return Count;
}

EFI_STATUS
Ip4InstanceQueue (
  Ip4ProtocolInstance  *IpInstance,
  Ip4Header            *Head,
  NetBuf               *Packet
  )
{
  if (IpInstance->State != Ip4InstanceConfigured) {
    return EFI_NOT_STARTED;
  }

  if (!Ip4InstanceAccepts (IpInstance, Head, Packet)) {
    return EFI_INVALID_PARAMETER;
  }

  NetBuf  *Clone = NbufShare (Packet);
  if (Clone == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  IP4_GET_CLIP_INFO (Clone)->Life = IP4_US_TO_SEC (IpInstance->ConfigData.ReceiveTimeout);
  ListInsertTail (&IpInstance->Received, &Clone->Link);
  return EFI_SUCCESS;
}

BOOLEAN
Ip4InstanceAccepts (
  Ip4ProtocolInstance  *IpInstance,
  Ip4Header            *Head,
  NetBuf               *Packet
  )
{
  EFI_IP4_CONFIG_DATA  *Config = &IpInstance->ConfigData;

  if (Config->ReceiveTimeout == (UINT32) -1) {
    return FALSE;
  }

  if (Config->AcceptPromiscuous) {
    return TRUE;
  }

  if (!Config->AcceptAnyProtocol) {
    UINT8  Proto = Head->Protocol;
    if ((Proto == IP4_PROTOCOL_ICMP) && (Config->DefaultProtocol != IP4_PROTOCOL_ICMP)) {
      // An ICMP error counts as a datagram of the protocol it quotes.
      UINT8  Type = 0xFF;
      NbufCopyOut (Packet, 0, 1, &Type);
      if ((Type <= ICMP_TYPE_MAX) && (mIcmpClass[Type] == ICMP_ERROR_MESSAGE)) {
        UINT8  Quoted = 0;
        if (!Config->AcceptIcmpErrors ||
            (NbufCopyOut (Packet, OFFSET_OF (IcmpErrorMessage, IpHead.Protocol), 1, &Quoted) != 1))
        {
          return FALSE;
        }

        Proto = Quoted;
      }
    }

    if (Proto != Config->DefaultProtocol) {
      return FALSE;
    }
  }

  INTN  CastType = IP4_GET_CLIP_INFO (Packet)->CastType;
  if ((CastType == Ip4LocalBroadcast) || (CastType == Ip4SubnetBroadcast)) {
    return Config->AcceptBroadcast;
  }

  if (CastType == Ip4Multicast) {
    if (!Config->UseDefaultAddress && (IpInstance->Interface->Address == IP4_ALLZERO_ADDRESS)) {
      return TRUE;
    }

    UINT32  Group = HTONL (Head->Dst);
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (IpInstance->Groups[Index] == Group) {
        return TRUE;
      }
    }

    return FALSE;
  }

  return TRUE;
}

static VOID
EFIAPI
Ip4RxDataRecycle (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  Ip4RxWrap            *Wrap     = static_cast<Ip4RxWrap *>(Context);
  Ip4ProtocolInstance  *Instance = Wrap->IpInstance;

  // An instance that went while the application held the data left the
  // wrap behind on its own.
  if (Instance != nullptr) {
    AcquireLock (&Instance->RecycleLock);
    ListRemoveEntry (&Wrap->Link);
    ReleaseLock (&Instance->RecycleLock);
  }

  NbufRelease (Wrap->Packet);
  gBS->CloseEvent (Wrap->RxData.RecycleSignal);
  FreePool (Wrap);
}

/// The receive data an application gets for a datagram; NULL without memory.
static Ip4RxWrap *
Ip4RxDataWrap (
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet
  )
{
  UINTN      Size = sizeof (Ip4RxWrap) + ((UINTN) Packet->BlockOpNum - 1) * sizeof (EFI_IP4_FRAGMENT_DATA);
  Ip4RxWrap  *Wrap = static_cast<Ip4RxWrap *>(AllocateZeroPool (Size));
  if (Wrap == nullptr) {
    return nullptr;
  }

  InitListHead (&Wrap->Link);
  Wrap->IpInstance = IpInstance;
  Wrap->Packet     = Packet;
  EFI_IP4_RECEIVE_DATA  *RxData = &Wrap->RxData;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxDataRecycle, Wrap, &RxData->RecycleSignal))) {
    FreePool (Wrap);
    return nullptr;
  }

  if (!IpInstance->ConfigData.RawData) {
    Ip4Header  *Head = Packet->Ip.Ip4;
    RxData->HeaderLength  = (UINT32) Head->HeadLen * 4;
    RxData->Header        = reinterpret_cast<EFI_IP4_HEADER *>(Ip4HeaderToNetworkOrder (Head));
    RxData->OptionsLength = RxData->HeaderLength - IP4_MIN_HEADLEN;
    RxData->Options       = (RxData->OptionsLength > 0) ? reinterpret_cast<UINT8 *>(Head) + IP4_MIN_HEADLEN : nullptr;
  }

  RxData->DataLength    = Packet->TotalSize;
  RxData->FragmentCount = Packet->BlockOpNum;
  NbufToFragments (Packet, reinterpret_cast<NetExtFragment *>(RxData->FragmentTable), &RxData->FragmentCount);
  return Wrap;
}

EFI_STATUS
Ip4InstanceDeliver (
  Ip4ProtocolInstance  *IpInstance
  )
{
  if (IpInstance->State != Ip4InstanceConfigured) {
    return EFI_NOT_STARTED;
  }

  BOOLEAN  Raw = IpInstance->ConfigData.RawData;
  while (!IsListEmpty (&IpInstance->Received) && !NetMapHasNoItems (&IpInstance->RxTokens)) {
    NetBuf     *Packet = NET_BUF_FROM_LINK (IpInstance->Received.ForwardLink);
    Ip4RxWrap  *Wrap;

    if ((Packet->RefCnt > 1) || (Packet->Vector->RefCnt > 1)) {
      // Shared with another instance: the application gets data (and a
      // header it may read in network order) of its own.
      NetBuf  *Dup = NbufDeepCopy (Packet, nullptr, Raw ? 0 : IP4_MAX_HEADLEN);
      if (Dup == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }

      if (!Raw) {
        UINT8  *Head = NbufClaimSpace (Dup, IP4_MAX_HEADLEN, TRUE);
        ASSERT (Head != NULL);
        CopyMem (Head, Packet->Ip.Ip4, (UINTN) Packet->Ip.Ip4->HeadLen * 4);
        Dup->Ip.Ip4 = reinterpret_cast<Ip4Header *>(Head);
        NbufCut (Dup, IP4_MAX_HEADLEN, TRUE);
      }

      Wrap = Ip4RxDataWrap (IpInstance, Dup);
      if (Wrap == nullptr) {
        NbufRelease (Dup);
        return EFI_OUT_OF_RESOURCES;
      }

      ListRemoveEntry (&Packet->Link);
      NbufRelease (Packet);
      Packet = Dup;
    } else {
      Wrap = Ip4RxDataWrap (IpInstance, Packet);
      if (Wrap == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }

      ListRemoveEntry (&Packet->Link);
    }

    AcquireLock (&IpInstance->RecycleLock);
    ListInsertHead (&IpInstance->Delivered, &Wrap->Link);
    ReleaseLock (&IpInstance->RecycleLock);

    EFI_IP4_COMPLETION_TOKEN  *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(
                                         NetMapTakeFirst (&IpInstance->RxTokens, nullptr));
    Token->Status        = IP4_GET_CLIP_INFO (Packet)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent (Token->Event);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
Ip4InterfaceDeliver (
  Ip4Service    *Service,
  Ip4Interface  *Interface
  )
{
  for (LIST_ENTRY *Link = Interface->IpInstances.ForwardLink; Link != &Interface->IpInstances;
       Link = Link->ForwardLink)
  {
    Ip4InstanceDeliver (IP4_INSTANCE_FROM_ADDR_LINK (Link));
  }

  return EFI_SUCCESS;
}

VOID
Ip4PacketTicking (
  Ip4Service  *Service
  )
{
  Ip4AssembleTableTick (&Service->Assemble);

  for (LIST_ENTRY *Link = Service->Children.ForwardLink; Link != &Service->Children; Link = Link->ForwardLink) {
    Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_LINK (Link);
    for (LIST_ENTRY *Entry = Instance->Received.ForwardLink, *Next; Entry != &Instance->Received; Entry = Next) {
      Next = Entry->ForwardLink;
      NetBuf       *Packet = NET_BUF_FROM_LINK (Entry);
      Ip4ClipInfo  *Info   = IP4_GET_CLIP_INFO (Packet);
      if ((Info->Life > 0) && (--Info->Life == 0)) {
        ListRemoveEntry (Entry);
        NbufRelease (Packet);
      }
    }
  }

  for (LIST_ENTRY *Link = Service->Children.ForwardLink; Link != &Service->Children; Link = Link->ForwardLink) {
    Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_LINK (Link);
    NetMapForEach (&Instance->TxTokens, Ip4TxTokenTicking, nullptr);
  }
}

}
