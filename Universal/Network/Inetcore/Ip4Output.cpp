/** @file
  The output path: a datagram (payload, host-order header and options)
  becomes one or more link frames. The interface and the next hop are
  chosen, the fields the layer owns are filled, the outbound IPsec hook
  runs, a datagram larger than the link is fragmented (each fragment a
  slice of the payload with a header of its own in front) and every frame
  goes to the link layer.

  Runs at TPL_CALLBACK (the protocol members and the service's own
  messages call it with the level raised).
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

extern "C" {

UINT16  NextPacketId = 0;

BOOLEAN
Ip4FragmentOfDatagram (
  Ip4LinkTxToken  *Frame,
  VOID            *Context
  )
{
  return (Frame->Packet == Context) || (Frame->Context == Context);
}

VOID
Ip4CancelDatagram (
  Ip4Interface  *Interface,
  NetBuf        *Packet,
  EFI_STATUS    IoStatus
  )
{
  Ip4LinkCancelFrames (Interface, IoStatus, Ip4FragmentOfDatagram, Packet);
}

/// The completion of a fragment, and of the service's own datagrams:
/// releases the packet.
VOID
Ip4FragmentSent (
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  EFI_STATUS           IoStatus,
  UINT32               LinkFlag,
  VOID                 *Context
  )
{
  NbufRelease (Packet);
}

EFI_STATUS
Ip4BuildHeader (
  NetBuf     *Packet,
  Ip4Header  *Head,
  UINT8      *Option,
  UINT32     OptLen
  )
{
  UINT8   Options[IP4_MAX_OPTION_LEN];
  UINT32  Length = sizeof (Options);

  EFI_STATUS  Status = Ip4OptionsForFragment (Option, OptLen, IP4_FIRST_FRAGMENT (Head->Fragment), Options, &Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT32  HeadLen = IP4_MIN_HEADLEN + Length;
  UINT8   *Data   = NbufClaimSpace (Packet, HeadLen, TRUE);
  if (Data == nullptr) {
    return EFI_BAD_BUFFER_SIZE;
  }

  Ip4Header  *Wire = reinterpret_cast<Ip4Header *>(Data);
  Data[0]          = (UINT8) (0x40 | (HeadLen / 4));
  Wire->Tos        = Head->Tos;
  Wire->TotalLen   = HTONS ((UINT16) Packet->TotalSize);
  Wire->Id         = HTONS (Head->Id);
  Wire->Fragment   = HTONS (Head->Fragment);
  Wire->Ttl        = Head->Ttl;
  Wire->Protocol   = Head->Protocol;
  Wire->Checksum   = 0;
  Wire->Src        = HTONL (Head->Src);
  Wire->Dst        = HTONL (Head->Dst);
  CopyMem (Data + IP4_MIN_HEADLEN, Options, Length);
  Wire->Checksum   = (UINT16) ~NetSumBlock (Data, HeadLen);

  Packet->Ip.Ip4 = Wire;
  return EFI_SUCCESS;
}

/// The next hop of a datagram that is neither a broadcast nor a multicast
/// and has no gateway of its own: the route of the instance's table, else
/// of the service's default table.
static EFI_STATUS
Ip4RouteNextHop (
  Ip4Service           *Service,
  Ip4ProtocolInstance  *IpInstance,
  Ip4Header            *Head,
  UINT32               *NextHop
  )
{
  Ip4RouteCacheEntry  *Route = nullptr;
  if (IpInstance != nullptr) {
    Route = Ip4RouteLookup (IpInstance->RouteTable, Head->Dst, Head->Src);
  }

  if ((Route == nullptr) && (Service->DefaultRouteTable != nullptr)) {
    Route = Ip4RouteLookup (Service->DefaultRouteTable, Head->Dst, Head->Src);
  }

  if (Route == nullptr) {
    return EFI_NOT_FOUND;
  }

  *NextHop = Route->NextHop;
  Ip4RouteCacheEntryRelease (Route);
  return EFI_SUCCESS;
}

EFI_STATUS
Ip4SendDatagram (
  Ip4Service           *Service,
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  Ip4Header            *Head,
  UINT8                *Option,
  UINT32               OptLen,
  UINT32               Gateway,
  IP4_FRAME_CALLBACK   CallBack,
  VOID                 *Context
  )
{
  Ip4Interface  *Interface;
  if (IpInstance != nullptr) {
    Interface = IpInstance->Interface;
    if (Interface == nullptr) {
      return EFI_NO_MAPPING;
    }
  } else {
    Interface = Ip4ChooseInterface (Service, Head->Dst, Head->Src);
    if (Interface == nullptr) {
      return EFI_NO_MAPPING;
    }

    if (Head->Src == IP4_ALLZERO_ADDRESS) {
      Head->Src = Interface->Address;
    }
  }

  UINT32   HeadLen = IP4_MIN_HEADLEN + ALIGN_VALUE (OptLen, 4);
  BOOLEAN  RawData = (IpInstance != nullptr) && IpInstance->ConfigData.RawData;
  if (!RawData) {
    Head->HeadLen = (UINT8) (HeadLen / 4);
    Head->Ver     = IP4_VERSION;
    Head->Id      = NextPacketId++;
  }

  EFI_STATUS  Status = Ip4IpsecHook (Service, &Head, &Packet, &Option, &OptLen, EfiIPsecOutBound,
                                     (IpInstance != nullptr) ? Context : nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT32  NextHop;
  if ((Ip4AddressCastOnInterface (Head->Dst, Interface) >= Ip4LocalBroadcast) || (Head->Dst == IP4_ALLONE_ADDRESS)) {
    NextHop = IP4_ALLONE_ADDRESS;
  } else if (IP4_IS_MULTICAST (Head->Dst)) {
    NextHop = Head->Dst;
  } else if (Gateway != IP4_ALLZERO_ADDRESS) {
    NextHop = Gateway;
  } else {
    Status = Ip4RouteNextHop (Service, IpInstance, Head, &NextHop);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  UINT32  Mtu = Service->MaxPacketSize + IP4_MIN_HEADLEN;
  if (HeadLen + Packet->TotalSize > Mtu) {
    // A caller's own header cannot be split.
    if (RawData) {
      return EFI_BAD_BUFFER_SIZE;
    }

    UINT32  FragmentLen = (Mtu - HeadLen) & ~7u;
    UINT32  Num         = (Packet->TotalSize + FragmentLen - 1) / FragmentLen;
    UINT32  Offset      = FragmentLen * (Num - 1);
    UINT32  Last        = Packet->TotalSize - Offset;

    // From the tail backwards: every fragment but the tail says more
    // follow; each is a slice with room of its own for its header.
    for (UINT32 Index = 1; Index < Num; Index++) {
      NetBuf  *Fragment = NbufSlice (Packet, Offset, Last, IP4_MAX_HEADLEN);
      if (Fragment == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        goto ON_ERROR;
      }

      Head->Fragment = (UINT16) ((Offset / 8) | ((Index == 1) ? 0 : IP4_HEAD_MF_MASK));
      Status         = Ip4BuildHeader (Fragment, Head, Option, OptLen);
      if (!EFI_ERROR (Status)) {
        Status = Ip4LinkSend (Interface, IpInstance, Fragment, NextHop, Ip4FragmentSent, Packet, Service);
      }

      if (EFI_ERROR (Status)) {
        NbufRelease (Fragment);
        goto ON_ERROR;
      }

      Offset -= FragmentLen;
      Last    = FragmentLen;
    }

    NbufCut (Packet, Packet->TotalSize - FragmentLen, FALSE);
    Head->Fragment = IP4_HEAD_MF_MASK;
  }

  Status = Ip4BuildHeader (Packet, Head, Option, OptLen);
  if (!EFI_ERROR (Status)) {
    Status = Ip4LinkSend (Interface, IpInstance, Packet, NextHop, CallBack, Context, Service);
  }

  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  return EFI_SUCCESS;

ON_ERROR:
  Ip4CancelDatagram (Interface, Packet, Status);
  return Status;
}

}
