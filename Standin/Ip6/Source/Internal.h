// What the IPv6 stand-ins share.
#pragma once

#include <Ip6Standin/Ip6Standin.h>
#include <HostFirmware/Harness.h>
#include <Protocol/Dns6.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/ServiceBinding.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ip6standin {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

struct Service;

// The DNSv6 children of a service (Dns6Client.cpp).
struct Dns6Child;
Dns6Child *NewDns6Child(Service *Owner);
EFI_DNS6_PROTOCOL *Dns6Of(Dns6Child *Child);
void DeleteDns6Child(Dns6Child *Child);

// The DNS servers the IPv6 configuration of the child's service holds.
std::vector<EFI_IPv6_ADDRESS> ConfiguredDnsServers(Service *Owner);
uint64_t Now100ns();
Counters &MutableStats();

}  // namespace ip6standin
