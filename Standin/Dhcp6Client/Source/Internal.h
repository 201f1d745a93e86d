// What the DHCPv6 stand-in's files share: the interface it speaks on, the
// child, and the small record and clock helpers.
#pragma once

#include <Dhcp6Client/Dhcp6Client.h>
#include <HostFirmware/Harness.h>
#include <Protocol/Dhcp6.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dhcp6client {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

using Bytes = std::vector<uint8_t>;

struct Interface {
  std::string Name;
  int Index = 0;
  uint8_t Mac[6] = {};
};

// A UEFI DHCP packet record: UINT32 Size (the whole record), UINT32
// Length, then the message.
Bytes MakeRecord(const Bytes &Message);
// The message of such a record.
Bytes MessageOfRecord(const void *Record);

// Waits up to the settings' real time for Fd to become readable, then lets
// a millisecond of virtual time pass (the firmware's timers run).
void IdleStep(int Fd);
// Virtual time now, in 100 ns units (the unit of UEFI timers).
uint64_t Now100ns();

Counters &MutableStats();

// A DHCPv6 child: the protocol first, so that This leads to the child.
enum class Phase { Idle, Soliciting, Requesting };

struct Dhcp6Child {
  EFI_DHCP6_PROTOCOL Protocol{};
  uint64_t Magic = 0;
  Interface On;
  bool Configured = false;
  EFI_DHCP6_CONFIG_DATA Config{};
  EFI_DHCP6_RETRANSMISSION Solicit{};
  std::vector<Bytes> OptionBytes;
  EFI_DHCP6_STATE State = Dhcp6Init;

  Phase Step = Phase::Idle;
  int Fd = -1;
  EFI_EVENT Timer = nullptr;
  uint32_t Xid = 0;
  uint64_t PhaseStart = 0, FirstRtEnd = 0, NextSend = 0, Rt = 0;
  uint32_t Sent = 0;
  std::vector<Bytes> Advertisements;  // records
  Bytes Chosen;                       // message
  EFI_STATUS Result = EFI_SUCCESS;

  Bytes Reply;  // record
  std::vector<EFI_DHCP6_IA_ADDRESS> Addresses;
};

std::unique_ptr<Dhcp6Child> NewDhcp6Child(const Interface &On);
EFI_DHCP6_PROTOCOL *Dhcp6Of(Dhcp6Child &Child);
// Ends what the child has running; FirmwareGone: the firmware that held
// its events was stopped already.
void EndDhcp6Child(Dhcp6Child &Child, bool FirmwareGone);

}  // namespace dhcp6client
