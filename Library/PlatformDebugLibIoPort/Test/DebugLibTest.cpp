// DEBUG and ASSERT as they arrive on the simulated debug port 0x402.
#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

// After the host library headers: Base.h defines NULL its own way.
#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/DebugLib.h>

namespace {

const std::string& PortText() { return sim::Machine::Current().DebugLog(); }

// A message is written when its level shares at least one bit with the run-time mask, 0x8000004F.
// DEBUG_VERBOSE alone shares none, but combined with DEBUG_ERROR it passes through the error bit.
TEST(DebugPrint, OnlyLevelsInTheRuntimeMaskAreWritten) {
  struct Level { UINTN Value; bool Written; };
  for (const Level& L : {Level{DEBUG_ERROR, true}, Level{DEBUG_INFO, true}, Level{DEBUG_INFO | DEBUG_LOAD, true},
                         Level{DEBUG_WARN, true}, Level{DEBUG_DISPATCH, false}, Level{DEBUG_CACHE, false},
                         Level{DEBUG_VERBOSE, false}, Level{DEBUG_VERBOSE | DEBUG_ERROR, true}}) {
    // The log accumulates, so it is emptied before each level to compare one message at a time.
    sim::Machine::Current().ClearDebugLog();
    DEBUG ((L.Value, "level %x\n", L.Value));
    char Expected[32];
    // The print library writes %x in capitals and turns "\n" into "\r\n", so the host's format
    // spells out both. DEBUG_INFO, for instance, arrives as "level 40\r\n".
    std::snprintf(Expected, sizeof(Expected), "level %X\r\n", static_cast<unsigned>(L.Value));
    EXPECT_EQ(PortText(), L.Written ? Expected : "") << std::hex << L.Value;
  }
}

TEST(DebugPrint, AMessageBelowTheMaskIsNotEvenFormatted) {
  // Formatting this would read text at address 1.
  DebugPrint(DEBUG_VERBOSE, "%a", reinterpret_cast<const CHAR8*>(1));
  EXPECT_EQ(PortText(), "");
}

TEST(DebugPrint, WritesByteByByteToPort0x402) {
  // Tracing is switched on before the print so that each port write of the message is recorded.
  sim::Machine::Current().TraceBus(true);
  // %r turns a status into its text, here "Not Found". The whole message has 11 characters, so 11
  // one-byte writes are expected.
  DebugPrint(DEBUG_ERROR, "%r %d", EFI_NOT_FOUND, 7);
  EXPECT_EQ(PortText(), "Not Found 7");
  const auto& Trace = sim::Machine::Current().Trace();
  // This has to be fatal: the loop below indexes the port text by trace position, so the two
  // lengths must agree.
  ASSERT_EQ(Trace.size(), PortText().size());
  for (size_t Index = 0; Index < Trace.size(); Index++) {
    EXPECT_EQ(Trace[Index].Kind, sim::BusAccess::PortWrite);
    EXPECT_EQ(Trace[Index].Address, 0x402u);
    EXPECT_EQ(Trace[Index].Width, 1u);
    EXPECT_EQ(Trace[Index].Value, static_cast<uint8_t>(PortText()[Index]));
  }
}

// The buffer keeps one place for the terminating NUL, so 255 of the 300 characters survive. The
// cut is tried on text that comes in through an argument and on text that is the format itself.
TEST(DebugPrint, LongMessagesAreCutTo255Characters) {
  std::string Long;
  for (int Index = 0; Index < 300; Index++) Long += static_cast<char>('a' + Index % 26);
  DebugPrint(DEBUG_ERROR, "%a", Long.c_str());
  EXPECT_EQ(PortText(), Long.substr(0, 255));
  sim::Machine::Current().ClearDebugLog();
  // The text holds only letters, so it can stand as a format without any directive asking for a
  // missing argument.
  DebugPrint(DEBUG_INFO, Long.c_str());
  EXPECT_EQ(PortText(), Long.substr(0, 255));
}

// DebugPrint hands the null format on to DebugVPrint, whose ASSERT reports through DebugAssert and
// ends in the dead loop. That is why the file and line are the library's and not this test's.
TEST(DebugPrint, ANullFormatIsAnAssertionAtLine77) {
  const sim::Stop S = sim::RunUntilStop([] { DebugPrint(DEBUG_ERROR, nullptr); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(S.DebugLog, "ASSERT Library/PlatformDebugLibIoPort/DebugLib.cpp(77): Format != ((void *) 0)\r\n");
}

TEST(DebugAssert, WritesOneLineAndStops) {
  // Continued would turn true only if DebugAssert returned, so it separates a real stop from a
  // message that is merely printed.
  bool Continued = false;
  const sim::Stop S = sim::RunUntilStop([&] {
    DebugAssert("Core/Pei/Dispatcher/Dispatcher.cpp", 1234, "Private->CurrentPeim < 32");
    Continued = true;
  });
  EXPECT_TRUE(S.Stopped);
  EXPECT_FALSE(Continued);
  EXPECT_EQ(S.DebugLog, "ASSERT Core/Pei/Dispatcher/Dispatcher.cpp(1234): Private->CurrentPeim < 32\r\n");
}

TEST(DebugAssert, TheMacroReportsThisFileLineAndExpandedExpression) {
  bool Continued = false;
  UINTN Line = 0;
  const void* Pointer = nullptr;
  const sim::Stop S = sim::RunUntilStop([&] {
    // This line must stay directly above the ASSERT, since the expected line number is computed as
    // one past it.
    Line = __LINE__ + 1;
    ASSERT (Pointer != NULL);
    Continued = true;
  });
  EXPECT_TRUE(S.Stopped);
  EXPECT_FALSE(Continued);
  // NULL appears expanded because the macro argument is expanded before it is turned into text.
  EXPECT_EQ(S.DebugLog, "ASSERT Library/PlatformDebugLibIoPort/Test/DebugLibTest.cpp(" + std::to_string(Line) +
                            "): Pointer != ((void *) 0)\r\n");
}

// Both status checks let success and warnings pass; an error prints its
// status line, then the assertion names the status as written.
TEST(DebugAssert, StatusAssertionsIgnoreWarningsAndReportErrors) {
  struct StatusCase {
    RETURN_STATUS Error;
    std::string Lines;  // with "@" for the line of the check
    // The check stores its own line through the reference before it asserts, so the number is
    // known even though a failing check never returns.
    std::function<void(RETURN_STATUS, UINTN&)> Check;
  };
  // The two parameters have different names on purpose: the text after the line number repeats the
  // argument as written (Status or PcdStatus), while the status line before it says "Status" for
  // both macros.
  const StatusCase Cases[] = {
      {EFI_NOT_FOUND, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT " __FILE__ "(@): !EFI_ERROR (Status)\r\n",
       [](EFI_STATUS Status, UINTN& Line) { Line = __LINE__; ASSERT_EFI_ERROR (Status); }},
      {RETURN_INVALID_PARAMETER,
       "\r\nASSERT_RETURN_ERROR (Status = Invalid Parameter)\r\nASSERT " __FILE__ "(@): !RETURN_ERROR (PcdStatus)\r\n",
       [](RETURN_STATUS PcdStatus, UINTN& Line) { Line = __LINE__; ASSERT_RETURN_ERROR (PcdStatus); }},
  };
  for (const StatusCase& C : Cases) {
    sim::Machine::Current().ClearDebugLog();
    UINTN Line = 0;
    // A warning is non-zero but has the top bit clear, so it does not count as an error and
    // nothing may be printed.
    for (RETURN_STATUS Passing : {RETURN_SUCCESS, RETURN_WARN_STALE_DATA}) {
      const sim::Stop Pass = sim::RunUntilStop([&] { C.Check(Passing, Line); });
      EXPECT_FALSE(Pass.Stopped);
      EXPECT_EQ(Pass.DebugLog, "");
    }

    const sim::Stop Error = sim::RunUntilStop([&] { C.Check(C.Error, Line); });
    EXPECT_TRUE(Error.Stopped);
    std::string Expected = C.Lines;
    // Only the first "@" is replaced, so the text before the line number, including this file's
    // path, must not hold another one.
    Expected.replace(Expected.find('@'), 1, std::to_string(Line));
    EXPECT_EQ(Error.DebugLog, Expected);
  }
}

// CR reads a field called Signature, so that name is required. Member sits at offset 8, so CR must
// subtract 8 from its address to get back to the record.
struct SignedRecord {
  UINT32 Signature;
  UINT32 Payload;
  UINT64 Member;
};

TEST(DebugAssert, RecordSignatureIsCheckedAndTheRecordReturnedEitherWay) {
  SignedRecord Record = {SIGNATURE_32('R', 'e', 'c', 'd'), 7, 0};
  EXPECT_EQ(CR(&Record.Member, SignedRecord, Member, SIGNATURE_32('R', 'e', 'c', 'd')), &Record);
  EXPECT_EQ(PortText(), "");

  SignedRecord* Found = nullptr;
  const sim::Stop S = sim::RunUntilStop([&] { Found = CR(&Record.Member, SignedRecord, Member, SIGNATURE_32('O', 't', 'h', 'r')); });
  EXPECT_TRUE(S.Stopped);
  // Only the end of the report is compared, which leaves its file and line open.
  EXPECT_THAT(S.DebugLog, testing::EndsWith("): CR has Bad Signature\r\n"));
}

TEST(DebugAssertDeathTest, WithoutAWatcherTheDeadLoopEndsTheProcess) {
  // No RunUntilStop surrounds this call, so the dead loop ends the process; EXPECT_DEATH runs it
  // in a child. It matches a regular expression, hence RegexLiteral for the dot and parentheses.
  EXPECT_DEATH(DebugAssert("File.c", 9, "Expression"), RegexLiteral("ASSERT File.c(9): Expression"));
}

TEST(DebugProperties, FollowTheFixedFeatureAndLevelMasks) {
  EXPECT_EQ(DebugPortLibConstructor(), RETURN_SUCCESS);
  EXPECT_TRUE(IsAssertEnabled());
  EXPECT_TRUE(IsDebugPrintEnabled());
  EXPECT_TRUE(IsDebugCodeEnabled());
  EXPECT_TRUE(IsDebugLevelEnabled(DEBUG_VERBOSE));  // compiled in; the run-time mask drops it
  EXPECT_FALSE(IsDebugLevelEnabled(0));
  EXPECT_EQ(DebugRuntimeLevel(), 0x8000004Fu);
  // Neither the constructor nor the property queries may write to the port.
  EXPECT_EQ(PortText(), "");
}

}  // namespace
