// Eventsink with the switches of the image (memory log on, serial off): the
// log HOB and its ring, behind the router; and the serial handler's lines.
#include "../StatusCodeHandlerPei.h"
#include "../../../ReportStatusCodeRouter/Pei/ReportStatusCodeRouterPei.h"
#include "StatusCodeTestFoundation.h"
#include "StatusCodeRecordBuilder.h"

#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the memory log through the router and the serial handler by direct calls. The fixture
// starts the router before the sink, reports through the services and reads the log HOB back,
// covering the empty ring, the stored fields, the wrap-around and a moved HOB list. The serial
// tests go around the router: each call resets the simulated machine, runs the handler once and
// compares the port's whole output with the expected line.
const EFI_GUID kCaller = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

class MemoryLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Taken before the entries run, so a later comparison shows whether they programmed the port.
    LineControlAtReset = sim::Machine::Current().UartLineControl();
    ASSERT_EQ(EventhubEntry(nullptr, Services.Services()), EFI_SUCCESS);
    ASSERT_EQ(EventsinkEntry(nullptr, Services.Services()), EFI_SUCCESS);
  }

  // Found anew each time: the list may have moved.
  STATUS_CODE_LOG_HEADER* Log() {
    auto Found = Services.GuidHobs<STATUS_CODE_LOG_HEADER>(StatusCodeLogHobGuid);
    EXPECT_EQ(Found.size(), 1u);
    return Found.at(0);
  }
  // Log() + 1 steps over the header to slot 0. The reference must not be kept across a move of the
  // HOB list.
  STATUS_CODE_LOG_RECORD& Record(size_t Index) { return reinterpret_cast<STATUS_CODE_LOG_RECORD*>(Log() + 1)[Index]; }

  void ReportProgress(EFI_STATUS_CODE_VALUE Value, UINT32 Instance = 0) {
    ASSERT_EQ(Services.Report(EFI_PROGRESS_CODE, Value, Instance, &kCaller), EFI_SUCCESS);
  }

  statuscodetest::Foundation Services;
  uint8_t LineControlAtReset = 0;
};

TEST_F(MemoryLogTest, EntryBuildsAnEmptyRingAndRegistersOnlyTheMemoryHandler) {
  EXPECT_EQ(Services.GuidHobDataSizes(StatusCodeLogHobGuid), std::vector<size_t>{1032});
  EXPECT_EQ(Log()->PacketIndex, 0);
  EXPECT_EQ(Log()->RecordIndex, 0);
  // Three 32-bit fields make 12 bytes a record, so the 1 KB area holds 1024 / 12 = 85 whole
  // records; the other 8 of the 1032 bytes are the header.
  EXPECT_EQ(Log()->MaxRecordsNumber, 85u);

  auto* Table = Services.GuidHobs<STATUS_CODE_HANDLER_TABLE>(StatusCodeHandlerTableHobGuid).at(0);
  ASSERT_EQ(Table->Count, 1u);
  EXPECT_EQ(Table->Handler[0], MemoryStatusCodeHandler);

  // The serial switch is off: the port is neither programmed nor written.
  ReportProgress(0x03020002);
  EXPECT_EQ(sim::Machine::Current().UartOutput(), "");
  EXPECT_EQ(sim::Machine::Current().UartLineControl(), LineControlAtReset);
}

TEST_F(MemoryLogTest, ProgressCodeIsStoredAsTypeValueAndInstance) {
  // Caller and data are passed along to show that they do not disturb the slots: the next report
  // still lands in slot 1.
  static const StatusCodeRecord Data(gEfiStatusCodeSpecificDataGuid);
  ASSERT_EQ(Services.Report(EFI_PROGRESS_CODE, 0x03020002, 0, &kCaller, Data.Data()), EFI_SUCCESS);
  ReportProgress(0x03020003, 9);

  EXPECT_EQ(Record(0).CodeType, 1u);
  EXPECT_EQ(Record(0).Value, 0x03020002u);
  EXPECT_EQ(Record(0).Instance, 0u);
  EXPECT_EQ(Record(1).Value, 0x03020003u);
  EXPECT_EQ(Record(1).Instance, 9u);
  EXPECT_EQ(Log()->RecordIndex, 2);
  EXPECT_EQ(Log()->PacketIndex, 0);
}

TEST_F(MemoryLogTest, RingWrapsAfterEightyFiveRecords) {
  for (UINT32 Report = 0; Report < 85; Report++) {
    ReportProgress(0x1000 + Report);
  }
  // Filling slot 84 sends RecordIndex back to 0 and raises PacketIndex at once, not on the next
  // report, so a RecordIndex of 0 here means a full ring, not an empty one.
  EXPECT_EQ(Log()->PacketIndex, 1);
  EXPECT_EQ(Log()->RecordIndex, 0);
  EXPECT_EQ(Record(84).Value, 0x1000u + 84);

  // The 86th report overwrites the oldest record, in slot 0, while slot 1 keeps 0x1001 from the
  // first round.
  ReportProgress(0x2000);
  EXPECT_EQ(Record(0).Value, 0x2000u);
  EXPECT_EQ(Record(1).Value, 0x1001u);
  EXPECT_EQ(Log()->PacketIndex, 1);
  EXPECT_EQ(Log()->RecordIndex, 1);
}

TEST_F(MemoryLogTest, LogIsFoundAgainAfterTheHobListMoves) {
  ReportProgress(0x03020002);
  const size_t Size = 256 * 1024;
  uint8_t* Memory = Services.InstallMemory(Size);
  Services.BecomePermanent(Memory, Size);
  // Reported after the move: an index of 2 with both records present shows that the ring was
  // carried over and continued, not started anew.
  ReportProgress(0x03020003);
  EXPECT_GE(reinterpret_cast<uint8_t*>(Log()), Memory);
  EXPECT_EQ(Log()->RecordIndex, 2);
  EXPECT_EQ(Record(0).Value, 0x03020002u);
  EXPECT_EQ(Record(1).Value, 0x03020003u);
}

TEST(EventsinkEntryTest, StopsWithoutTheRouter) {
  statuscodetest::Foundation Services;
  sim::Stop Stop = sim::RunUntilStop([&] { EventsinkEntry(nullptr, Services.Services()); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("!EFI_ERROR (Status)"), std::string::npos) << Stop.DebugLog;
  // With no router the entry stops before a log HOB is built.
  EXPECT_TRUE(Services.GuidHobDataSizes(StatusCodeLogHobGuid).empty());
}

//
// The serial handler's lines (the handler itself is built whatever the
// switch says).
//
std::string SerialLineOf(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                         const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  // Clears the port's earlier output, so the result holds this one call's text.
  sim::Machine::Current().Reset();
  EXPECT_EQ(SerialStatusCodeHandler(nullptr, Type, Value, Instance, CallerId, Data), EFI_SUCCESS);
  return sim::Machine::Current().UartOutput();
}

std::string Hex(const void* Pointer) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Pointer)));
  return Text;
}

TEST(SerialHandlerTest, ErrorLineCarriesTypeValueInstanceCallerAndDataAddress) {
  static const StatusCodeRecord Data(gEfiStatusCodeSpecificDataGuid);
  // Type and value are padded to eight hex digits but the instance is not: 0x1A prints as I1A. The
  // caller and the data address follow when they are given.
  EXPECT_EQ(SerialLineOf(0x80000002, 0x03058002, 0x1A, &kCaller, Data.Data()),
            "ERROR: C80000002:V03058002 I1A 8BE4DF61-93CA-11D2-AA0D-00E098032B8C " + Hex(Data.Data()) + "\r\n");
  EXPECT_EQ(SerialLineOf(0x40000002, 0x03021000, 0, nullptr, nullptr), "ERROR: C40000002:V03021000 I0\r\n");
  // An error code is an error line even when its data is a string.
  static const StatusCodeRecord Text = StatusCodeRecord::String(STATUS_CODE_STRING_ASCII, "text");
  EXPECT_EQ(SerialLineOf(0x80000002, 1, 0, nullptr, Text.Data()), "ERROR: C80000002:V00000001 I0 " + Hex(Text.Data()) + "\r\n");
}

TEST(SerialHandlerTest, EachKindOfReportHasItsLine) {
  static const StatusCodeRecord Specific(gEfiStatusCodeSpecificDataGuid);
  static const StatusCodeRecord Ascii = StatusCodeRecord::String(STATUS_CODE_STRING_ASCII, "Hello from SEC");
  // Two-byte characters spelled out by hand: H, i and a zero whose second byte is the literal's
  // own terminator.
  static const StatusCodeRecord Unicode = StatusCodeRecord::String(STATUS_CODE_STRING_UNICODE, "H\0i\0\0");
  // Slot 0 feeds %a with a text pointer and slot 1 feeds %x; the format's line feed comes out as
  // carriage return and line feed.
  static const StatusCodeRecord Debug =
      StatusCodeRecord::Debug(0x00000080, "PEIM %a at 0x%x\n", {reinterpret_cast<UINT64>("Eventsink"), 0xFFC00000});
  static const StatusCodeRecord Assert = StatusCodeRecord::Assert(42, "Core/Pei/Ppi/Ppi.cpp", "Index < 64");

  struct Case {
    const char* Name;
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    UINT32 Instance;
    const EFI_STATUS_CODE_DATA* Data;
    std::string Line;
  };
  // The rows fix which kind wins when several could apply. Debug data prints its message even
  // under the error type 0x80000002, an ASCII string replaces the line of a debug code but not of
  // a progress code, and an assertion needs both type 0x90000002 and value 0x03030007; changing
  // either one gives a plain error line.
  const Case Cases[] = {
      {"progress", 0x00000001, 0x03020002, 0, Specific.Data(), "PROGRESS CODE: V03020002 I0\r\n"},
      {"progress with a string", 0x00000001, 0x03020003, 2, Ascii.Data(), "PROGRESS CODE: V03020003 I2\r\n"},
      {"debug code, specific data", 0x00000003, 0x03020002, 0, Specific.Data(), "Undefined: C00000003:V03020002 I0\r\n"},
      {"debug code, no data", 0x00000003, 5, 1, nullptr, "Undefined: C00000003:V00000005 I1\r\n"},
      {"ascii string", 0x00000003, 0, 0, Ascii.Data(), "Hello from SEC\r\n"},
      {"unicode string", 0x00000003, 0, 0, Unicode.Data(), "Undefined: C00000003:V00000000 I0\r\n"},
      {"debug message at a level never written", 0x00000003, 0, 0, Debug.Data(), "PEIM Eventsink at 0xFFC00000\r\n"},
      {"debug message in an error code", 0x80000002, 0, 0, Debug.Data(), "PEIM Eventsink at 0xFFC00000\r\n"},
      {"assertion", 0x90000002, 0x03030007, 0, Assert.Data(),
       "\r\nPEI_ASSERT!: Core/Pei/Ppi/Ppi.cpp (42): Index < 64\r\n"},
      {"unrecovered error of another operation", 0x90000002, 0x03030006, 0, nullptr,
       "ERROR: C90000002:V03030006 I0\r\n"},
      {"illegal state that is not unrecovered", 0x80000002, 0x03030007, 0, nullptr,
       "ERROR: C80000002:V03030007 I0\r\n"},
      {"class outside the three", 0x00000004, 7, 3, nullptr, "Undefined: C00000004:V00000007 I3\r\n"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SerialLineOf(C.Type, C.Value, C.Instance, nullptr, C.Data), C.Line) << C.Name;
  }
}

TEST(SerialHandlerTest, LongTextIsCutToTheLineBuffer) {
  // The record stores a pointer to the text, not a copy, so the text has to outlive it.
  static const std::string Long(300, 'x');
  static const StatusCodeRecord Ascii = StatusCodeRecord::String(STATUS_CODE_STRING_ASCII, Long.c_str());
  // The line buffer has 256 bytes: 255 characters and the terminator, which leaves no room for a
  // line end.
  EXPECT_EQ(SerialLineOf(EFI_DEBUG_CODE, 0, 0, nullptr, Ascii.Data()), std::string(255, 'x'));

}

}  // namespace
