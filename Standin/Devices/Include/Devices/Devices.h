// Device stand-ins for the host build: load-file devices (network boot
// that serves an EFI image or a disk image it turns into a RAM disk), USB
// host controllers with their devices, driver-health instances with
// scriptable states, and display controllers with graphics output.
//
//   devices::Install(St);   // the USB bus and video driver bindings
//   EFI_HANDLE Nic = devices::AddLoadFile({.DevicePath = devices::NetworkPath(Mac, {.Uri = true}), ...});
//
// Everything goes through the boot services of the running firmware; a new
// firmware (hostfw::Start) needs a new Install(), which forgets the devices
// of the earlier one.
#pragma once

#include <Uefi.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/UsbIo.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devices {

// The USB bus driver and the video driver, each a driver binding on a
// handle of its own.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

//
// Device paths.
//
struct NetworkPathOptions {
  std::optional<uint16_t> Vlan;
  int IpVersion = 0;  // 0: no IP node, 4 or 6
  bool Uri = false;
};
// PciRoot(0)/Pci(Device,0)/MAC(...)[/Vlan][/IPv4|IPv6][/Uri()], end node included.
std::vector<uint8_t> NetworkPath(const std::array<uint8_t, 6> &Mac, const NetworkPathOptions &Options = {},
                                 uint8_t PciDevice = 3);

//
// Load files. The first LoadFile call answers with the size the file
// needs: EFI_BUFFER_TOO_SMALL for an EFI image, EFI_WARN_FILE_SYSTEM for a
// disk image. The second fills the buffer; for a disk image it then
// registers the buffer with the RAM disk protocol, as HTTP boot does.
//
struct LoadFileScript {
  std::vector<uint8_t> DevicePath;
  std::vector<uint8_t> File;
  bool DiskImage = false;
  bool FailFill = false;            // the second call fails
  bool RegisterThenFail = false;    // a disk image is registered, then the call fails
};
EFI_HANDLE AddLoadFile(const LoadFileScript &Script);
// How often LoadFile was called on the handle, and the paths it was given.
size_t LoadFileCalls(EFI_HANDLE Handle);

//
// USB. A host controller is a PCI function of class 0C/03 with PCI I/O;
// connecting it (with or without a remaining path) makes a child per
// device with USB I/O and the path .../USB(Port,0). A device with a disk
// image also carries block I/O over it.
//
struct UsbDeviceScript {
  uint8_t Port = 0;
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  std::u16string Manufacturer, Product, Serial;
  std::vector<uint16_t> Languages = {USB_US_LANG_ID};
  std::string DiskImage;
};
// A USB device descriptor with its ids and class; strings get ids 1 to 3
// when the script names them.
EFI_USB_DEVICE_DESCRIPTOR UsbDeviceDescriptor(uint16_t Vendor, uint16_t Product, uint8_t Class, uint8_t SubClass = 0,
                                              uint8_t Protocol = 0);
EFI_USB_INTERFACE_DESCRIPTOR UsbInterfaceDescriptor(uint8_t Number, uint8_t Class, uint8_t SubClass, uint8_t Protocol);
EFI_HANDLE AddUsbHostController(uint8_t PciDevice, const std::vector<UsbDeviceScript> &Devices);
// Connects with a remaining path the host controller was given.
std::vector<std::vector<uint8_t>> UsbConnectPaths(EFI_HANDLE HostController);
// A PCI function of another class (for tests that must skip it).
EFI_HANDLE AddPciFunction(uint8_t PciDevice, uint8_t BaseClass, uint8_t SubClass);

//
// Displays. A display controller is a PCI function of class 03; the video
// driver gives it one child with graphics output and the path
// .../AcpiAdr(0x80010100).
//
EFI_HANDLE AddDisplayController(uint8_t PciDevice, const std::vector<std::pair<uint32_t, uint32_t>> &Modes);
// The graphics output child of a display controller (nullptr when not
// connected).
EFI_HANDLE DisplayOutput(EFI_HANDLE Controller);

//
// Driver health. An instance answers for the driver as a whole and for the
// controllers (and children) scripted for it; any other controller is
// EFI_UNSUPPORTED. Repair moves a report to its AfterRepair state.
//
struct HealthReport {
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_STATUS AfterRepair = EfiDriverHealthStatusHealthy;
  std::vector<std::pair<EFI_HII_HANDLE, EFI_STRING_ID>> Messages;
  EFI_HII_HANDLE Form = nullptr;
};
struct HealthScript {
  EFI_DRIVER_HEALTH_STATUS Driver = EfiDriverHealthStatusHealthy;
  std::vector<HealthReport> Reports;
  std::u16string ControllerName;  // "" : no component name protocol
  std::u16string DriverName;      // the driver's own name (also adds the protocol)
};
EFI_HANDLE AddDriverHealth(const HealthScript &Script);
void SetHealth(EFI_HANDLE DriverHealth, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status);
struct HealthCalls {
  size_t DriverQueries = 0;
  size_t ControllerQueries = 0;
  size_t Repairs = 0;
};
HealthCalls HealthCallsOf(EFI_HANDLE DriverHealth);
// One instance per state, for the setup pages: "Driver N" reports
// the controller "Disk N" (PciRoot(0)/Pci(0x10+N,0), N from 0) in that
// state, and a repair makes it healthy; a healthy one reports itself only.
// A driver that asks for configuration has a form set of the driver-health
// class, owned by its controller (hiisvc::Install first).
std::vector<EFI_HANDLE> AddDriverHealthStates(const std::vector<EFI_DRIVER_HEALTH_STATUS> &States);

}  // namespace devices
