// DEBUG and ASSERT as they arrive on the simulated debug port 0x402.
#include <Sim/Machine.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// After the host library headers: Base.h defines NULL its own way.
#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/DebugLib.h>

namespace {

const std::string& PortText() { return sim::Machine::Current().DebugLog(); }

TEST(DebugPrint, OnlyLevelsInTheRuntimeMaskAreWritten) {
  struct Level { UINTN Value; bool Written; };
  for (const Level& L : {Level{DEBUG_ERROR, true}, Level{DEBUG_INFO, true}, Level{DEBUG_INFO | DEBUG_LOAD, true},
                         Level{DEBUG_WARN, true}, Level{DEBUG_DISPATCH, false}, Level{DEBUG_CACHE, false},
                         Level{DEBUG_VERBOSE, false}, Level{DEBUG_VERBOSE | DEBUG_ERROR, true}}) {
    sim::Machine::Current().ClearDebugLog();
    DEBUG ((L.Value, "level %x\n", L.Value));
    char Expected[32];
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
  sim::Machine::Current().TraceBus(true);
  DebugPrint(DEBUG_ERROR, "%r %d", EFI_NOT_FOUND, 7);
  EXPECT_EQ(PortText(), "Not Found 7");
  const auto& Trace = sim::Machine::Current().Trace();
  ASSERT_EQ(Trace.size(), PortText().size());
  for (size_t Index = 0; Index < Trace.size(); Index++) {
    EXPECT_EQ(Trace[Index].Kind, sim::BusAccess::PortWrite);
    EXPECT_EQ(Trace[Index].Address, 0x402u);
    EXPECT_EQ(Trace[Index].Width, 1u);
    EXPECT_EQ(Trace[Index].Value, static_cast<uint8_t>(PortText()[Index]));
  }
}

TEST(DebugPrint, LongMessagesAreCutTo255Characters) {
  std::string Long;
  for (int Index = 0; Index < 300; Index++) Long += static_cast<char>('a' + Index % 26);
  DebugPrint(DEBUG_ERROR, "%a", Long.c_str());
  EXPECT_EQ(PortText(), Long.substr(0, 255));
  sim::Machine::Current().ClearDebugLog();
  DebugPrint(DEBUG_INFO, Long.c_str());
  EXPECT_EQ(PortText(), Long.substr(0, 255));
}

TEST(DebugPrint, ANullFormatIsAnAssertionAtLine77) {
  const sim::Stop S = sim::RunUntilStop([] { DebugPrint(DEBUG_ERROR, nullptr); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(S.DebugLog, "ASSERT Library/PlatformDebugLibIoPort/DebugLib.cpp(77): Format != ((void *) 0)\r\n");
}

TEST(DebugAssert, WritesOneLineAndStops) {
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
    Line = __LINE__ + 1;
    ASSERT (Pointer != NULL);
    Continued = true;
  });
  EXPECT_TRUE(S.Stopped);
  EXPECT_FALSE(Continued);
  EXPECT_EQ(S.DebugLog, "ASSERT Library/PlatformDebugLibIoPort/Test/DebugLibTest.cpp(" + std::to_string(Line) +
                            "): Pointer != ((void *) 0)\r\n");
}

TEST(DebugAssert, AssertEfiErrorIgnoresWarningsAndReportsErrors) {
  EFI_STATUS Status = EFI_WARN_STALE_DATA;
  const sim::Stop Warning = sim::RunUntilStop([&] { ASSERT_EFI_ERROR (Status); });
  EXPECT_FALSE(Warning.Stopped);
  EXPECT_EQ(Warning.DebugLog, "");

  Status = EFI_NOT_FOUND;
  UINTN Line = 0;
  const sim::Stop Error = sim::RunUntilStop([&] {
    Line = __LINE__ + 1;
    ASSERT_EFI_ERROR (Status);
  });
  EXPECT_TRUE(Error.Stopped);
  EXPECT_EQ(Error.DebugLog, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT Library/PlatformDebugLibIoPort/Test/DebugLibTest.cpp(" +
                                std::to_string(Line) + "): !EFI_ERROR (Status)\r\n");
}

TEST(DebugAssertDeathTest, WithoutAWatcherTheDeadLoopEndsTheProcess) {
  EXPECT_DEATH(DebugAssert("File.c", 9, "Expression"), "ASSERT File\\.c\\(9\\): Expression");
}

TEST(DebugProperties, FollowTheFixedFeatureAndLevelMasks) {
  EXPECT_EQ(DebugPortLibConstructor(), RETURN_SUCCESS);
  EXPECT_TRUE(IsAssertEnabled());
  EXPECT_TRUE(IsDebugPrintEnabled());
  EXPECT_TRUE(IsDebugCodeEnabled());
  EXPECT_TRUE(IsDebugLevelEnabled(DEBUG_VERBOSE));  // compiled in; the run-time mask drops it
  EXPECT_FALSE(IsDebugLevelEnabled(0));
  EXPECT_EQ(DebugRuntimeLevel(), 0x8000004Fu);
  EXPECT_EQ(PortText(), "");
}

}  // namespace
