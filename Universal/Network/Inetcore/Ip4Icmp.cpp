/** @file
  ICMP (RFC 792) as the service handles it: echo requests are answered,
  redirects change the cached next hops of the instances, other errors and
  queries go to the instances that accept them.

  Runs in the receive DPC at TPL_CALLBACK; every routine consumes the
  packet it is given.
**/
#include "Inetcore.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

extern "C" {

CONST UINT8  mIcmpClass[ICMP_TYPE_MAX + 1] = {
  ICMP_QUERY_MESSAGE,    // 0 echo reply
  ICMP_INVALID_MESSAGE,  // 1
  ICMP_INVALID_MESSAGE,  // 2
  ICMP_ERROR_MESSAGE,    // 3 destination unreachable
  ICMP_ERROR_MESSAGE,    // 4 source quench
  ICMP_ERROR_MESSAGE,    // 5 redirect
  ICMP_INVALID_MESSAGE,  // 6
  ICMP_INVALID_MESSAGE,  // 7
  ICMP_QUERY_MESSAGE,    // 8 echo request
  ICMP_INVALID_MESSAGE,  // 9
  ICMP_INVALID_MESSAGE,  // 10
  ICMP_ERROR_MESSAGE,    // 11 time exceeded
  ICMP_ERROR_MESSAGE,    // 12 parameter problem
  ICMP_QUERY_MESSAGE,    // 13 timestamp
  ICMP_INVALID_MESSAGE,  // 14 timestamp reply
  ICMP_QUERY_MESSAGE,    // 15 information request
  ICMP_QUERY_MESSAGE,    // 16 information reply
};

static EFI_STATUS
Ip4IcmpDrop (
  NetBuf  *Packet
  )
{
  NbufRelease (Packet);
  return EFI_INVALID_PARAMETER;
}

/// TRUE when Address is a broadcast or multicast address as seen from any
/// configured interface of the service (or not an address at all).
static BOOLEAN
Ip4IcmpIsGroupAddress (
  Ip4Service  *Service,
  UINT32      Address
  )
{
  if ((Address == IP4_ALLZERO_ADDRESS) || (Address == IP4_ALLONE_ADDRESS) || IP4_IS_MULTICAST (Address)) {
    return TRUE;
  }

  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured && (Interface->SubnetMask != 0) &&
        (Ip4AddressCastOnInterface (Address, Interface) == Ip4SubnetBroadcast))
    {
      return TRUE;
    }
  }

  return FALSE;
}

static EFI_STATUS
Ip4IcmpRedirect (
  Ip4Service        *Service,
  Ip4Header         *Head,
  NetBuf            *Packet,
  IcmpErrorMessage  *Icmp
  )
{
  UINT32  QuotedSrc = NTOHL (Icmp->IpHead.Src);
  UINT32  QuotedDst = NTOHL (Icmp->IpHead.Dst);
  UINT32  Gateway   = NTOHL (Icmp->Fourth);

  // The redirected datagram came from one of this host's addresses, and
  // the new gateway lies on that interface's subnet.
  Ip4Interface  *Interface = Ip4InterfaceByAddress (Service, QuotedSrc);
  if ((Interface == nullptr) || !IP4_NET_EQUAL (Interface->Address, Gateway, Interface->SubnetMask)) {
    return Ip4IcmpDrop (Packet);
  }

  for (LIST_ENTRY *Link = Interface->IpInstances.ForwardLink; Link != &Interface->IpInstances;
       Link = Link->ForwardLink)
  {
    Ip4ProtocolInstance  *Instance = IP4_INSTANCE_FROM_ADDR_LINK (Link);
    if (Instance->RouteTable == nullptr) {
      continue;
    }

    // Only the gateway the datagram went to may move it elsewhere.
    Ip4RouteCacheEntry  *Cached = Ip4RouteCacheLookup (Instance->RouteTable, QuotedDst, QuotedSrc);
    if (Cached != nullptr) {
      if (Cached->NextHop == Head->Src) {
        Cached->NextHop = Gateway;
      }

      Ip4RouteCacheEntryRelease (Cached);
    }
  }

  NbufRelease (Packet);
  return EFI_SUCCESS;
}

static EFI_STATUS
Ip4IcmpError (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet
  )
{
  IcmpErrorMessage  Icmp;

  if (Packet->TotalSize < sizeof (Icmp)) {
    return Ip4IcmpDrop (Packet);
  }

  NbufCopyOut (Packet, 0, sizeof (Icmp), reinterpret_cast<UINT8 *>(&Icmp));
  // The quoted header is read only when it is an IPv4 header.
  if ((Icmp.IpHead.Ver != IP4_VERSION) || (Icmp.IpHead.HeadLen < IP4_MIN_HEADLEN / 4)) {
    return Ip4IcmpDrop (Packet);
  }

  if (Icmp.Head.Type == ICMP_REDIRECT) {
    return Ip4IcmpRedirect (Service, Head, Packet, &Icmp);
  }

  IP4_GET_CLIP_INFO (Packet)->Status = EFI_ICMP_ERROR;
  return Ip4Demux (Service, Head, Packet, nullptr, 0);
}

static EFI_STATUS
Ip4IcmpEchoReply (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet
  )
{
  // No answer to a request sent to a group or broadcast address, nor to
  // one that claims such a source (RFC 1122 3.2.2.6).
  Ip4ClipInfo  *Info = IP4_GET_CLIP_INFO (Packet);
  if ((Info->CastType != Ip4LocalHost) || Ip4IcmpIsGroupAddress (Service, Head->Src) ||
      Ip4IcmpIsGroupAddress (Service, Head->Dst))
  {
    return Ip4IcmpDrop (Packet);
  }

  NetBuf  *Data = NbufDeepCopy (Packet, nullptr, IP4_MAX_HEADLEN);
  if (Data == nullptr) {
    NbufRelease (Packet);
    return EFI_OUT_OF_RESOURCES;
  }

  IcmpHead  *Icmp = reinterpret_cast<IcmpHead *>(NbufByteAt (Data, 0, nullptr));
  Icmp->Type     = ICMP_ECHO_REPLY;
  Icmp->Checksum = 0;
  Icmp->Checksum = (UINT16) ~NbufSum (Data);

  // The reply comes from the address the request was sent to.
  Ip4Header  Reply = {};
  Reply.Tos      = 0;
  Reply.Fragment = 0;
  Reply.Ttl      = ICMP_DEFAULT_TTL;
  Reply.Protocol = IP4_PROTOCOL_ICMP;
  Reply.Src      = Head->Dst;
  Reply.Dst      = Head->Src;

  EFI_STATUS  Status = Ip4SendDatagram (Service, nullptr, Data, &Reply, nullptr, 0, IP4_ALLZERO_ADDRESS,
                                        Ip4FragmentSent, nullptr);
  if (EFI_ERROR (Status)) {
    NbufRelease (Data);
  }

  NbufRelease (Packet);
  return Status;
}

static EFI_STATUS
Ip4IcmpQuery (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet
  )
{
  IcmpQueryHead  Icmp;

  if (Packet->TotalSize < sizeof (Icmp)) {
    return Ip4IcmpDrop (Packet);
  }

  NbufCopyOut (Packet, 0, sizeof (Icmp), reinterpret_cast<UINT8 *>(&Icmp));
  if (Icmp.Head.Type == ICMP_ECHO_REQUEST) {
    return Ip4IcmpEchoReply (Service, Head, Packet);
  }

  return Ip4Demux (Service, Head, Packet, nullptr, 0);
}

EFI_STATUS
Ip4IcmpInput (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet
  )
{
  IcmpHead  Icmp;

  if (Packet->TotalSize < sizeof (Icmp)) {
    return Ip4IcmpDrop (Packet);
  }

  NbufCopyOut (Packet, 0, sizeof (Icmp), reinterpret_cast<UINT8 *>(&Icmp));
  // The checksum is mandatory: every message is checked (RFC 792).
  if ((Icmp.Type > ICMP_TYPE_MAX) || (NbufSum (Packet) != 0xFFFF)) {
    return Ip4IcmpDrop (Packet);
  }

  switch (mIcmpClass[Icmp.Type]) {
    case ICMP_ERROR_MESSAGE:
      return Ip4IcmpError (Service, Head, Packet);

    case ICMP_QUERY_MESSAGE:
      return Ip4IcmpQuery (Service, Head, Packet);

    default:
      return Ip4IcmpDrop (Packet);
  }
}

}
