// Eventhub and Eventsink as PEIMs under Prelude: status codes that other
// PEIMs report through the status-code library reach the memory log before
// and after the move to permanent memory, and the log and the handler table
// are in the HOB list the DXE IPL receives.
#include "../StatusCodeHandlerPei.h"
#include "../../../ReportStatusCodeRouter/Pei/ReportStatusCodeRouterPei.h"

#include <PeiTestBed.h>
#include <gtest/gtest.h>

#include <Library/ReportStatusCodeLib.h>
#include <Library/ResourcePublicationLib.h>

#include <cstring>
#include <vector>

namespace {

// Runs the router, the sink and two reporting PEIMs in the test bed, then reads the log and the
// handler table out of the HOB list at hand-off. One report is made before permanent memory is
// published and one after it, so finding both records shows that the log and the registration
// survive the move. The hand-off callback copies what it finds into locals, and the checks on them
// follow once the run has ended.
const STATUS_CODE_LOG_HEADER* gLog = nullptr;
const STATUS_CODE_HANDLER_TABLE* gTable = nullptr;

// Walks the GUID HOBs and counts those with the given name. With several it returns the data of
// the last, with none nullptr; the count lets the test demand exactly one.
const uint8_t* GuidHobData(const std::vector<peitest::HobEntry>& Hobs, const EFI_GUID& Name, size_t* Count) {
  const uint8_t* Found = nullptr;
  *Count = 0;
  for (const auto& Hob : peitest::HobsOfType(Hobs, EFI_HOB_TYPE_GUID_EXTENSION)) {
    auto* Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob.Address);
    if (std::memcmp(&Guid->Name, &Name, sizeof(EFI_GUID)) == 0) {
      Found = Hob.Address + sizeof(EFI_HOB_GUID_TYPE);
      ++*Count;
    }
  }
  return Found;
}

TEST(StatusCodeBootTest, ReportsReachTheLogBeforeAndAfterMigrationAndAreHandedOver) {
  peitest::TestBed Bed;
  const UINT32 ErrorData = 0xC0FFEE;
  // Both results start as a failure, so a reporting PEIM that never runs fails the checks below.
  EFI_STATUS ReportedBefore = EFI_NOT_READY;
  EFI_STATUS ReportedAfter = EFI_NOT_READY;

  // The router is added ahead of the sink, whose entry stops on an assertion without it.
  Bed.AddPeim([](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** Services) { return EventhubEntry(File, Services); });
  Bed.AddPeim([](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** Services) { return EventsinkEntry(File, Services); });
  // On temporary RAM: a progress code, then permanent memory.
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    ReportedBefore = ReportStatusCode(EFI_PROGRESS_CODE, 0x03020002);
    return PublishPermanentMemory((UINTN)Bed.PermanentMemory(), Bed.PermanentMemorySize());
  });
  // On permanent memory: an error code with data.
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    ReportedAfter = ReportStatusCodeEx(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002, 4, nullptr, nullptr, &ErrorData,
                                       sizeof(ErrorData));
    return EFI_SUCCESS;
  });

  STATUS_CODE_LOG_HEADER Log{};
  std::vector<STATUS_CODE_LOG_RECORD> Records;
  size_t LogHobs = 0;
  size_t TableHobs = 0;
  UINTN HandlerCount = 0;
  EFI_PEI_RSC_HANDLER_CALLBACK FirstHandler = nullptr;
  Bed.OnHandOff([&](const EFI_PEI_SERVICES**, EFI_PEI_HOB_POINTERS HobList) {
    auto Hobs = peitest::WalkHobList(HobList.Raw);
    auto* LogData = GuidHobData(Hobs, StatusCodeLogHobGuid, &LogHobs);
    auto* TableData = GuidHobData(Hobs, StatusCodeHandlerTableHobGuid, &TableHobs);
    ASSERT_NE(LogData, nullptr);
    ASSERT_NE(TableData, nullptr);
    std::memcpy(&Log, LogData, sizeof(Log));
    auto* First = reinterpret_cast<const STATUS_CODE_LOG_RECORD*>(LogData + sizeof(Log));
    // RecordIndex equals the number of stored records as long as the ring has not wrapped, which
    // the check for PacketIndex 0 confirms below.
    Records.assign(First, First + Log.RecordIndex);
    auto* Table = reinterpret_cast<const STATUS_CODE_HANDLER_TABLE*>(TableData);
    HandlerCount = Table->Count;
    FirstHandler = Table->Handler[0];
  });

  sim::Stop Stop = Bed.Run();
  // Without a hand-off the copied values would still be their defaults, so the test ends here and
  // shows the debug log.
  ASSERT_TRUE(Bed.HandOff().Reached) << Stop.DebugLog;
  EXPECT_EQ(Bed.Migrations, 1u);
  EXPECT_EQ(ReportedBefore, EFI_SUCCESS);
  EXPECT_EQ(ReportedAfter, EFI_SUCCESS);

  EXPECT_EQ(LogHobs, 1u);
  EXPECT_EQ(TableHobs, 1u);
  EXPECT_EQ(HandlerCount, 1u);
  EXPECT_EQ(FirstHandler, MemoryStatusCodeHandler);
  EXPECT_EQ(Log.MaxRecordsNumber, 85u);
  EXPECT_EQ(Log.PacketIndex, 0);
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[0].CodeType, 1u);
  EXPECT_EQ(Records[0].Value, 0x03020002u);
  EXPECT_EQ(Records[0].Instance, 0u);
  // EFI_ERROR_MAJOR and EFI_ERROR_CODE combine as 0x80000000 | 0x2.
  EXPECT_EQ(Records[1].CodeType, 0x80000002u);
  EXPECT_EQ(Records[1].Value, 0x03058002u);
  EXPECT_EQ(Records[1].Instance, 4u);
}

}  // namespace
