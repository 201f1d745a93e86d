// The Memvolume image loaded by the host firmware: it installs the RAM
// disk protocol once, serves disks through it, and unloads without leaving
// protocols, memory or its ready-to-boot notify behind.
#include "MemvolumeTestSupport.h"

#include <AcpiTables/AcpiTables.h>

#include <Guid/EventGroup.h>
#include <Guid/RamDiskTypes.h>
#include <Protocol/BlockIo.h>
#include <Protocol/RamDisk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", (unsigned long long)Value);
  return Text;
}

class MemvolumeImageTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
  }

  // Loads and starts the driver; with a Device, as the core does for a
  // driver it found in that volume.
  EFI_STATUS StartDriver(EFI_HANDLE *Image, const char *Path = MEMVOLUME_IMAGE_PATH, EFI_HANDLE Device = nullptr) {
    EFI_STATUS Status = hostfw::LoadImageFile(Path, Image);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Device != nullptr) {
      EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
      Bs()->HandleProtocol(*Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
      Loaded->DeviceHandle = Device;
    }
    return Bs()->StartImage(*Image, nullptr, nullptr);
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

  // Starts the image from a volume with its firmware file, publishes a disk
  // in reserved memory at ready to boot, and unloads the image.
  void PublishAndUnload(const char *File) {
    ASSERT_EQ(acpistd::Install(St()), EFI_SUCCESS);
    OwnFileVolume Volume;
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(StartDriver(&Image, File, Volume.Mount(MEMVOLUME_FFS_PATH)), EFI_SUCCESS);
    EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS Reserved = 0;
    ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 1, &Reserved), EFI_SUCCESS);
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(RamDisk->Register(Reserved, 4096, &gEfiVirtualDiskGuid, nullptr, &Path), EFI_SUCCESS);
    Bs()->FreePool(Path);
    SignalReadyToBootGroup();
    EXPECT_EQ(acpistd::TablesWithSignature("NFIT").size(), 1u);
    EXPECT_EQ(acpistd::TablesWithSignature("SSDT").size(), 1u);
    EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
    EXPECT_TRUE(acpistd::Tables().empty());
  }

  alignas(8) static inline uint8_t Memory[2048];
};

TEST_F(MemvolumeImageTest, TheDriverPublishesWithTheSsdtOfItsOwnFileAndWithdrawsOnUnload) {
  PublishAndUnload(MEMVOLUME_IMAGE_PATH);
}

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
  SignalReadyToBootGroup();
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
  SignalReadyToBootGroup();
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks);
  // Publication is left out: it writes to the debug port, an instruction
  // the firmware image executes for real.
#else
  GTEST_SKIP() << "no firmware image configured";
#endif
}

// Each allocation of the entry (the file explorer's constructor, the form,
// the protocols, the ready-to-boot event) failing in turn, and every one
// after it too: the entry fails with a status, leaves no protocol, package
// list or pool behind, and unloading the image afterwards is clean too.
TEST_F(MemvolumeImageTest, EachAllocationOfTheEntryFailingFailsItCleanly) {
  for (unsigned Failing : {1u, 1000u}) {
    for (unsigned Successes = 0;; ++Successes) {
      ASSERT_LT(Successes, 100u);
      SCOPED_TRACE(testing::Message() << "failing " << Failing << ", successes " << Successes);
      EFI_HANDLE Image = nullptr;
      ASSERT_EQ(hostfw::LoadImageFile(MEMVOLUME_IMAGE_PATH, &Image), EFI_SUCCESS);
      size_t Before = hostfw::LiveMemory().PoolBlocks;
      hostfw::FailAllocations(Successes, Failing);
      EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
      hostfw::StopFailingAllocations();
      if (!EFI_ERROR(Status)) {
        EXPECT_EQ(Count(&gEfiRamDiskProtocolGuid), 1u);
        EXPECT_EQ(hiisvc::PackageListCount(), 2u);  // the form and the file explorer
        EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
        EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
        EXPECT_EQ(hiisvc::PackageListCount(), 0u);
        break;
      }
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Count(&gEfiRamDiskProtocolGuid), 0u);
      EXPECT_EQ(Count(&gEfiHiiConfigAccessProtocolGuid), 0u);
      EXPECT_EQ(hiisvc::PackageListCount(), 0u);
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
      Bs()->UnloadImage(Image);
    }
  }
}

TEST_F(MemvolumeImageTest, ReadyToBootIsHandledOnce) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(StartDriver(&Image), EFI_SUCCESS);
  SignalReadyToBootGroup();
  SignalReadyToBootGroup();
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

}  // namespace
