// The Memvolume image loaded by the host firmware: it installs the RAM
// disk protocol once, serves disks through it, and unloads without leaving
// protocols, memory or its ready-to-boot notify behind.
#include <HostFirmware/TestSupport.h>

#include <Guid/EventGroup.h>
#include <Guid/RamDiskTypes.h>
#include <Protocol/BlockIo.h>
#include <Protocol/RamDisk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void EFIAPI IgnoreSignal(EFI_EVENT Event, VOID *Context) {}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", (unsigned long long)Value);
  return Text;
}

class MemvolumeImageTest : public hostfw::FirmwareTest {
 protected:
  EFI_STATUS StartDriver(EFI_HANDLE *Image, const char *Path = MEMVOLUME_IMAGE_PATH) {
    EFI_STATUS Status = hostfw::LoadImageFile(Path, Image);
    return EFI_ERROR(Status) ? Status : Bs()->StartImage(*Image, nullptr, nullptr);
  }

  size_t Count(EFI_GUID *Guid) {
    UINTN Number = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Number, &Handles))) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Number;
  }

  void SignalReadyToBoot() {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr,
                                  &gEfiEventReadyToBootGuid, &Event),
              EFI_SUCCESS);
    Bs()->SignalEvent(Event);
    Bs()->CloseEvent(Event);
  }

  // Starts the image, serves one disk through it, and leaves it running.
  void ServeOneDisk(EFI_HANDLE *Image, const char *File) {
    ASSERT_EQ(StartDriver(Image, File), EFI_SUCCESS);
    EXPECT_EQ(Count(&gEfiRamDiskProtocolGuid), 1u);

    EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk), EFI_SUCCESS);
    std::memset(Memory, 0xC3, sizeof(Memory));
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(RamDisk->Register((UINT64)(uintptr_t)Memory, sizeof(Memory), &gEfiVirtualCdGuid, nullptr, &Path),
              EFI_SUCCESS);
    uint64_t Start = (uint64_t)(uintptr_t)Memory;
    EXPECT_EQ(hostfw::DevicePathToText(Path), "VirtualCD(" + Hex(Start) + "," + Hex(Start + 2047) + ",0)");
    Bs()->FreePool(Path);

    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiBlockIoProtocolGuid, nullptr, (VOID **)&BlockIo), EFI_SUCCESS);
    uint8_t Block[512] = {};
    ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 3, sizeof(Block), Block), EFI_SUCCESS);
    EXPECT_EQ(Block[511], 0xC3);
  }

  alignas(8) static inline uint8_t Memory[2048];
};

TEST_F(MemvolumeImageTest, TheDriverServesDisksAndUnloadsCleanly) {
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  EFI_HANDLE Image = nullptr;
  ServeOneDisk(&Image, MEMVOLUME_IMAGE_PATH);

  // A second copy of the driver finds the protocol and stays out.
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(StartDriver(&Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Count(&gEfiRamDiskProtocolGuid), 1u);

  // Unloading removes the disk (the caller's memory stays) and the protocol;
  // a later ready-to-boot signal finds no notify of the unloaded image.
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(Count(&gEfiRamDiskProtocolGuid), 0u);
  EXPECT_EQ(Count(&gEfiBlockIoProtocolGuid), 0u);
  EXPECT_EQ(Memory[0], 0xC3);
  SignalReadyToBoot();
  hostfw::MemoryUse After = hostfw::LiveMemory();
  EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

// The PE32+ file of the firmware build, run in this process (configure with
// -DQUIL_MEMVOLUME_FIRMWARE_IMAGE=<firmware build>/.../Memvolume.efi).
TEST_F(MemvolumeImageTest, TheFirmwareImageServesDisksToo) {
#ifdef MEMVOLUME_PE32_PATH
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  EFI_HANDLE Image = nullptr;
  ServeOneDisk(&Image, MEMVOLUME_PE32_PATH);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(Count(&gEfiBlockIoProtocolGuid), 0u);
  SignalReadyToBoot();
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks);
#else
  GTEST_SKIP() << "no firmware image configured";
#endif
}

TEST_F(MemvolumeImageTest, ReadyToBootIsHandledOnce) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(StartDriver(&Image), EFI_SUCCESS);
  SignalReadyToBoot();
  SignalReadyToBoot();
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

}  // namespace
