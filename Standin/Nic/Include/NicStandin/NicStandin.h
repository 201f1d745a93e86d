// Stand-in for network controllers as the setup pages see them (host build
// only): a PCI function, the port below it with a MAC device-path node, and
// VLAN children of the port, each carrying a sample setup form set (class
// platform setup) as the network drivers of a platform register them.
//
//   devices::Install(St);                    // the PCI functions come from there
//   nicstd::Install(St);
//   nicstd::Nic Nic = nicstd::AddNic({.Mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, .Vlans = {100}});
//
// Handles and paths:
//   Pci        PciRoot(0)/Pci(PciDevice,0), PCI I/O (class 02)        "Network Controller Settings"
//   Port       .../MAC(525400123456,0x1), opens the PCI I/O as a child  "Network Port Settings"
//   Vlans[i]   .../MAC(...)/Vlan(Id)                                   "VLAN Settings"
// The PCI function's form set names no MAC in its path: the setup pages
// find the port through the PCI I/O opened by it.
//
// A new firmware (hostfw::Start) needs a new Install(), which forgets the
// controllers of the earlier one.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>

#include <array>
#include <cstdint>
#include <vector>

namespace nicstd {

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

struct NicScript {
  std::array<uint8_t, 6> Mac{};
  std::vector<uint16_t> Vlans;
  uint8_t PciDevice = 3;
  bool Forms = true;  // false: the handles only
};

struct Nic {
  EFI_HANDLE Pci = nullptr;
  EFI_HANDLE Port = nullptr;
  std::vector<EFI_HANDLE> Vlans;
  std::vector<EFI_HII_HANDLE> Forms;  // controller, port, then one per VLAN
};

// Nic{} (every handle nullptr) when a handle or a package list cannot be made.
Nic AddNic(const NicScript &Script);

// The form-set GUIDs of the three sample form sets.
extern const EFI_GUID ControllerFormSet, PortFormSet, VlanFormSet;

}  // namespace nicstd
