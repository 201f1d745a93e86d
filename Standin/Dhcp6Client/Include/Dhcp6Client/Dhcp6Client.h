// A stand-in for the DHCPv6 driver of the firmware around the system: the
// DHCPv6 service binding on a controller handle, whose children are DHCPv6
// clients (RFC 8415) speaking to a real server over a UDP socket bound to
// a Linux interface of the test's own network namespace, from its
// link-local address to the All_DHCP_Relay_Agents_and_Servers group. The
// client identifier is a DUID-LL of the interface's MAC address.
//
// The protocol follows the UEFI contract the system relies on: solicit,
// advertisements handed to the callback (EFI_NOT_READY keeps collecting
// until the first retransmission time-out, EFI_SUCCESS takes that one),
// the select event with the first advertisement as packet (the callback's
// replacement is the caller's allocation, freed here), request, reply.
// With an IA information event Start returns at once and the exchange runs
// on the firmware's timers, the event signalled when it ends (bound or
// failed); without one Start runs it to its end. GetModeData gives pool
// copies of the client identifier and the IA. Configure(NULL) resets.
//
// Waits for the server use the harness's virtual clock, and each idle step
// also waits up to Configure().PollWaitUs of real time for the socket, so
// that virtual time does not run far ahead of a real server.
//
// Nothing of this is part of the system; it uses the harness (hostfw).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>

namespace dhcp6client {

struct Settings {
  uint32_t PollWaitUs = 1000;
};

struct Counters {
  uint64_t Solicits = 0;
  uint64_t Advertises = 0;
  uint64_t Requests = 0;
  uint64_t Replies = 0;
};

// Installs the DHCPv6 service binding on Controller (a new handle when it
// is nullptr) in the running host firmware and returns the handle; nullptr
// when the interface does not exist. The first Install after a new
// firmware start forgets the earlier firmware's children and counters.
EFI_HANDLE Install(EFI_HANDLE Controller, const std::string &Interface);
// Destroys the children left and removes the service binding.
void Uninstall(EFI_HANDLE Controller);

Settings &Configure();
Counters Stats();
size_t LiveChildren();

}  // namespace dhcp6client
