// Stand-ins for the DHCPv4 and DHCPv6 drivers of the firmware around the
// system: service bindings on a controller handle whose children are DHCP
// clients speaking the real protocols (RFC 2131, RFC 8415) to a real server
// over a Linux interface of the test's own network namespace.
//
// DHCPv4 runs over a packet socket on the interface (a client without an
// address sends from 0.0.0.0 and asks for broadcast replies); DHCPv6 over a
// UDP socket bound to the interface, from its link-local address to the
// All_DHCP_Relay_Agents_and_Servers group. The client identifiers come from
// the interface's MAC address (DUID-LL for DHCPv6).
//
// The protocols follow the UEFI contracts the system relies on:
//   DHCPv4  Configure (NULL resets; an all-zero configuration while bound
//           keeps the lease and drops the callback and options), Start
//           (blocking without a completion event: discover, offers handed
//           to the callback until the discover time-out of each try or
//           until the callback answers EFI_SUCCESS, the select event with
//           the offers' first as packet, request, ack), GetModeData (the
//           lease's addresses, the ack as reply packet), Stop. Every
//           callback may replace the packet through NewPacket; an error
//           answer other than EFI_NOT_READY aborts the exchange.
//   DHCPv6  the same shape for solicit, advertisements, the select event,
//           request and reply; with an IA information event Start returns at
//           once and the exchange runs on the firmware's timers, the event
//           signalled when it ends (bound or failed). The selected packet
//           from the callback is the caller's allocation, freed here.
//           GetModeData gives pool copies of the client identifier and the
//           IA.
//
// Waits for the server use the harness's virtual clock, and each idle step
// also waits up to Settings().PollWaitUs of real time for the socket, so
// that virtual time does not run far ahead of a real server.
//
// Nothing of this is part of the system; it uses the harness (hostfw).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>

namespace dhcpstandin {

struct Options {
  // The Linux interface the clients speak on (in the process's current
  // network namespace).
  std::string Interface;
  bool Dhcp4 = true;
  bool Dhcp6 = true;
};

struct Settings {
  uint32_t PollWaitUs = 1000;
};

struct Counters {
  uint64_t Discovers = 0;
  uint64_t Offers = 0;
  uint64_t Requests4 = 0;
  uint64_t Acks = 0;
  uint64_t Solicits = 0;
  uint64_t Advertises = 0;
  uint64_t Requests6 = 0;
  uint64_t Replies = 0;
};

// Installs the chosen service bindings on Controller (a new handle when it
// is nullptr) in the running host firmware and returns the handle; nullptr
// when the interface does not exist. The first Install after a new
// firmware start forgets the earlier firmware's children and counters.
EFI_HANDLE Install(EFI_HANDLE Controller, const Options &Choice);
// Destroys the children left and removes the service bindings.
void Uninstall(EFI_HANDLE Controller);

Settings &Configure();
Counters Stats();
size_t LiveChildren();

}  // namespace dhcpstandin
