// The PEI constructor on both chipsets, the counter and the delays, on the
// simulated machine's virtual clock.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/TimerLib.h>

namespace {

constexpr uint64_t kSecondNs = 1000000000;

struct Chipset {
  sim::HostBridge Bridge;
  uint8_t Device, Function;
  uint8_t EnableRegister, EnableBit;
  uint16_t ProgrammedPort;
};

const Chipset kChipsets[] = {
  {sim::HostBridge::I440FX, 1, 3, 0x80, 0x01, 0xB008},
  {sim::HostBridge::Q35, 0x1F, 0, 0x44, 0x80, 0x0608},
};

uint32_t Config32(const uint8_t* Config, unsigned Offset) {
  return Config[Offset] | (Config[Offset + 1] << 8) | (Config[Offset + 2] << 16) | (uint32_t(Config[Offset + 3]) << 24);
}

bool WroteConfigData(const std::vector<sim::BusAccess>& Trace) {
  for (const sim::BusAccess& A : Trace) {
    if (A.Kind == sim::BusAccess::PortWrite && A.Address >= 0xCFC && A.Address <= 0xCFF) return true;
  }
  return false;
}

TEST(AcpiTimerConstructor, ProgramsAndEnablesThePmBaseWhenNeeded) {
  for (const Chipset& C : kChipsets) {
    sim::Machine& M = sim::Machine::Current();
    M.Reset(C.Bridge);
    uint8_t* Config = M.PciConfig(0, C.Device, C.Function);
    Config[0x42] = 0x5A;  // bits outside the base field stay
    EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
    EXPECT_EQ(Config32(Config, 0x40), 0x005A0001u | (C.ProgrammedPort - 8));
    EXPECT_NE(Config[C.EnableRegister] & C.EnableBit, 0);
    ASSERT_EQ(M.PmTimerPort(), C.ProgrammedPort);
    M.AdvanceNs(kSecondNs);
    const uint32_t Expected = M.PmTimerTicks();
    EXPECT_EQ(AcpiTimerTick(), Expected);
  }
}

TEST(AcpiTimerConstructor, LeavesAnEnabledPmBaseAlone) {
  for (const Chipset& C : kChipsets) {
    sim::Machine& M = sim::Machine::Current();
    M.Reset(C.Bridge);
    uint8_t* Config = M.PciConfig(0, C.Device, C.Function);
    Config[0x40] = 0x01;
    Config[0x41] = 0xC0;  // firmware before us chose 0xC000
    Config[C.EnableRegister] = C.EnableBit;
    M.TraceBus(true);
    EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
    EXPECT_FALSE(WroteConfigData(M.Trace()));
    EXPECT_EQ(Config32(Config, 0x40), 0x0000C001u);
    M.AdvanceNs(kSecondNs);
    ASSERT_EQ(M.PmTimerPort(), 0xC008);
    const uint32_t Expected = M.PmTimerTicks();
    EXPECT_EQ(AcpiTimerTick(), Expected);
  }
}

TEST(AcpiTimerConstructor, AnUnknownHostBridgeStopsWithItsId) {
  sim::Machine& M = sim::Machine::Current();
  M.PciConfig(0, 0, 0)[2] = 0xAB;
  M.PciConfig(0, 0, 0)[3] = 0x00;
  const sim::Stop S = sim::RunUntilStop([] { AcpiTimerLibConstructor(); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_NE(S.DebugLog.find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x00AB\r\n"), std::string::npos)
      << S.DebugLog;
  EXPECT_EQ(sim::StoppedAssertion([] { AcpiTimerLibConstructor(); }), "((BOOLEAN)(0==1))");
}

TEST(AcpiTimerCounter, PropertiesDescribeThe24BitCounter) {
  UINT64 Start = 1, End = 1;
  EXPECT_EQ(PerformanceCounterProperties(&Start, &End), 3579545u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFu);
  EXPECT_EQ(PerformanceCounterProperties(nullptr, nullptr), 3579545u);
}

// Two readings of the 24-bit counter: the ticks between them, also when
// the counter wrapped in between (but not a whole turn).
TEST(AcpiTimerCounter, TicksBetweenTwoReadingsCountOneWrap) {
  EXPECT_EQ(PerformanceCounterTicksBetween(100, 350), 250u);
  EXPECT_EQ(PerformanceCounterTicksBetween(0xFFFFF0, 0x10), 0x20u);
  EXPECT_EQ(PerformanceCounterTicksBetween(5, 5), 0u);
  EXPECT_EQ(PerformanceCounterTicksBetween(6, 5), 0xFFFFFFu);
}

class AcpiTimerDelay : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS); }
};

// A delay waits at least the time asked, and not much more (one timer read
// of 280 ns plus a tick of rounding).
TEST_F(AcpiTimerDelay, WaitsAtLeastTheTimeAsked) {
  struct Case { bool Micro; UINTN Amount; uint64_t Ns; };
  const Case Cases[] = {
    {true, 1, 1000}, {true, 10, 10000}, {true, 999, 999000}, {true, 4000, 4000000},
    {false, 1, 1}, {false, 280, 280}, {false, 123456, 123456},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Micro ? "us " : "ns ") << C.Amount);
    sim::Machine& M = sim::Machine::Current();
    const uint64_t Start = M.NowNs();
    EXPECT_EQ(C.Micro ? DelayMicroseconds(C.Amount) : DelayNanoseconds(C.Amount), C.Amount);
    const uint64_t Elapsed = M.NowNs() - Start;
    EXPECT_GE(Elapsed, C.Ns);
    EXPECT_LT(Elapsed, C.Ns + 2000);
  }
}

TEST_F(AcpiTimerDelay, TenMicrosecondsAreAtLeast35Ticks) {
  sim::Machine& M = sim::Machine::Current();
  const uint32_t Before = M.PmTimerTicks();
  DelayMicroseconds(10);
  EXPECT_GE((M.PmTimerTicks() - Before) & 0xFFFFFF, 35u);
}

// Two seconds are more than one 2^22-tick chunk and, started just below the
// top of the counter, run across its wrap.
TEST_F(AcpiTimerDelay, TwoSecondsAcrossACounterWrap) {
  sim::Machine& M = sim::Machine::Current();
  M.SetTimerStepNs(5000);
  const uint64_t WrapNs = (uint64_t{1} << 24) * kSecondNs / 3579545;
  M.AdvanceNs(WrapNs - 1000000 - M.NowNs());  // 1 ms before the wrap
  const uint32_t TicksBefore = M.PmTimerTicks();
  const uint64_t Start = M.NowNs();
  DelayMicroseconds(2000000);
  const uint64_t Elapsed = M.NowNs() - Start;
  EXPECT_LT(M.PmTimerTicks(), TicksBefore);  // it wrapped
  EXPECT_GE(Elapsed, 2 * kSecondNs);
  EXPECT_LT(Elapsed, 2 * kSecondNs + 30000);
}

}  // namespace
