// Load-file devices, as network boot presents them: the two-call LoadFile
// exchange for an EFI image, and for a disk image the registration of the
// caller's buffer as a RAM disk below the load-file handle's path.
#include "Internal.h"

#include <Guid/RamDiskTypes.h>
#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>

namespace devices {
namespace {

// Plays network boot's part in the LoadFile exchange. A device is a heap object holding its
// script, and the firmware is given pointers to the protocol and the device path inside it. A
// first call learns the size, a second fills the buffer, and a disk image is then handed to the
// RAM disk protocol under the device's own path. Separate code builds the network device paths
// such a device can carry.
struct LoadFileDevice {
  EFI_LOAD_FILE_PROTOCOL Protocol;  // first
  LoadFileScript Script;
  EFI_HANDLE Handle = nullptr;
  size_t Calls = 0;
};
std::list<std::unique_ptr<LoadFileDevice>> gLoadFiles;

EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy,
                           UINTN *Size, VOID *Buffer) {
  auto &Device = *reinterpret_cast<LoadFileDevice *>(This);
  // Counted before the arguments are checked, so rejected calls count as well.
  Device.Calls++;
  if (Size == nullptr || !BootPolicy) {
    return Size == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  const std::vector<uint8_t> &File = Device.Script.File;
  // A buffer that is too small is treated as a size query: with a file of 1000 bytes and *Size
  // 512, nothing is copied and *Size becomes 1000.
  if (Buffer == nullptr || *Size < File.size()) {
    *Size = File.size();
    return Device.Script.DiskImage ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
  }
  if (Device.Script.FailFill) {
    return EFI_DEVICE_ERROR;
  }
  std::memcpy(Buffer, File.data(), File.size());
  *Size = File.size();
  if (!Device.Script.DiskImage) {
    return EFI_SUCCESS;
  }
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  EFI_STATUS Status = Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Registered = nullptr;
  // Passes the address of the caller's buffer, so the caller must keep that memory for as long as
  // the RAM disk is in use.
  Status = RamDisk->Register((UINT64)(UINTN)Buffer, File.size(), &gEfiVirtualDiskGuid,
                             reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Device.Script.DevicePath.data()), &Registered);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The path that Register hands back is not needed here, only the registration itself.
  Bs()->FreePool(Registered);
  return Device.Script.RegisterThenFail ? EFI_DEVICE_ERROR : EFI_WARN_FILE_SYSTEM;
}

}  // namespace

EFI_HANDLE AddLoadFile(const LoadFileScript &Script) {
  auto Device = std::make_unique<LoadFileDevice>();
  Device->Protocol.LoadFile = LoadFile;
  Device->Script = Script;
  // The null Handle asks for a new one. Both pointers stay valid after the move below, because the
  // object itself does not move.
  if (EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Device->Handle, &gEfiLoadFileProtocolGuid, &Device->Protocol,
                                                        &gEfiDevicePathProtocolGuid, Device->Script.DevicePath.data(),
                                                        nullptr))) {
    return nullptr;
  }
  gLoadFiles.push_back(std::move(Device));
  return gLoadFiles.back()->Handle;
}

size_t LoadFileCalls(EFI_HANDLE Handle) {
  for (const auto &Device : gLoadFiles) {
    if (Device->Handle == Handle) {
      return Device->Calls;
    }
  }
  return 0;
}

void ForgetLoadFiles() { gLoadFiles.clear(); }

std::vector<uint8_t> NetworkPath(const std::array<uint8_t, 6> &Mac, const NetworkPathOptions &Options,
                                 uint8_t PciDevice) {
  std::vector<uint8_t> Path = PciPath(PciDevice);
  // The address field is 32 bytes, of which a MAC fills the first six; the last byte is the
  // interface type.
  std::vector<uint8_t> Address(33, 0);
  std::memcpy(Address.data(), Mac.data(), 6);
  Address[32] = 1;  // Ethernet
  auto Add = [&](const std::vector<uint8_t> &Bytes) { Path.insert(Path.end(), Bytes.begin(), Bytes.end()); };
  Add(Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Address));
  if (Options.Vlan) {
    // Low byte first: VLAN 0x0123 is stored as 23 01.
    Add(Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {(uint8_t)*Options.Vlan, (uint8_t)(*Options.Vlan >> 8)}));
  }
  if (Options.IpVersion == 4) {
    // Addresses and ports stay zero; only the node's type and size matter. With the 4-byte header
    // this makes 27 bytes, and 60 for IPv6.
    Add(Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, std::vector<uint8_t>(23, 0)));
  } else if (Options.IpVersion == 6) {
    Add(Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, std::vector<uint8_t>(56, 0)));
  }
  if (Options.Uri) {
    Add(Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, {}));
  }
  return WithEnd(Path);
}

}  // namespace devices
