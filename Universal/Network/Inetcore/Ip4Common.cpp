/** @file
  Address classification and interface lookups shared by the output path,
  the input path and the protocol members, and the header byte-order
  conversions.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

extern "C" {

// Tries the subnet of Dst, then the owner of Src, then any configured interface. The result is
// null only when no interface is configured.
Ip4Interface *
Ip4ChooseInterface (
  Ip4Service  *Service,
  UINT32      Dst,
  UINT32      Src
  )
{
  Ip4Interface  *Interface = Ip4InterfaceBySubnet (Service, Dst);
  // An interface whose address and mask are both zero matches every destination, so a match
  // without an address is passed over here.
  if ((Interface != nullptr) && (Interface->Address != IP4_ALLZERO_ADDRESS)) {
    return Interface;
  }

  Interface = Ip4InterfaceByAddress (Service, Src);
  if ((Interface != nullptr) && (Interface->Address != IP4_ALLZERO_ADDRESS)) {
    return Interface;
  }

  // The first configured interface with an address; when none has one,
  // the last configured interface.
  Ip4Interface  *Last = nullptr;
  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Candidate = IP4_INTERFACE_FROM_LINK (Link);
    if (!Candidate->Configured) {
      continue;
    }

    if (Candidate->Address != IP4_ALLZERO_ADDRESS) {
      return Candidate;
    }

    Last = Candidate;
  }

  return Last;
}

// Callers compare the result by magnitude, so the order of the cast values matters. The
// interface's own address is tested first and wins if it equals a broadcast value.
INTN
Ip4AddressCastOnInterface (
  UINT32        Address,
  Ip4Interface  *Interface
  )
{
  if (Address == Interface->Address) {
    return Ip4LocalHost;
  }

  if ((Address == Interface->SubnetBroadcast) || (Address == Interface->NetBroadcast)) {
    return Ip4SubnetBroadcast;
  }

  return Ip4NotLocal;
}

INTN
Ip4DestinationCast (
  Ip4Service  *Service,
  UINT32      Dst,
  UINT32      Src
  )
{
  // This is both the fallback result and the threshold that an interface match must exceed.
  INTN  Type = Service->MnpConfigData.EnablePromiscuousReceive ? Ip4Promiscuous : Ip4NotLocal;

  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    // A datagram from a broadcast address of the interface is not for it.
    if (!Interface->Configured || (Ip4AddressCastOnInterface (Src, Interface) >= Ip4LocalBroadcast)) {
      continue;
    }

    INTN  Cast = Ip4AddressCastOnInterface (Dst, Interface);
    // The first interface in list order that beats the threshold decides; later ones are not
    // consulted.
    if (Cast > Type) {
      return Cast;
    }
  }

  // The all-ones address names no subnet, so the interface is found from the source, which must
  // lie on a configured subnet and not be a broadcast address there.
  if (Dst == IP4_ALLONE_ADDRESS) {
    Ip4Interface  *Interface = Ip4InterfaceBySubnet (Service, Src);
    if ((Interface != nullptr) && (Ip4AddressCastOnInterface (Src, Interface) < Ip4LocalBroadcast)) {
      return Ip4LocalBroadcast;
    }
  }

  // A group that was not joined falls through to the fallback, so promiscuous mode still reports
  // it as Ip4Promiscuous.
  if (IP4_IS_MULTICAST (Dst) && (Ip4IgmpFindGroup (&Service->IgmpCtrl, Dst) != nullptr)) {
    return Ip4Multicast;
  }

  return Type;
}

Ip4Interface *
Ip4InterfaceByAddress (
  Ip4Service  *Service,
  UINT32      Address
  )
{
  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured && (Interface->Address == Address)) {
      return Interface;
    }
  }

  return nullptr;
}

Ip4Interface *
Ip4InterfaceBySubnet (
  Ip4Service  *Service,
  UINT32      Address
  )
{
  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured && IP4_NET_EQUAL (Interface->Address, Address, Interface->SubnetMask)) {
      return Interface;
    }
  }

  return nullptr;
}

// The mask must match too, which tells apart interfaces that share an address.
Ip4Interface *
Ip4InterfaceByAddressAndMask (
  Ip4Service  *Service,
  UINT32      Address,
  UINT32      Mask
  )
{
  for (LIST_ENTRY *Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces; Link = Link->ForwardLink) {
    Ip4Interface  *Interface = IP4_INTERFACE_FROM_LINK (Link);
    if (Interface->Configured && (Interface->Address == Address) && (Interface->SubnetMask == Mask)) {
      return Interface;
    }
  }

  return nullptr;
}

// Multicast is in host order and is converted here; the status is whatever the managed network
// protocol returns.
EFI_STATUS
Ip4MulticastMac (
  EFI_MANAGED_NETWORK_PROTOCOL  *Mnp,
  UINT32                        Multicast,
  EFI_MAC_ADDRESS               *Mac
  )
{
  // Zeroed because the IPv4 member fills only four of the union's sixteen bytes.
  EFI_IP_ADDRESS  Group = {};
  Group.v4 = Ip4HostToAddress (Multicast);
  return Mnp->McastIpToMac (Mnp, FALSE, &Group, Mac);
}

// Swaps in place and returns the same pointer. On a little-endian machine the wire bytes 00 54
// read as 0x5400 and become 0x0054, a length of 84. The checksum field is not swapped.
Ip4Header *
Ip4HeaderToHostOrder (
  Ip4Header  *Head
  )
{
  Head->TotalLen = NTOHS (Head->TotalLen);
  Head->Id       = NTOHS (Head->Id);
  Head->Fragment = NTOHS (Head->Fragment);
  Head->Src      = NTOHL (Head->Src);
  Head->Dst      = NTOHL (Head->Dst);
  return Head;
}

// Call it once per conversion, since a second call in a row puts the fields back in host order.
Ip4Header *
Ip4HeaderToNetworkOrder (
  Ip4Header  *Head
  )
{
  // The swap is its own inverse.
  return Ip4HeaderToHostOrder (Head);
}

}
