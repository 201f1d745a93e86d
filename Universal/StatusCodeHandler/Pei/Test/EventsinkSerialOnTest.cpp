// Eventsink built with the serial switch on: the port is programmed and the
// serial handler is registered before the memory handler.
#include "../StatusCodeHandlerPei.h"
#include "../../../ReportStatusCodeRouter/Pei/ReportStatusCodeRouterPei.h"
#include "StatusCodeTestFoundation.h"

#include <Sim/Machine.h>
#include <gtest/gtest.h>

namespace {

// Starts the router and then the sink, sends one report and finds it in both places: as text on
// the simulated port and as a record in the log HOB. The router comes first because the sink
// registers its handlers with it.
TEST(EventsinkSerialOnTest, EntryStartsThePortAndBothHandlersSeeEveryReport) {
  statuscodetest::Foundation Services;
  ASSERT_EQ(EventhubEntry(nullptr, Services.Services()), EFI_SUCCESS);
  ASSERT_EQ(EventsinkEntry(nullptr, Services.Services()), EFI_SUCCESS);

  sim::Machine& Machine = sim::Machine::Current();
  EXPECT_EQ(Machine.UartLineControl(), 0x07);
  EXPECT_EQ(Machine.UartDivisor(), 1);

  auto* Table = Services.GuidHobs<STATUS_CODE_HANDLER_TABLE>(StatusCodeHandlerTableHobGuid).at(0);
  ASSERT_EQ(Table->Count, 2u);
  EXPECT_EQ(Table->Handler[0], SerialStatusCodeHandler);
  EXPECT_EQ(Table->Handler[1], MemoryStatusCodeHandler);

  ASSERT_EQ(Services.Report(EFI_PROGRESS_CODE, 0x03020002), EFI_SUCCESS);
  EXPECT_EQ(Machine.UartOutput(), "PROGRESS CODE: V03020002 I0\r\n");
  auto* Log = Services.GuidHobs<STATUS_CODE_LOG_HEADER>(StatusCodeLogHobGuid).at(0);
  EXPECT_EQ(Log->RecordIndex, 1);
  // Records follow the log header directly, so Log + 1 is the first one; a RecordIndex of 1 means
  // slot 0 has been filled.
  EXPECT_EQ(reinterpret_cast<STATUS_CODE_LOG_RECORD*>(Log + 1)->Value, 0x03020002u);
}

}  // namespace
