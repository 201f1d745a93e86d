// Reading the HOB list handed over in the configuration table.
#include <HostFirmware/TestSupport.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <TestMain/DeathPattern.h>

#include <cstring>
#include <vector>

namespace {

// The two GUIDs differ in their first field alone, so the lookup has to tell them apart by it.
EFI_GUID kWanted = {0x600D, 1, 2, {3}};
EFI_GUID kOther = {0xBAD, 1, 2, {3}};

// Hand-off table (boot mode 0x11), a GUID HOB of kOther, one of kWanted, the end.
std::vector<uint64_t> BuildList() {
  // 64-bit words keep the HOB structures aligned. The list takes 56 + 2 * 32 + 8 = 128 of these
  // 512 bytes.
  std::vector<uint64_t> Words(64, 0);
  auto *Bytes = reinterpret_cast<uint8_t *>(Words.data());
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Bytes);
  Handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff->BootMode = 0x11;
  size_t At = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (EFI_GUID *Name : {&kOther, &kWanted}) {
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Bytes + At);
    // The length includes 8 bytes of data behind the name. GetNextHob steps by this length, so At
    // must advance by the same amount.
    Guid->Header = {EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8, 0};
    Guid->Name = *Name;
    At += sizeof(EFI_HOB_GUID_TYPE) + 8;
  }
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bytes + At);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  return Words;
}

class HobLibTest : public hostfw::FirmwareTest {
 protected:
  // Built with the fixture, before SetUp runs. The firmware is given its address, so the vector
  // must not be resized during a test.
  std::vector<uint64_t> List = BuildList();
  hostfw::Config Settings() override {
    hostfw::Config C;
    C.HobList = List.data();
    return C;
  }
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    // The constructor takes the list from the configuration table, so the firmware must already be
    // set up with it.
    ASSERT_EQ(HobLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
  }
};

TEST_F(HobLibTest, FindsHobsAndTheBootMode) {
  EXPECT_EQ(GetHobList(), List.data());
  EXPECT_EQ(GetHobBootMode(), 0x11u);
  auto *Found = static_cast<EFI_HOB_GUID_TYPE *>(GetFirstGuidHob(&kWanted));
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(std::memcmp(&Found->Name, &kWanted, sizeof kWanted), 0);
  // The search resumes one HOB length past the match, which is the end marker here, so there is no
  // second match.
  EXPECT_EQ(GetNextGuidHob(&kWanted, (uint8_t *)Found + Found->Header.HobLength), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_CPU), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_HANDOFF), List.data());
}

TEST_F(HobLibTest, AListThatStartsWithItsEnd) {
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // The loop checks for the end marker before it compares types, so nothing is read behind it.
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_HANDOFF, &End), nullptr);
  EXPECT_DEATH(GetNextHob(EFI_HOB_TYPE_HANDOFF, nullptr), AssertText("HobStart != ((void *) 0)"));
}

TEST_F(HobLibTest, AZeroLengthHobEndsTheWalk) {
  // Of another type, and of the very type looked for: a GUID HOB of length
  // 0 handed back would make GetNextGuidHob step onto it for ever.
  for (UINT16 Type : {EFI_HOB_TYPE_CPU, EFI_HOB_TYPE_GUID_EXTENSION}) {
    // HobLength stays 0. GetNextHob checks the length before the type, so even a HOB of the wanted
    // type gives null.
    uint64_t Broken[4] = {0, 0, 0, 0};
    reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Broken)->HobType = Type;
    EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Broken), nullptr) << Type;
    EXPECT_EQ(GetNextGuidHob(&kWanted, Broken), nullptr) << Type;
  }
}

}  // namespace
