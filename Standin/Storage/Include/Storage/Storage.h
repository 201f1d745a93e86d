// Storage stand-ins for the host build: the block devices, partition
// driver, FAT file system and RAM disk registration that the firmware
// around the system provides, working over real disk-image files.
//
//   storage::Install(St);                    // partition + FAT drivers, RAM disk protocol
//   EFI_HANDLE Disk = storage::AddDiskImage("disk.img", {.DevicePath = SataDiskPath(0)});
//   hostfw::ConnectAll();                    // GPT children, then FAT file systems
//
// The drivers are real driver bindings: ConnectController finds them, Stop
// takes their children down again. Disk images are only read; writes are
// refused as on write-protected media. A new firmware (hostfw::Start)
// needs a new Install(); it forgets every disk of an earlier firmware.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace storage {

// Installs the GPT partition driver and the FAT driver (each a driver
// binding on a handle of its own) and, unless told not to, a RAM disk
// protocol of its own (for tests that do not load the system's RAM disk
// driver).
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable, bool WithRamDisk = true);

struct DiskOptions {
  std::vector<uint8_t> DevicePath;  // the disk's path, end node included
  bool Removable = false;
  uint32_t BlockSize = 512;
  uint32_t MediaId = 1;
};

// Block I/O over a disk-image file of the host, on a new handle. nullptr
// when the file cannot be opened or its size is not a multiple of the
// block size.
EFI_HANDLE AddDiskImage(const std::string &File, const DiskOptions &Options);
// Block I/O over memory the caller keeps alive while the disk exists.
EFI_HANDLE AddMemoryDisk(void *Base, uint64_t Size, const DiskOptions &Options);
// Block I/O over a disk-image file on a handle that exists already and
// keeps its own device path (a USB mass-storage device, say).
EFI_STATUS AttachDiskImage(EFI_HANDLE Handle, const std::string &File, const DiskOptions &Options);
// Takes the disk's handle down (the drivers above it are disconnected first).
EFI_STATUS RemoveDisk(EFI_HANDLE Disk);

// Disk information on a handle: the interface kind (an
// EFI_DISK_INFO_*_INTERFACE_GUID) and the ATA identify or SCSI inquiry
// data it answers with (empty: EFI_NOT_FOUND).
EFI_STATUS AddDiskInfo(EFI_HANDLE Disk, const EFI_GUID &Interface, const std::vector<uint8_t> &Identify,
                       const std::vector<uint8_t> &Inquiry);
// 512 bytes of ATA identify data with the model (40 characters) and serial
// (20) fields filled as a drive would: blank-padded, two characters per
// word, high byte first.
std::vector<uint8_t> AtaIdentify(const std::string &Model, const std::string &Serial);
// 96 bytes of SCSI inquiry data with vendor (8) and product (16) fields.
std::vector<uint8_t> ScsiInquiry(const std::string &Vendor, const std::string &Product);

// Device-path bytes of typical disks (end node included).
std::vector<uint8_t> SataDiskPath(uint16_t Port);        // PciRoot(0)/Pci(0x1F,2)/Sata(Port,0xFFFF,0)
std::vector<uint8_t> ScsiDiskPath(uint16_t Target);      // PciRoot(0)/Pci(3,0)/Scsi(Target,0)
std::vector<uint8_t> NvmeControllerDiskPath();           // PciRoot(0)/Pci(4,0)/Ctrl(0)

// RAM disks registered through the RAM disk protocol and not yet removed.
struct RamDiskRecord {
  uint64_t Start;
  uint64_t Size;
  EFI_HANDLE Handle;
};
std::vector<RamDiskRecord> RegisteredRamDisks();
// Unregister fails with EFI_DEVICE_ERROR (the disk stays) until cleared.
void FailRamDiskUnregister(bool Fail);

}  // namespace storage
