// The least of a DHCPv4 client that the iSCSI tests need against a real
// DHCP server: the DHCPv4 service binding on a controller handle and
// children whose Start runs DISCOVER, OFFER, REQUEST and ACK (RFC 2131)
// over a UDP socket bound to one Linux interface of the test's network
// namespace, with the broadcast flag set, so that the server's answers come
// back although the interface has no address. Every offer goes to the
// caller's callback (Dhcp4RcvdOffer); the first one it accepts is selected
// (Dhcp4SelectOffer), requested and, once acknowledged, bound. No renewal,
// release, Build or TransmitReceive; the waits are bounded in real time.
#pragma once

#include <Uefi.h>
#include <Protocol/Dhcp4.h>

#include <array>
#include <cstdint>
#include <string>

namespace dhcpclient {

struct Options {
  std::string Interface;                 // the Linux interface to bind to
  std::array<uint8_t, 6> Mac{};          // the client hardware address sent
  unsigned OfferWaitMs = 500;            // offers gathered after DISCOVER
  unsigned AckWaitMs = 3000;             // the wait for ACK or NAK
  unsigned Discovers = 2;                // DISCOVERs before Start gives up
};

// Installs the service binding on Controller (a new handle when NULL).
EFI_STATUS Install(const Options &Settings, EFI_HANDLE *Controller);
void Uninstall(EFI_HANDLE Controller);
// Children that exist.
int Children();
// Offers received by the last Start.
unsigned OffersSeen();

}  // namespace dhcpclient
