// DXE status-code reporting: classes, extended data in pool or on the
// stack, the size limits, and finding the protocol.
#include <HostFirmware/TestSupport.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/StatusCode.h>
#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>

#include <vector>

extern "C" {
// The tests send reports into the simulated firmware and compare the returned status with the
// records that arrive there. SetUp swaps a counting wrapper into the boot services table, so a
// test can tell a fresh protocol search from the use of the cached pointer. That cached pointer
// outlives a single test, which makes the order of the tests significant. Others raise the task
// priority, exhaust pool or remove a boot service to force the paths taken when memory cannot be
// allocated.
EFI_GUID gEfiCallerIdGuid = {0xCA11E2, 0x1D, 0x0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

int gLocateCalls;
EFI_LOCATE_PROTOCOL gRealLocate;
// Forwards to the saved service unchanged, so counting does not alter what the library finds.
EFI_STATUS EFIAPI CountingLocate(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  ++gLocateCalls;
  return gRealLocate(Guid, Registration, Interface);
}

class ReportStatusCodeTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Sets gBS, which the lines below patch, so it has to run before them.
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    gLocateCalls = 0;
    // The real service must be saved before the table entry is replaced; otherwise the wrapper
    // would call itself without end.
    gRealLocate = gBS->LocateProtocol;
    gBS->LocateProtocol = CountingLocate;
  }
  // Uninstalls the status-code protocol and returns its handle, so that a test can put the same
  // interface back on it. The protocol must be installed when this is called.
  EFI_HANDLE TakeProtocolAway(VOID **Protocol) {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    // Goes through the saved pointer so that this search is not counted.
    gRealLocate(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, Protocol);
    gBS->LocateHandleBuffer(ByProtocol, &gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Count, &Handles);
    EFI_HANDLE Owner = Handles[0];
    gBS->FreePool(Handles);
    gBS->UninstallProtocolInterface(Owner, &gEfiStatusCodeRuntimeProtocolGuid, *Protocol);
    return Owner;
  }
};

// These run first: the protocol is not cached yet.
TEST_F(ReportStatusCodeTest, AFirstReportAboveNotifyDoesNotLookForTheProtocol) {
  // Protocol searches are not allowed above TPL_NOTIFY, so with nothing cached the report has to
  // give up.
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 0x03051001), EFI_UNSUPPORTED);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(gLocateCalls, 0);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(ReportStatusCodeTest, AMissingProtocolIsLookedForAgain) {
  VOID *Protocol = nullptr;
  EFI_HANDLE Owner = TakeProtocolAway(&Protocol);
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 1), EFI_UNSUPPORTED);
  // A failed search leaves nothing cached: this report searches once, the next one searches again
  // (2), and the third uses the pointer found by the second.
  EXPECT_EQ(gLocateCalls, 1);
  gBS->InstallProtocolInterface(&Owner, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, Protocol);
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 2), EFI_SUCCESS);
  EXPECT_EQ(gLocateCalls, 2);
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 3), EFI_SUCCESS);
  EXPECT_EQ(gLocateCalls, 2);  // cached from now on
}

TEST_F(ReportStatusCodeTest, ReportsWithTheImageAsCaller) {
  EXPECT_EQ(ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002), EFI_SUCCESS);
  std::vector<hostfw::StatusCodeRecord> Codes = hostfw::StatusCodes();
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0].Value, 0x03058002u);
  EXPECT_EQ(Codes[0].Instance, 0u);
  EXPECT_TRUE(CompareGuid(&Codes[0].CallerId, &gEfiCallerIdGuid));
  EXPECT_FALSE(Codes[0].HasData);
}

TEST_F(ReportStatusCodeTest, AReportOfNoClassReachesNobody) {
  gLocateCalls = 0;
  // Type 4 is none of progress (1), error (2) or debug (3), so the report ends before any search.
  EXPECT_EQ(ReportStatusCode(0x00000004, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(gLocateCalls, 0);
  EXPECT_TRUE(hostfw::StatusCodes().empty());
}

TEST_F(ReportStatusCodeTest, ExtendedDataOnTheStackAboveNotify) {
  std::vector<uint8_t> Data(493, 0x5A);
  EFI_GUID Type = {0xDA7A, 0, 0, {9}};
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  // Pool is off limits at this level, so the record is built on the stack. 492 bytes of data plus
  // the 20-byte EFI_STATUS_CODE_DATA header make 512; one byte more is refused.
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 7, 3, nullptr, &Type, Data.data(), 492), EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 8, 3, nullptr, &Type, Data.data(), 493), EFI_OUT_OF_RESOURCES);
  gBS->RestoreTPL(Old);
  std::vector<hostfw::StatusCodeRecord> Codes = hostfw::StatusCodes();
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0].Data.size(), 492u);
  EXPECT_EQ(Codes[0].Instance, 3u);
  EXPECT_TRUE(CompareGuid(&Codes[0].DataType, &Type));
  // The message comes from the refused 493-byte report, which left no record.
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Status code extended data is too large to be reported!\r\n"),
            std::string::npos);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(ReportStatusCodeTest, ExtendedDataOnTheStackWithoutPool) {
  std::vector<uint8_t> Data(493, 0x33);
  hostfw::FailAllocations(0, 2);
  // With pool failing at normal priority, the stack is the fallback: 10 bytes fit there, while 493
  // exceed the same limit as above.
  EXPECT_EQ(ReportStatusCodeWithExtendedData(EFI_PROGRESS_CODE, 1, Data.data(), 10), EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCodeWithExtendedData(EFI_PROGRESS_CODE, 2, Data.data(), 493), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  std::vector<hostfw::StatusCodeRecord> Codes = hostfw::StatusCodes();
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0].Data, std::vector<uint8_t>(10, 0x33));
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(ReportStatusCodeTest, ExtendedDataInPoolUpToTheSixteenBitField) {
  std::vector<uint8_t> Data(0x10000, 1);
  EXPECT_EQ(ReportStatusCodeWithExtendedData(EFI_DEBUG_CODE, 1, Data.data(), 0xFFFF), EFI_SUCCESS);
  // The size field is a UINT16, so 0xFFFF is the largest length it can express. 0x10000 would wrap
  // to 0 and has to be rejected.
  EXPECT_EQ(ReportStatusCodeWithExtendedData(EFI_DEBUG_CODE, 2, Data.data(), 0x10000), EFI_INVALID_PARAMETER);
  std::vector<hostfw::StatusCodeRecord> Codes = hostfw::StatusCodes();
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0].Data.size(), 0xFFFFu);
  // This entry point takes no data type, so the record carries the general-purpose GUID.
  EXPECT_TRUE(CompareGuid(&Codes[0].DataType, &gEfiStatusCodeSpecificDataGuid));
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(ReportStatusCodeTest, NoBootServicesNoReport) {
  // A null AllocatePool is how the library recognises that boot services are gone.
  gBS->AllocatePool = nullptr;
  uint8_t Byte = 0;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, &Byte, 1), EFI_UNSUPPORTED);
  // A length without data is a caller error. AllocatePool is still null here, so the assertion has
  // to come before the boot-services check, or the call would return instead of dying.
  EXPECT_DEATH(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, nullptr, 4),
               AssertText("!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"));
}

}  // namespace
