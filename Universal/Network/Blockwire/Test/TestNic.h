// A network controller in the host firmware as the iSCSI driver meets one:
// a PCI function with PCI I/O (the Devices stand-in), the controller's own
// handle below it with the path PciRoot(0)/Pci(N,0)/MAC(...)[/Vlan(...)],
// a simple network protocol that reports the MAC address, a managed
// network service binding (what the driver's port list counts) and the
// TCPv4 service binding of the TCP stand-in. Used by the tests and by the
// terminal runner.
#pragma once

#include <Devices/Devices.h>
#include <HostFirmware/Harness.h>
#include <TcpStandin/TcpStandin.h>

#include <Protocol/DevicePath.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testnic {

using Mac = std::array<uint8_t, 6>;

struct Nic {
  Mac Address{};
  std::optional<uint16_t> Vlan;
  uint8_t PciDevice = 0;
  EFI_HANDLE PciFunction = nullptr;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> Path;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SERVICE_BINDING_PROTOCOL Mnp{};
  bool HasTcp = false;
};

inline EFI_STATUS EFIAPI NoMnpChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI NoMnpDestroy(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE) { return EFI_UNSUPPORTED; }

// The port's variable name as the driver must spell it, written here
// independently: "XX-XX-..." and, on a VLAN, a backslash and 4 hex digits.
inline std::u16string MacName(const Mac &Address, std::optional<uint16_t> Vlan = {}) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%02X-%02X-%02X-%02X-%02X-%02X", Address[0], Address[1], Address[2], Address[3],
                Address[4], Address[5]);
  std::string Name = Text;
  if (Vlan && *Vlan != 0) {
    std::snprintf(Text, sizeof Text, "\\%04x", *Vlan);
    Name += Text;
  }
  return std::u16string(Name.begin(), Name.end());
}

// A controller with the MAC address (and VLAN) on a PCI function of its own;
// WithTcp adds the TCP stand-in's service binding.
inline std::unique_ptr<Nic> Add(const Mac &Address, uint8_t PciDevice, std::optional<uint16_t> Vlan = {},
                                bool WithTcp = true) {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  auto N = std::make_unique<Nic>();
  N->Address = Address;
  N->Vlan = Vlan;
  N->PciDevice = PciDevice;
  N->PciFunction = devices::AddPciFunction(PciDevice, 0x02, 0x00);
  devices::NetworkPathOptions Options;
  Options.Vlan = Vlan;
  N->Path = devices::NetworkPath(Address, Options, PciDevice);
  N->Mode.State = EfiSimpleNetworkInitialized;
  N->Mode.HwAddressSize = 6;
  std::memcpy(N->Mode.CurrentAddress.Addr, Address.data(), 6);
  std::memcpy(N->Mode.PermanentAddress.Addr, Address.data(), 6);
  N->Snp.Mode = &N->Mode;
  N->Mnp = {NoMnpChild, NoMnpDestroy};
  if (N->PciFunction == nullptr ||
      EFI_ERROR(Bs->InstallMultipleProtocolInterfaces(&N->Handle, &gEfiDevicePathProtocolGuid, N->Path.data(),
                                                      &gEfiSimpleNetworkProtocolGuid, &N->Snp,
                                                      &gEfiManagedNetworkServiceBindingProtocolGuid, &N->Mnp,
                                                      nullptr))) {
    return nullptr;
  }
  if (WithTcp) {
    N->HasTcp = tcpstandin::Install(N->Handle) != nullptr;
  }
  return N;
}

// Takes the controller away: the TCP service first (its children go, and
// the drivers holding them are stopped), then the controller's protocols.
inline void Remove(Nic &N) {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  if (N.HasTcp) {
    tcpstandin::Uninstall(N.Handle);
    N.HasTcp = false;
  }
  if (N.Handle != nullptr) {
    Bs->UninstallMultipleProtocolInterfaces(N.Handle, &gEfiDevicePathProtocolGuid, N.Path.data(),
                                            &gEfiSimpleNetworkProtocolGuid, &N.Snp,
                                            &gEfiManagedNetworkServiceBindingProtocolGuid, &N.Mnp, nullptr);
    N.Handle = nullptr;
  }
}

}  // namespace testnic
