// A fresh host firmware per test with Memvolume's entry run in it (as an
// image loaded from a volume that holds its firmware file), and helpers to
// register disks over test buffers.
#pragma once

#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Guid/EventGroup.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "../Memvolume.h"
#include "OwnFileVolume.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Builds the firmware, library state and driver instance a test case runs against, and checks for
// leaked pool memory when the case ends. SetUp installs the HII services and the scripted browser,
// makes an image handle on the mounted volume, runs the library constructors and then the driver's
// entry point, and keeps its protocol in RamDisk. Tests call Register to get a disk's path,
// HandleOf to turn the path into a handle and On to fetch an interface from it. The free functions
// signal ready-to-boot and give device path data as bytes to compare.
class MemvolumeTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Browser()), EFI_SUCCESS);
    Image = Volume.ImageOn(Volume.Mount(MEMVOLUME_FFS_PATH));
    UefiBootServicesTableLibConstructor(Image, St());
    UefiRuntimeServicesTableLibConstructor(Image, St());
    UefiDevicePathLibConstructor(Image, St());
    UefiLibConstructor(Image, St());
    // This constructor looks up the HII protocols, so hiisvc::Install has to run before it.
    UefiHiiServicesLibConstructor(Image, St());
    InstallPlatform();
    // Taken after InstallPlatform, so what the platform allocates is not counted, and before the
    // file explorer library and the driver start, so whatever those two fail to free shows up in
    // TearDown.
    Baseline = hostfw::LiveMemory();
    ASSERT_EQ(FileExplorerLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(MemvolumeEntryPoint(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(MemvolumeUnload(Image), EFI_SUCCESS);
    FileExplorerLibDestructor(Image, St());
    for (EFI_DEVICE_PATH_PROTOCOL *Path : Paths) {
      Bs()->FreePool(Path);
    }
    // Measured only once the driver, the explorer library and the registered paths are gone; a
    // path still held here would count as a leak.
    hostfw::MemoryUse After = hostfw::LiveMemory();
    EXPECT_EQ(After.PoolBlocks, Baseline.PoolBlocks);
    FirmwareTest::TearDown();
  }

  // What the platform offers beyond the firmware, before the driver starts.
  virtual void InstallPlatform() {}
  // The form browser's script (nothing is shown by default).
  virtual hiisvc::BrowserScript Browser() { return {}; }

  // Registers Memory as a virtual disk; the returned path is freed at the end.
  EFI_STATUS Register(const void *Memory, uint64_t Size, EFI_DEVICE_PATH_PROTOCOL **Path,
                      EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr, EFI_GUID *Type = &gEfiVirtualDiskGuid) {
    EFI_STATUS Status = RamDisk->Register((UINT64)(uintptr_t)Memory, Size, Type, Parent, Path);
    if (!EFI_ERROR(Status)) {
      Paths.push_back(*Path);
    }
    return Status;
  }

  EFI_HANDLE HandleOf(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // LocateDevicePath moves Remaining past the part it matched. A leftover node means that only a
    // parent of the disk was found, which counts as no handle.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(Bs()->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle)) || !IsDevicePathEnd(Remaining)) {
      return nullptr;
    }
    return Handle;
  }

  template <typename Protocol>
  Protocol *On(EFI_HANDLE Handle, EFI_GUID *Guid) {
    Protocol *Interface = nullptr;
    return EFI_ERROR(Bs()->HandleProtocol(Handle, Guid, (VOID **)&Interface)) ? nullptr : Interface;
  }

  size_t DiskCount() {
    UINTN Number = 0;
    EFI_HANDLE *Handles = nullptr;
    // Counts the handles with block I/O of whatever origin, not just Memvolume's. With none
    // present the call fails and the count is 0.
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Number, &Handles))) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Number;
  }

  OwnFileVolume Volume;
  EFI_HANDLE Image = nullptr;
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths;
  hostfw::MemoryUse Baseline;
};

// A notify-signal event must have a notify function, so this empty one fills the place.
inline void EFIAPI IgnoreSignal(EFI_EVENT Event, VOID *Context) {}

// Signals the ready-to-boot event group as the boot manager does.
inline void SignalReadyToBootGroup() {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr, &gEfiEventReadyToBootGuid,
                              &Event),
            EFI_SUCCESS);
  // Signalling one member of an event group signals the whole group, which is how the driver's own
  // ready-to-boot event is reached.
  Bs->SignalEvent(Event);
  Bs->CloseEvent(Event);
}

// The bytes of a RAM disk node.
inline std::vector<uint8_t> RamDiskNode(uint64_t Start, uint64_t End, const EFI_GUID &Type, uint16_t Instance = 0) {
  // The payload is 34 bytes: two 8-byte addresses, a 16-byte GUID and a 2-byte instance, the
  // integers low byte first. A Start of 0x1234 begins 34 12 00.
  std::vector<uint8_t> Payload;
  for (int I = 0; I < 8; I++) Payload.push_back(uint8_t(Start >> (8 * I)));
  for (int I = 0; I < 8; I++) Payload.push_back(uint8_t(End >> (8 * I)));
  const uint8_t *Guid = reinterpret_cast<const uint8_t *>(&Type);
  Payload.insert(Payload.end(), Guid, Guid + sizeof(EFI_GUID));
  Payload.push_back(uint8_t(Instance));
  Payload.push_back(uint8_t(Instance >> 8));
  return hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, Payload);
}

inline std::vector<uint8_t> BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Start = reinterpret_cast<const uint8_t *>(Path);
  // The size includes the end node, so two paths compare equal only if they also end alike.
  return std::vector<uint8_t>(Start, Start + GetDevicePathSize(Path));
}
