// What the device stand-ins share.
#pragma once

#include <Devices/Devices.h>
#include <HostFirmware/Harness.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <cstring>
#include <list>
#include <memory>

namespace devices {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload);
std::vector<uint8_t> PciPath(uint8_t Device);  // PciRoot(0)/Pci(Device,0), no end node
void AppendEnd(std::vector<uint8_t> &Path);
std::vector<uint8_t> WithEnd(std::vector<uint8_t> Path);
// Pool copy (EfiBootServicesData) of the bytes, or nullptr.
void *PoolCopy(const void *Bytes, size_t Size);

EFI_STATUS InstallPciDrivers();
void ForgetPciFunctions();
void ForgetLoadFiles();
void ForgetDriverHealth();

}  // namespace devices
