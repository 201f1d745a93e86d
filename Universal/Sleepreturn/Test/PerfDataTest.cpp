// The S3 timing written into the boot performance table (only ever called
// with performance measurement on; this firmware has it off, and its
// measurement library records nothing).
#include <PeiTestBed.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Guid/BootPerformanceTable.h>
#include <Library/PeiServicesLib.h>
#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Sim/Machine.h>

#include "../Sleepreturn.h"

namespace {

UINT64 gTableAddress = 0;
bool gVariableStored = true;

EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI*, CONST CHAR16* Name, CONST EFI_GUID* Guid,
                              UINT32*, UINTN* DataSize, VOID* Data) {
  if (!gVariableStored || std::u16string(Name) != u"PerfDataMemAddr" ||
      std::memcmp(Guid, &gS3PerfDataVariableGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_NOT_FOUND;
  }
  // The size handshake of the variable services: a short buffer gets the needed size, 8, and no
  // data.
  if (*DataSize < sizeof(gTableAddress)) {
    *DataSize = sizeof(gTableAddress);
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = sizeof(gTableAddress);
  std::memcpy(Data, &gTableAddress, sizeof(gTableAddress));
  return EFI_SUCCESS;
}

EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariablePpi = {GetVariable, nullptr};
EFI_PEI_PPI_DESCRIPTOR mVariableDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiPeiReadOnlyVariable2PpiGuid, &mVariablePpi};

class S3PerfData : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
    // The 0xA5 filler makes writes visible, and the 64 bytes after the table show a write past its
    // end.
    Table.assign(sizeof(BOOT_PERFORMANCE_TABLE) + 64, 0xA5);
    PerfTable()->Signature = BOOT_PERFORMANCE_TABLE_SIGNATURE;
    gTableAddress = (uintptr_t)Table.data();
    gVariableStored = true;
    // Moves the simulated clock on by 50 ms, so that a resume time of 0 would be wrong.
    sim::Machine::Current().AdvanceNs(50'000'000);
    sim::Machine::Current().ClearDebugLog();
  }

  BOOT_PERFORMANCE_TABLE* PerfTable() { return reinterpret_cast<BOOT_PERFORMANCE_TABLE*>(Table.data()); }
  const std::string& Log() { return sim::Machine::Current().DebugLog(); }

  peitest::BareFoundation Foundation;
  std::vector<uint8_t> Table;
};

TEST_F(S3PerfData, WritesTheResumeTimeAndNoRecordsWithTheNullMeasurementLibrary) {
  ASSERT_EQ(PeiServicesInstallPpi(&mVariableDescriptor), EFI_SUCCESS);
  sim::Machine::Current().ClearDebugLog();
  std::vector<uint8_t> Before = Table;
  S3ResumeLogPerfData();
  // Read after the call, so it is an upper bound for the time stored; a field still holding the
  // filler would exceed it.
  const UINT64 Now = ReadPerformanceCounter();
  const UINT64 Ticks = PerfTable()->S3ResumeTime;
  EXPECT_GT(Ticks, 0u);
  EXPECT_LE(Ticks, Now) << "ticks from the counter's start value of 0";
  // The field started as 0xA5 filler, so a 0 here shows that the count was written, not just left
  // alone.
  EXPECT_EQ(PerfTable()->S3EntryNum, 0u);
  // Nothing else of the table changes.
  EXPECT_TRUE(std::equal(Before.begin() + 20, Before.end(), Table.begin() + 20));
  EXPECT_EQ(Log(), "");
}

TEST_F(S3PerfData, LeavesTheTableAloneWhenItCannotBeFoundOrIsNotOne) {
  std::vector<uint8_t> Before = Table;
  // This case has to come first, because the variable PPI installed below stays in place for the
  // rest of the test.
  S3ResumeLogPerfData();  // no variable PPI
  EXPECT_EQ(Table, Before);
  EXPECT_EQ(Log(), "");

  ASSERT_EQ(PeiServicesInstallPpi(&mVariableDescriptor), EFI_SUCCESS);
  sim::Machine::Current().ClearDebugLog();
  gVariableStored = false;
  S3ResumeLogPerfData();
  EXPECT_EQ(Log(), "Fail to retrieve variable to log S3 performance data \r\n");

  sim::Machine::Current().ClearDebugLog();
  gVariableStored = true;
  PerfTable()->Signature = 0;
  // Taken again because the signature has just been changed; the first snapshot would differ from
  // the table even if the call wrote nothing.
  Before = Table;
  S3ResumeLogPerfData();
  EXPECT_EQ(Log(), "Performance data in ACPI memory get corrupted! \r\n");
  EXPECT_EQ(Table, Before);
}

}  // namespace
