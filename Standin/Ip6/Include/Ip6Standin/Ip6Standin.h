// Stand-ins for the IPv6 layer of the firmware around HTTP boot, over a
// Linux interface of the test's own network namespace, whose kernel stack
// does the real work:
//
//   IPv6 service binding and children: GetModeData reports the
//     interface's addresses and routes as the kernel holds them
//     (/proc/net/if_inet6, /proc/net/ipv6_route); Configure keeps the
//     configuration; Poll waits up to Settings().PollWaitUs of real time,
//     so that a caller's poll loop on the virtual clock keeps pace with the
//     peers. Transmit and Receive are not offered.
//   IPv6 configuration protocol on the controller: the policy; manual
//     addresses put on the interface, EFI_NOT_READY while the kernel's
//     duplicate address detection runs, the data type's events signalled
//     when it ends (an address found in use is taken off the list); the
//     gateway as a default route through it; DNS servers kept for the
//     DNSv6 children.
//   DNSv6 service binding and children: HostNameToIp sends real AAAA
//     queries to the configured servers (UDP port 53), retried every
//     second, three times; the reply's addresses come back in pool records
//     (EFI_NOT_FOUND for a name without them, EFI_TIMEOUT when no server
//     answers).
//
// Nothing of this is part of the system; it uses the harness (hostfw).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ip6standin {

struct Settings {
  uint32_t PollWaitUs = 1000;
  // A manual address with prefix length 0 gets this one on the interface.
  uint8_t DefaultPrefixLength = 64;
};

struct Counters {
  uint64_t DnsQueries = 0;
  uint64_t DadWaits = 0;  // manual addresses that waited for detection
};

// Installs the IPv6 and DNSv6 service bindings and the IPv6 configuration
// protocol on Controller (a new handle when it is nullptr); nullptr when
// the interface does not exist. The first Install after a new firmware
// start forgets the earlier firmware's children.
EFI_HANDLE Install(EFI_HANDLE Controller, const std::string &Interface);
void Uninstall(EFI_HANDLE Controller);

Settings &Configure();
Counters Stats();
size_t LiveChildren();

}  // namespace ip6standin
