// The RAM disk registration stand-in: Register puts a block device over
// the caller's memory with the parent's path and a RAM disk node, Unregister
// takes it down again (its drivers disconnected first). The memory stays
// the caller's throughout.
#include "Internal.h"

#include <Protocol/RamDisk.h>

namespace storage {
namespace {

// Pairs the record handed out by RegisteredRamDisks with the device that Unregister has to delete.
struct Registration {
  RamDiskRecord Record;
  BlockDevice *Device;
};
std::list<Registration> gRamDisks;
// Goes into each node, so that two disks over the same memory with the same type still have
// different paths.
uint16_t gNextInstance = 0;
bool gFailUnregister = false;

// Compares the first RAM disk node of Path with Node byte for byte, including addresses, type and
// instance. A path without such a node never matches.
bool SameNode(const std::vector<uint8_t> &Path, const MEDIA_RAM_DISK_DEVICE_PATH &Node) {
  for (size_t At = 0; At + 4 <= Path.size();) {
    uint16_t Length = (uint16_t)(Path[At + 2] | (Path[At + 3] << 8));
    // A node length includes its four-byte header; a smaller value, such as 0, would keep the walk
    // from advancing.
    if (Length < 4 || Path[At] == END_DEVICE_PATH_TYPE) {
      return false;
    }
    if (Path[At] == MEDIA_DEVICE_PATH && Path[At + 1] == MEDIA_RAM_DISK_DP && Length == sizeof Node) {
      return std::memcmp(&Path[At], &Node, sizeof Node) == 0;
    }
    At += Length;
  }
  return false;
}

EFI_STATUS EFIAPI Register(UINT64 Base, UINT64 Size, EFI_GUID *Type, EFI_DEVICE_PATH_PROTOCOL *Parent,
                           EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  // The last test catches an address range that wraps: 0xFFFFFFFFFFFFF000 plus 0x2000 gives
  // 0x1000, which is below Base.
  if (Base == 0 || Size == 0 || Type == nullptr || DevicePath == nullptr || Base + Size < Base) {
    return EFI_INVALID_PARAMETER;
  }
  MEDIA_RAM_DISK_DEVICE_PATH Node{};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, {sizeof Node, 0}};
  // The node holds the last byte, not the one after it: base 0x100000 with size 0x1000 ends at
  // 0x100FFF.
  uint64_t End = Base + Size - 1;
  std::memcpy(Node.StartingAddr, &Base, 8);
  std::memcpy(Node.EndingAddr, &End, 8);
  Node.TypeGuid = *Type;
  Node.Instance = gNextInstance++;
  // Without a parent the RAM disk node is the first in the path.
  std::vector<uint8_t> Path = Parent == nullptr ? std::vector<uint8_t>{} : PathBody(Parent);
  const auto *NodeBytes = reinterpret_cast<const uint8_t *>(&Node);
  Path.insert(Path.end(), NodeBytes, NodeBytes + sizeof Node);
  AppendEnd(Path);
  auto *Bytes = reinterpret_cast<uint8_t *>((uintptr_t)Base);
  DiskOptions Options;
  Options.BlockSize = 512;
  // Only whole blocks are served, so 1000 bytes give a disk of 512, while the node and the record
  // keep the full size. The reader holds the address, not a copy, so later changes to the memory
  // show in reads.
  BlockDevice *Device = NewBlockDevice(Path, Size - Size % 512, Options,
                                       [Bytes](uint64_t Offset, void *Buffer, size_t Length) {
                                         std::memcpy(Buffer, Bytes + Offset, Length);
                                         return true;
                                       },
                                       false);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller gets its own pool copy of the path, which Unregister does not free.
  void *Copy = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Path.size(), &Copy))) {
    // Undoes the device, so a failed call leaves no disk behind that Unregister could not find.
    DeleteBlockDevice(Device);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, Path.data(), Path.size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
  gRamDisks.push_back({{Base, Size, Device->Handle}, Device});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested after the null check, so a null path still reports an invalid parameter while failure
  // is switched on.
  if (gFailUnregister) {
    return EFI_DEVICE_ERROR;
  }
  std::vector<uint8_t> Given = PathBody(DevicePath);
  for (auto It = gRamDisks.begin(); It != gRamDisks.end(); ++It) {
    // The disk is known by its RAM disk node wherever that sits in the path.
    const std::vector<uint8_t> &Own = It->Device->DevicePath;
    size_t At = 0;
    const MEDIA_RAM_DISK_DEVICE_PATH *Node = nullptr;
    while (At + 4 <= Own.size() && Own[At] != END_DEVICE_PATH_TYPE) {
      if (Own[At] == MEDIA_DEVICE_PATH && Own[At + 1] == MEDIA_RAM_DISK_DP) {
        // Points into the device's own path, so it is valid only until the device is deleted
        // below.
        Node = reinterpret_cast<const MEDIA_RAM_DISK_DEVICE_PATH *>(&Own[At]);
        break;
      }
      At += (uint16_t)(Own[At + 2] | (Own[At + 3] << 8));
    }
    if (Node == nullptr || !SameNode(Given, *Node)) {
      continue;
    }
    Bs()->DisconnectController(It->Device->Handle, nullptr, nullptr);
    EFI_STATUS Status = DeleteBlockDevice(It->Device);
    // On failure the registration stays in the list, so the same path can be given again.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gRamDisks.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_RAM_DISK_PROTOCOL gProtocol = {Register, Unregister};

}  // namespace

EFI_STATUS InstallRamDiskProtocol() {
  // A null handle asks the firmware to create a new one. The protocol is installed by address, so
  // gProtocol has to be static.
  EFI_HANDLE Handle = nullptr;
  return Bs()->InstallProtocolInterface(&Handle, &gEfiRamDiskProtocolGuid, EFI_NATIVE_INTERFACE, &gProtocol);
}

// Drops the records only and deletes no device here. Restarting the instance count gives the next
// run the same paths as the first.
void ForgetRamDisks() {
  gRamDisks.clear();
  gNextInstance = 0;
  gFailUnregister = false;
}

// Returns copies in order of registration, so later calls to Register or Unregister do not affect
// the result.
std::vector<RamDiskRecord> RegisteredRamDisks() {
  std::vector<RamDiskRecord> Out;
  for (const Registration &Entry : gRamDisks) {
    Out.push_back(Entry.Record);
  }
  return Out;
}

void FailRamDiskUnregister(bool Fail) { gFailUnregister = Fail; }

}  // namespace storage
