// Xen HVM guests: hypercall pages and their HOB, the loader's area, and RAM
// from the loader's E820 table behind the information table at 0x1000.
#include "BoardinitBed.h"

#include <Library/HobLib.h>

namespace boardinittest {
namespace {

// 0x100 above the first hypervisor leaf. The version and hypercall leaves follow at kLeaf + 1 and
// kLeaf + 2.
constexpr uint32_t kLeaf = 0x40000100;
constexpr uint32_t kHypercallMsr = 0x40000000;

class XenTest : public Bed {
 protected:
  void SetUp() override {
    Bed::SetUp();
    if (IsSkipped()) return;
    InfoPage = MapFixed(0x1000, 0x1000);
    // Many hosts forbid mapping such low addresses to ordinary processes, so this is a skip and
    // not a failure.
    if (InfoPage == MAP_FAILED) GTEST_SKIP() << "address 0x1000 cannot be mapped here";
    auto& Cpuid = sim::Machine::Current().Cpu(0).Cpuid;
    Cpuid[{kLeaf, 0xFFFFFFFF}] = {0, 0x566E6558, 0x65584D4D, 0x4D4D566E};
    // Major version in the upper 16 bits, minor in the lower: 0x0004000D is 4.13. The next leaf
    // gives the number of hypercall pages, 2, and the MSR that takes their addresses.
    Cpuid[{kLeaf + 1, 0xFFFFFFFF}] = {0x0004000D, 0, 0, 0};
    Cpuid[{kLeaf + 2, 0xFFFFFFFF}] = {2, kHypercallMsr, 0, 0};
  }

  void TearDown() override {
    if (InfoPage != MAP_FAILED) munmap(InfoPage, 0x1000);
    Bed::TearDown();
  }

  // The loader's information table, pointing at Table with Count entries.
  void PutInfoTable(const std::vector<uint8_t>& Table, uint32_t Count, const char* Signature = "XenHVMQUIL") {
    // The signature is at offset 0, the table's address at 28 and the entry count at 36. Only the
    // address is stored, so Table must outlive the lookup. Offset 28 is not a multiple of 8, hence
    // memcpy.
    auto* Bytes = static_cast<uint8_t*>(InfoPage);
    std::memset(Bytes, 0, 64);
    std::memcpy(Bytes, Signature, std::strlen(Signature) + 1);
    uint64_t Address = (uint64_t)(uintptr_t)Table.data();
    std::memcpy(Bytes + 28, &Address, 8);
    std::memcpy(Bytes + 36, &Count, 4);
  }

  void* InfoPage = MAP_FAILED;
};

TEST_F(XenTest, SetUpRegistersHypercallPagesAndDescribesTheGuest) {
  // As in the main sequence, permanent memory is there by now.
  Foundation->InstallMemory(1024 * 1024);
  // Detection comes first, because SetUpXenGuest works from the leaf it records.
  ASSERT_TRUE(DetectXenHypervisor());
  ASSERT_EQ(SetUpXenGuest(), EFI_SUCCESS);

  const EFI_HOB_GUID_TYPE* Hob = static_cast<const EFI_HOB_GUID_TYPE*>(GetFirstGuidHob(&XenInfoHobGuid));
  ASSERT_NE(Hob, nullptr);
  // Of the 24 data bytes the test reads the page address at 0 and the version numbers at 16 and
  // 18.
  EXPECT_EQ(Hob->Header.HobLength, sizeof(EFI_HOB_GUID_TYPE) + 24);
  const uint8_t* Data = reinterpret_cast<const uint8_t*>(Hob + 1);
  uint64_t Pages;
  uint16_t Major, Minor;
  std::memcpy(&Pages, Data, 8);
  std::memcpy(&Major, Data + 16, 2);
  std::memcpy(&Minor, Data + 18, 2);
  EXPECT_EQ(Major, 4);
  EXPECT_EQ(Minor, 13);
  EXPECT_NE(Pages, 0u);
  // The last page written carries its index in the low bits.
  EXPECT_EQ(sim::Machine::Current().Cpu(0).Msr[kHypercallMsr], Pages + 0x1000 + 1);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Detected Xen version 4.13"), std::string::npos);

  EXPECT_EQ(Resources(EFI_RESOURCE_MEMORY_RESERVED), (std::vector<Resource>{{5, 0x407, 0xFC000000, 0x1000000}}));
  EXPECT_EQ(gTokens[10], 1u);
}

TEST_F(XenTest, HypercallPagesThatCannotBeAllocatedAreReported) {
  // The leaf is passed directly, so no detection is needed. The failed allocation must not leave a
  // HOB that points at pages which do not exist.
  EXPECT_EQ(ConnectXenHypercalls(kLeaf), EFI_OUT_OF_RESOURCES);  // no memory yet
  EXPECT_EQ(GetFirstGuidHob(&XenInfoHobGuid), nullptr);
}

TEST_F(XenTest, OnlyRamEntriesOfTheE820TableBecomeRam) {
  ASSERT_TRUE(DetectXenHypervisor());
  // Types 2 and 3 must be dropped, even between RAM entries, and the three of type 1 keep their
  // order and exact bounds.
  const std::vector<uint8_t> Table = EncodeE820({{0, 0x9F000, 1},
                                                 {0x9F000, 0x1000, 2},
                                                 {0x100000, 0x3FF00000, 1},
                                                 {0xFC000000, 0x4000000, 2},
                                                 {0x40000000, 0x10000, 3},
                                                 {0x100000000ULL, 0x40000000, 1}});
  PutInfoTable(Table, 6);
  PublishXenRamRanges();
  EXPECT_EQ(Resources(EFI_RESOURCE_SYSTEM_MEMORY), (std::vector<Resource>{{0, 0x3C07, 0, 0x9F000},
                                                                         {0, 0x3C07, 0x100000, 0x3FF00000},
                                                                         {0, 0x3C07, 0x100000000ULL, 0x40000000}}));
}

TEST_F(XenTest, AnImplausibleEntryCountIsNotRead) {
  ASSERT_TRUE(DetectXenHypervisor());
  const std::vector<uint8_t> Table = EncodeE820({{0, 0x9F000, 1}});
  PutInfoTable(Table, 0x10000000);
  // 7 is a marker: on failure the caller's count must stay as it was. The table holds one entry,
  // so trusting the claimed count would read far past it.
  UINT32 Count = 7;
  VOID* Found = nullptr;
  EXPECT_EQ(FindXenMemoryMap(&Count, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 7u);
}

TEST_F(XenTest, WithoutTheLoadersSignatureThereIsNoMap) {
  const std::vector<uint8_t> Table = EncodeE820({{0, 0x9F000, 1}});
  // This signature shares its first six characters with the expected one, so the whole text has to
  // be compared. Address and count are valid, which leaves the signature as the only reason to
  // refuse.
  PutInfoTable(Table, 1, "XenHVMOVMF");
  UINT32 Count = 0;
  VOID* Found = nullptr;
  EXPECT_EQ(FindXenMemoryMap(&Count, &Found), EFI_NOT_FOUND);
}

TEST_F(XenTest, TheQemuPathIgnoresTheXenTable) {
  const std::vector<uint8_t> Table = EncodeE820({{0, 0x9F000, 1}});
  PutInfoTable(Table, 1);
  // Detection was not run, so mXen is still FALSE and a valid table at 0x1000 must be left unused.
  PublishXenRamRanges();
  EXPECT_TRUE(Resources(EFI_RESOURCE_SYSTEM_MEMORY).empty());
}

}  // namespace
}  // namespace boardinittest
