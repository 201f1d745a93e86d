// What the storage stand-ins share: the boot services of the running
// firmware, handles for driver bindings, and block devices.
#pragma once

#include <Storage/Storage.h>
#include <HostFirmware/Harness.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>

namespace storage {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// A block device: the protocol first, so that This leads to the record.
struct BlockDevice {
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_BLOCK_IO_MEDIA Media{};
  // Reads Size bytes at byte Offset of the device (both inside it).
  std::function<bool(uint64_t Offset, void *Buffer, size_t Size)> ReadBytes;
  std::vector<uint8_t> DevicePath;
  EFI_HANDLE Handle = nullptr;
  int Fd = -1;
  ~BlockDevice();
};

// A new block device on a handle of its own with its device path; the
// record stays owned by the list of devices.
BlockDevice *NewBlockDevice(const std::vector<uint8_t> &Path, uint64_t Size, const DiskOptions &Options,
                            std::function<bool(uint64_t, void *, size_t)> Reader, bool LogicalPartition);
// Uninstalls the device's protocols and forgets it.
EFI_STATUS DeleteBlockDevice(BlockDevice *Device);

// A handle carrying the binding, with ImageHandle and DriverBindingHandle
// set to it.
EFI_STATUS InstallBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding);

// Device-path bytes: nodes, end node; and the body of a path (end left out).
std::vector<uint8_t> PathBody(const EFI_DEVICE_PATH_PROTOCOL *Path);
std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload);
void AppendEnd(std::vector<uint8_t> &Path);

// The parts installed by Install (Partitions.cpp, FatFileSystem.cpp,
// RamDisk.cpp).
EFI_STATUS InstallPartitionDriver();
EFI_STATUS InstallFatDriver();
EFI_STATUS InstallRamDiskProtocol();
void ForgetDevices();
void ForgetRamDisks();

}  // namespace storage
