// Status-code reporting of PEI images: classes, the extended-data buffer and
// reports made before the status-code router is installed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <PeiTestBed.h>

#include <Guid/StatusCodeDataTypeId.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/StatusCode.h>

using peitest::BareFoundation;

namespace {

// A router PPI made for the tests receives what the library sends through the PEI service and
// stores each report as one of these records. RecordReport reaches the fixture's list through
// gReports, which SetUp and TearDown set and clear around each test. A test has to call
// InstallRouter before it can expect a record; until then the service answers
// EFI_NOT_AVAILABLE_YET. The records own copies of the GUID and the data, since the library's
// buffer is gone once its call returns.
struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  std::vector<UINT8> Data;  // header and extended data, as passed
};
// The router is a plain function without a context argument, so it needs this pointer to find the
// running test's list.
std::vector<Report>* gReports = nullptr;

// The caller ID is read without a null check, which relies on the library putting in its default
// GUID when the caller gives none. Null data leaves the byte list empty.
EFI_STATUS EFIAPI RecordReport(CONST EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                               UINT32 Instance, CONST EFI_GUID* CallerId, CONST EFI_STATUS_CODE_DATA* Data) {
  Report R{Type, Value, Instance, *CallerId, {}};
  if (Data != nullptr) {
    const UINT8* Bytes = (const UINT8*)Data;
    // The header's own sizes decide how much is copied, for example 20 + 492 = 512 bytes.
    R.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  gReports->push_back(R);
  return EFI_SUCCESS;
}

EFI_PEI_PROGRESS_CODE_PPI gRouter = {RecordReport};
EFI_PEI_PPI_DESCRIPTOR gRouterPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     &gEfiPeiStatusCodePpiGuid, &gRouter};
EFI_GUID gDataGuid = {0xD47AD47A, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

class PeiReportStatusCodeTest : public testing::Test {
 protected:
  void SetUp() override { gReports = &Reports; }
  void TearDown() override { gReports = nullptr; }
  void InstallRouter() { ASSERT_EQ(PeiInstallPpi(Foundation.Services(), &gRouterPpi), EFI_SUCCESS); }

  BareFoundation Foundation;
  std::vector<Report> Reports;
};

TEST_F(PeiReportStatusCodeTest, BeforeTheRouterTheServiceSaysNotAvailableYet) {
  // The hook has run by now and succeeded, yet the service's status is what comes back, and the
  // early report is not replayed to the router later.
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 0x03020000), EFI_NOT_AVAILABLE_YET);
  InstallRouter();
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 0x03020000), EFI_SUCCESS);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Value, 0x03020000u);
  EXPECT_EQ(Reports[0].Instance, 0u);
  EXPECT_TRUE(CompareGuid(&Reports[0].CallerId, &gEfiCallerIdGuid));
  EXPECT_TRUE(Reports[0].Data.empty());
}

TEST_F(PeiReportStatusCodeTest, ClassesOutsideTheMaskAreNotReported) {
  InstallRouter();
  // These three expectations need a build whose property mask has all three class bits set.
  EXPECT_TRUE(ReportProgressCodeEnabled());
  EXPECT_TRUE(ReportErrorCodeEnabled());
  EXPECT_TRUE(ReportDebugCodeEnabled());
  EXPECT_EQ(ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03021001), EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCode(EFI_DEBUG_CODE, 1), EFI_SUCCESS);
  // Types 0 and 4 match no class, so the library refuses them itself and the router never sees
  // them.
  EXPECT_EQ(ReportStatusCode(0, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(ReportStatusCode(4, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Reports.size(), 2u);
}

TEST_F(PeiReportStatusCodeTest, ExtendedDataUpTo492Bytes) {
  InstallRouter();
  // One byte more than the limit, so the same array serves the largest accepted report and the
  // first refused one.
  std::vector<UINT8> Data(493);
  for (size_t Index = 0; Index < Data.size(); Index++) Data[Index] = (UINT8)Index;

  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 7, 3, &gDataGuid, &gDataGuid, Data.data(), 492), EFI_SUCCESS);
  ASSERT_EQ(Reports.size(), 1u);
  const Report& R = Reports[0];
  // The largest report fills the 512-byte buffer exactly.
  ASSERT_EQ(R.Data.size(), 512u);
  EFI_STATUS_CODE_DATA Header;
  std::memcpy(&Header, R.Data.data(), sizeof(Header));
  EXPECT_EQ(Header.HeaderSize, 20);
  EXPECT_EQ(Header.Size, 492);
  EXPECT_TRUE(CompareGuid(&Header.Type, &gDataGuid));
  // The data must follow the 20-byte header directly; the counting pattern exposes a shifted copy.
  EXPECT_EQ(std::memcmp(R.Data.data() + 20, Data.data(), 492), 0);
  EXPECT_EQ(R.Instance, 3u);
  EXPECT_TRUE(CompareGuid(&R.CallerId, &gDataGuid));

  // The size check comes before the report is sent, so the list still has one entry below.
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 7, 0, nullptr, nullptr, Data.data(), 493), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Reports.size(), 1u) << "nothing reported";
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Status code extended data is too large to be reported!"),
            std::string::npos);
}

TEST_F(PeiReportStatusCodeTest, DefaultGuidsAndArgumentChecks) {
  InstallRouter();
  UINT64 FileHandle = 0x1234;
  EXPECT_EQ(ReportStatusCodeWithExtendedData(EFI_PROGRESS_CODE, 0x03020002, &FileHandle, sizeof(FileHandle)),
            EFI_SUCCESS);
  ASSERT_EQ(Reports.size(), 1u);
  EFI_STATUS_CODE_DATA Header;
  // The recorded bytes are copied into a real header, as a byte vector's storage is not to be read
  // as that type directly.
  std::memcpy(&Header, Reports[0].Data.data(), sizeof(Header));
  EXPECT_TRUE(CompareGuid(&Header.Type, &gEfiStatusCodeSpecificDataGuid));
  EXPECT_EQ(Header.Size, 8);
  EXPECT_TRUE(CompareGuid(&Reports[0].CallerId, &gEfiCallerIdGuid));

  sim::Stop Stop = sim::RunUntilStop([] { ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, nullptr, 4); });
  // The assertion text shows NULL in its expanded form, so the searched string depends on how the
  // headers define NULL.
  EXPECT_NE(Stop.DebugLog.find("!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"), std::string::npos)
      << Stop.DebugLog;
  Stop = sim::RunUntilStop([&] { ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, &FileHandle, 0); });
  EXPECT_NE(Stop.DebugLog.find("!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"), std::string::npos);
  // ReportStatusCodeEx would accept null data with size 0, so only the wrapper's own assertion can
  // stop this call.
  Stop = sim::RunUntilStop([] { ReportStatusCodeWithExtendedData(EFI_PROGRESS_CODE, 1, nullptr, 0); });
  EXPECT_NE(Stop.DebugLog.find("ExtendedData != ((void *) 0)"), std::string::npos);
}

}  // namespace
