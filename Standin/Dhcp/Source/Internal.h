// What the DHCP stand-ins share: the interface they speak on, the children
// of both service bindings, and the small socket and clock helpers.
#pragma once

#include <DhcpStandin/DhcpStandin.h>
#include <HostFirmware/Harness.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Dhcp6.h>
#include <Protocol/ServiceBinding.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dhcpstandin {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

using Bytes = std::vector<uint8_t>;

struct Interface {
  std::string Name;
  int Index = 0;
  uint8_t Mac[6] = {};
};

// A UEFI DHCP packet record of either version: UINT32 Size (the whole
// record), UINT32 Length, then the message.
Bytes MakeRecord(const Bytes &Message);
// The message of such a record.
Bytes MessageOfRecord(const void *Record);

// Looks the interface up; false when it does not exist.
bool FindInterface(const std::string &Name, Interface *Found);

// Waits up to the settings' real time for Fd to become readable, then lets
// a millisecond of virtual time pass (the firmware's timers run).
void IdleStep(int Fd);
// Virtual time now, in 100 ns units (the unit of UEFI timers).
uint64_t Now100ns();

// A DHCPv4 child: the protocol first, so that This leads to the record.
struct Dhcp4Child;
// A DHCPv6 child, likewise.
struct Dhcp6Child;

Dhcp4Child *NewDhcp4Child(const Interface &On);
EFI_DHCP4_PROTOCOL *Dhcp4Of(Dhcp4Child *Child);
// FirmwareGone: the firmware that held its events was stopped already.
void DeleteDhcp4Child(Dhcp4Child *Child, bool FirmwareGone = false);

Dhcp6Child *NewDhcp6Child(const Interface &On);
EFI_DHCP6_PROTOCOL *Dhcp6Of(Dhcp6Child *Child);
void DeleteDhcp6Child(Dhcp6Child *Child, bool FirmwareGone = false);

Counters &MutableStats();

}  // namespace dhcpstandin
