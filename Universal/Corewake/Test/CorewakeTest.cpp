// Corewake's entry on simulated processors: the BIST records from the
// processors and from what SEC handed over, the BIST HOB and the SEC
// platform information 2 PPI it answers from, and the MP services PPI.
#include <MpTestBed.h>

#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>

#include <cstring>

#include "../Corewake.h"

namespace {

using mptest::MpBed;

// The status codes reported, through a status-code PPI of the test.
std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> gCodes;

// Keeps type and value alone, in the order of the reports, so a test can compare the complete list
// and notice a missing or an extra report.
EFI_STATUS EFIAPI RecordCode(CONST EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                             CONST EFI_GUID*, CONST EFI_STATUS_CODE_DATA*) {
  gCodes.push_back({Type, Value});
  return EFI_SUCCESS;
}

// A SEC platform information 2 PPI of the test: Entries, or (Broken) an
// answer of success to a size of 0.
struct SecPpi2 {
  EFI_SEC_PLATFORM_INFORMATION2_PPI Ppi;
  std::vector<std::pair<uint32_t, uint32_t>> Entries;  // location, health
  bool Broken = false;
};
// Global because a PPI member gets no pointer to its own PPI, so the function below has no other
// way to reach the test's settings.
SecPpi2 gSec2;

EFI_STATUS EFIAPI SecPlatformInformation2(CONST EFI_PEI_SERVICES**, UINT64* Size,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD2* Record) {
  // A header of 8 bytes and 64 per entry, with no spare entry: one entry needs 72 bytes, two need
  // 136. The module's own record is 64 bytes longer for the same count.
  const UINT64 Needed = 8 + 64 * gSec2.Entries.size();
  // Size stays 0 and nothing is written, which GetBistFromPpi must turn into a device error.
  if (gSec2.Broken) return EFI_SUCCESS;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Record, 0, Needed);
  Record->NumberOfCpus = (UINT32)gSec2.Entries.size();
  for (size_t I = 0; I < gSec2.Entries.size(); ++I) {
    Record->CpuInstance[I].CpuLocation = gSec2.Entries[I].first;
    Record->CpuInstance[I].InfoRecord.x64HealthFlags.Uint32 = gSec2.Entries[I].second;
  }
  return EFI_SUCCESS;
}

// The health that the older SEC PPI below hands out; a test sets it before entering the module.
UINT32 gSecHealth;

// The older PPI's record has a fixed size and no processor location, so the module has to find out
// by itself whose health this is.
EFI_STATUS EFIAPI SecPlatformInformation(CONST EFI_PEI_SERVICES**, UINT64* Size,
                                         EFI_SEC_PLATFORM_INFORMATION_RECORD* Record) {
  if (*Size < sizeof(*Record)) {
    *Size = sizeof(*Record);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Record, 0, sizeof(*Record));
  Record->x64HealthFlags.Uint32 = gSecHealth;
  return EFI_SUCCESS;
}

class Corewake : public MpBed {
 protected:
  void SetUp() override {
    MpBed::SetUp();
    // A skip in the base class ends just its own SetUp, so it has to be checked here before the
    // bed is used.
    if (IsSkipped()) return;
    gCodes.clear();
    // Clears the entries and the Broken flag of an earlier test. It also clears the function
    // pointer, which is why that is set afterwards.
    gSec2 = SecPpi2{};
    gSec2.Ppi.PlatformInformation2 = SecPlatformInformation2;
    // Static because the PPI database keeps the pointer beyond this call.
    static EFI_PEI_PROGRESS_CODE_PPI Router = {RecordCode};
    Install(&gEfiPeiStatusCodePpiGuid, &Router);
  }

  void Install(EFI_GUID* Guid, VOID* Ppi) {
    // The PPI database keeps the descriptor's address. Each one is allocated on its own, so the
    // address holds when the vector grows.
    Descriptors_.push_back(std::make_unique<EFI_PEI_PPI_DESCRIPTOR>(
        EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Guid, Ppi}));
    ASSERT_EQ(PeiServicesInstallPpi(Descriptors_.back().get()), EFI_SUCCESS);
  }

  // Builds the machine and runs the module entry once. A test's SEC PPIs must be installed before
  // this call, since CollectBistData looks for them during the entry. The first APIC ID is the
  // BSP's.
  void Enter(std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bists = {}) {
    Machine(std::move(ApicIds), std::move(Bists));
    // The entry does not use its file handle, so null will do.
    ASSERT_EQ(CorewakeInit(nullptr, Foundation->Services()), EFI_SUCCESS);
    ASSERT_TRUE(Processors->Quiet());
  }

  // The BIST HOB's entries: (location, health) per processor.
  std::vector<std::pair<uint32_t, uint32_t>> BistHob(size_t* Size = nullptr) {
    // Reads the record as raw bytes, so the layout itself is tested and not just the module's
    // structure types. The count is at 0, entries start at 8 and are 64 apart, and the health is 8
    // bytes into an entry: entry 2 has its location at 136 and its health at 144.
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    EFI_HOB_GUID_TYPE* Hob = (EFI_HOB_GUID_TYPE*)GetFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid);
    // Without a HOB the result is empty and Size keeps the caller's value.
    if (Hob == nullptr) return Out;
    const uint8_t* Data = (const uint8_t*)GET_GUID_HOB_DATA(Hob);
    if (Size != nullptr) *Size = GET_GUID_HOB_DATA_SIZE(Hob);
    uint32_t Count;
    std::memcpy(&Count, Data, 4);
    for (uint32_t I = 0; I < Count; ++I) {
      uint32_t Location, Health;
      std::memcpy(&Location, Data + 8 + 64 * I, 4);
      std::memcpy(&Health, Data + 8 + 64 * I + 8, 4);
      Out.push_back({Location, Health});
    }
    return Out;
  }

  // Null means there are fewer PPIs than Instance + 1, which lets a test check both the order of
  // the PPIs and where they end.
  EFI_SEC_PLATFORM_INFORMATION2_PPI* Located(UINTN Instance) {
    VOID* Ppi = nullptr;
    return EFI_ERROR(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, Instance, nullptr, &Ppi))
               ? nullptr
               : static_cast<EFI_SEC_PLATFORM_INFORMATION2_PPI*>(Ppi);
  }

 private:
  std::vector<std::unique_ptr<EFI_PEI_PPI_DESCRIPTOR>> Descriptors_;
};

// Without SEC's records every processor's health is what it reported at
// start-up; a failed self-test is reported as an error.
TEST_F(Corewake, WithoutSecRecordsTheProcessorsOwnBistsAreKept) {
  Enter({0, 1, 2, 3}, {0, 0, 0x10, 0});
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Does not find any stored CPU BIST information from PPI!"),
            std::string::npos);
  size_t Size = 0;
  EXPECT_EQ(BistHob(&Size), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 0x10}, {3, 0}}));
  EXPECT_EQ(Size, 72u + 64 * 4);
  // One failed processor out of four gives exactly one report. The type is EFI_ERROR_CODE, 0x2,
  // combined with EFI_ERROR_MAJOR, 0x80000000.
  EXPECT_EQ(gCodes, (std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>>{{0x80000002, 0x00011004}}));
  EXPECT_NE(sim::Machine::Current().DebugLog().find("  APICID - 0x00000002, BIST - 0x00000010"), std::string::npos);
  ASSERT_NE(Located(0), nullptr);
  EXPECT_EQ(Located(0)->PlatformInformation2, BistPlatformInformation2);
}

// SEC described only the BSP: its health replaces the BSP's, and this
// module's PPI takes the place of SEC's.
TEST_F(Corewake, ASecRecordOfFewerProcessorsIsReplaced) {
  gSec2.Entries = {{0, 0x5}};
  Install(&gEfiSecPlatformInformation2PpiGuid, &gSec2.Ppi);
  Enter({0, 1, 2, 3});
  // Only APIC ID 0 has a SEC entry; the other three keep the library's health of 0.
  EXPECT_EQ(BistHob(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}, {1, 0}, {2, 0}, {3, 0}}));
  ASSERT_NE(Located(0), nullptr);
  EXPECT_EQ(Located(0)->PlatformInformation2, BistPlatformInformation2);
  EXPECT_EQ(Located(1), nullptr) << "SEC's PPI is still there beside this module's";
  UINT64 Size = 0;
  // The replacement answers for all four processors, 328 bytes, where SEC's own record took 72.
  EXPECT_EQ(Located(0)->PlatformInformation2(Foundation->Services(), &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 72u + 64 * 4);
}

// SEC described every processor: its PPI stays, this module's is added.
TEST_F(Corewake, ASecRecordOfEveryProcessorStays) {
  // Listed in reverse on purpose: SEC's entry 0 belongs to APIC ID 1, so matching by position
  // would give the 9 to the wrong processor.
  gSec2.Entries = {{1, 0x9}, {0, 0}};
  Install(&gEfiSecPlatformInformation2PpiGuid, &gSec2.Ppi);
  Enter({0, 1});
  EXPECT_EQ(BistHob(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 9}}));
  ASSERT_NE(Located(1), nullptr);
  // SEC's PPI remains instance 0, so a lookup of the first instance still gets SEC's record.
  EXPECT_EQ(Located(0)->PlatformInformation2, SecPlatformInformation2);
  EXPECT_EQ(Located(1)->PlatformInformation2, BistPlatformInformation2);
}

// Without the second PPI the module falls back to the first, whose single health value belongs to
// the BSP.
TEST_F(Corewake, TheFirstSecPpiGivesTheBspsHealth) {
  static EFI_SEC_PLATFORM_INFORMATION_PPI Sec = {SecPlatformInformation};
  gSecHealth = 0x7;
  Install(&gEfiSecPlatformInformationPpiGuid, &Sec);
  Enter({3, 1});
  // The BSP has APIC ID 3 and stands second in the record, so the 7 has to follow the APIC ID and
  // not land in entry 0.
  EXPECT_EQ(BistHob(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {3, 7}}));
}

// A SEC PPI that does not answer the size query as it must counts as none.
TEST_F(Corewake, ASecPpiThatSkipsTheSizeQueryIsNotBelieved) {
  gSec2.Entries = {{0, 0x5}};
  gSec2.Broken = true;
  Install(&gEfiSecPlatformInformation2PpiGuid, &gSec2.Ppi);
  Enter({0, 1});
  // The 5 in SEC's entries must not appear. The older PPI is not installed either, so both
  // processors keep the library's values.
  EXPECT_EQ(BistHob(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}}));
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Does not find any stored CPU BIST information from PPI!"),
            std::string::npos);
}

TEST_F(Corewake, BistRecordsAreHandedOutBySize) {
  // Starts at a value other than 0 to show that the call itself sets the size to 0.
  UINT64 Size = 99;
  EXPECT_EQ(BistPlatformInformation2(Foundation->Services(), &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "no HOB yet";
  Enter({0, 1, 2});
  Size = 0;
  EXPECT_EQ(BistPlatformInformation2(Foundation->Services(), &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 72u + 64 * 3);
  // Three processors need 264 bytes; the 8 extra ones hold a pattern that must survive the copy.
  std::vector<uint8_t> Buffer(Size + 8, 0xEE);
  Size = Buffer.size();
  EXPECT_EQ(BistPlatformInformation2(Foundation->Services(), &Size,
                                     reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(Buffer.data())),
            EFI_SUCCESS);
  // Size comes back as the length of the record, not of the larger buffer, and so is the index of
  // the first guard byte.
  EXPECT_EQ(Size, 72u + 64 * 3);
  EXPECT_EQ(Buffer[Size], 0xEE) << "written past the record";
  // The count is 3 although the record's size has room for four entries.
  EXPECT_EQ(reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(Buffer.data())->NumberOfCpus, 3u);
}

// The MP services PPI forwards to the library; it wants both counts.
TEST_F(Corewake, MpServicesPpiForwardsToTheLibrary) {
  // The gaps between the APIC IDs keep them apart from the processor numbers 0, 1 and 2.
  Enter({0, 2, 4});
  EFI_PEI_MP_SERVICES_PPI* Mp = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID**)&Mp), EFI_SUCCESS);
  const EFI_PEI_SERVICES** S = Foundation->Services();
  UINTN Count = 0, Enabled = 0, Me = 9;
  EXPECT_EQ(Mp->GetNumberOfProcessors(S, Mp, &Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mp->GetNumberOfProcessors(S, Mp, nullptr, &Enabled), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mp->GetNumberOfProcessors(S, Mp, &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(Enabled, 3u);
  EFI_PROCESSOR_INFORMATION Info{};
  EXPECT_EQ(Mp->GetProcessorInfo(S, Mp, 2, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.ProcessorId, 4u);
  EXPECT_EQ(Mp->StartupAllAPs(S, Mp, mptest::Nothing, FALSE, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mp->StartupThisAP(S, Mp, mptest::Nothing, 1, 0, nullptr), EFI_SUCCESS);
  // Number 1 is disabled after its last use here, which leaves two of three enabled and number 2
  // free to become the BSP.
  EXPECT_EQ(Mp->EnableDisableAP(S, Mp, 1, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mp->GetNumberOfProcessors(S, Mp, &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Enabled, 2u);
  EXPECT_EQ(Mp->SwitchBSP(S, Mp, 2, TRUE), EFI_SUCCESS);
  // Me starts at 9, no valid number here, so the 2 must come from the call and shows that the
  // switch took place.
  EXPECT_EQ(Mp->WhoAmI(S, Mp, &Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 2u);
}

}  // namespace
