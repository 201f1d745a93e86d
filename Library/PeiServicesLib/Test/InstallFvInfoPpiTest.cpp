// Announcing firmware volumes through the FV-information PPIs.
#include <gtest/gtest.h>

#include <cstring>

#include <PeiTestBed.h>

#include <Library/BaseMemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>

using peitest::BareFoundation;
using peitest::HobsOfType;
using peitest::WalkHobList;

namespace {

// Each test announces a zeroed volume header through one of the two functions, then looks the PPI
// up again and compares its members, or expects an assertion. The volume headers are static
// because the PPI keeps their address. The first test also reads the HOB list to check the size of
// the allocated record.
EFI_GUID gFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
EFI_GUID gFfs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
EFI_GUID gParentFv = {0x0F0F0F0F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
EFI_GUID gParentFile = {0x1F1F1F1F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(PeiServicesInstallFvInfoPpi, AnnouncesAnFfs2VolumeWithCopiedParentNames) {
  BareFoundation Foundation;
  alignas(8) static EFI_FIRMWARE_VOLUME_HEADER Fv;
  std::memset(&Fv, 0, sizeof(Fv));
  CopyGuid(&Fv.FileSystemGuid, &gFfs2);

  // A local copy of the name is passed so that it can be wiped after the call.
  EFI_GUID ParentFv = gParentFv;
  PeiServicesInstallFvInfoPpi(nullptr, &Fv, 0x4000, &ParentFv, &gParentFile);
  std::memset(&ParentFv, 0, sizeof(ParentFv));  // the PPI holds its own copy

  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI* Info = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiFirmwareVolumeInfoPpiGuid, 0, &Descriptor, (VOID**)&Info), EFI_SUCCESS);
  // 0x80000000 ends the list and 0x10 marks a PPI descriptor.
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_TRUE(CompareGuid(&Info->FvFormat, &gFfs2));
  // The volume is referred to by address, unlike the parent names.
  EXPECT_EQ(Info->FvInfo, &Fv);
  EXPECT_EQ(Info->FvInfoSize, 0x4000u);
  ASSERT_NE(Info->ParentFvName, nullptr);
  EXPECT_TRUE(CompareGuid(Info->ParentFvName, &gParentFv));
  EXPECT_NE(Info->ParentFileName, &gParentFile);
  EXPECT_TRUE(CompareGuid(Info->ParentFileName, &gParentFile));

  // The record is 48 bytes of pool.
  auto Pools = HobsOfType(WalkHobList(Foundation.Phit()), EFI_HOB_TYPE_MEMORY_POOL);
  ASSERT_FALSE(Pools.empty());
  // The worker allocates the PPI record before the names and the descriptor, so it is the first
  // pool HOB, with its data 8 bytes in.
  EXPECT_EQ(Pools[0].Address + 8, (const uint8_t*)Info);
  // 16 for the GUID, 8 for the pointer, 4 for the size, 4 of padding and two 8-byte name pointers
  // make 48.
  EXPECT_EQ(Pools[0].Length, 8 + 48);
}

TEST(PeiServicesInstallFvInfoPpi, TheSecondFormCarriesTheAuthenticationStatus) {
  BareFoundation Foundation;
  alignas(8) static EFI_FIRMWARE_VOLUME_HEADER Fv;
  std::memset(&Fv, 0, sizeof(Fv));
  // The header's file system GUID is all zero here, which passes because a format given by the
  // caller is not compared with the volume.
  PeiServicesInstallFvInfo2Ppi(&gFfs3, &Fv, 0x2000, nullptr, nullptr, 0x6);

  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI* Info = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiFirmwareVolumeInfo2PpiGuid, 0, nullptr, (VOID**)&Info), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Info->FvFormat, &gFfs3));
  EXPECT_EQ(Info->ParentFvName, nullptr);
  EXPECT_EQ(Info->ParentFileName, nullptr);
  EXPECT_EQ(Info->AuthenticationStatus, 0x6u);
}

TEST(PeiServicesInstallFvInfoPpi, ANullFormatMeansTheVolumeMustBeFfs2) {
  BareFoundation Foundation;
  alignas(8) static EFI_FIRMWARE_VOLUME_HEADER Fv;
  std::memset(&Fv, 0, sizeof(Fv));
  CopyGuid(&Fv.FileSystemGuid, &gFfs3);
  // With no format given, the FFS3 GUID in the header fails the comparison with FFS2, and the call
  // stops before a PPI is installed.
  sim::Stop Stop = sim::RunUntilStop([] { PeiServicesInstallFvInfoPpi(nullptr, &Fv, 0x1000, nullptr, nullptr); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("ASSERT "), std::string::npos);
}

}  // namespace
