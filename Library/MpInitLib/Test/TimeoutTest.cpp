// Time-outs on the ACPI timer: the ticks a time-out lasts, and a wait that
// spans the 24-bit counter's wrap.
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/TimerLib.h>

#include "../MpLib.h"

namespace {

class Timeouts : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS); }
};

TEST_F(Timeouts, TicksOfATimeOut) {
  UINT64 Current, Total = 7;
  struct Case {
    UINTN Us;
    UINT64 Ticks;
  };
  const Case kCases[] = {
      {0, 0},                          // no time-out: never elapses
      {1, 3},                          // 3.58 ticks, rounded down
      {1000000, 3579545},
      {1500000, 3579545 + 1789772},
      {0xFFFFFFFF, 4294ULL * 3579545 + 967295ULL * 3579545 / 1000000},  // token 14's value
      {~(UINTN)0, ~(UINT64)0},         // beyond 64 bits of ticks: as long as they hold
  };
  for (const Case& C : kCases) {
    EXPECT_EQ(StartTimeout(C.Us, &Current, &Total), C.Ticks) << C.Us;
    EXPECT_EQ(Total, 0u);
  }
}

TEST_F(Timeouts, AWaitAcrossTheCounterWrapLastsItsTime) {
  sim::Machine& M = sim::Machine::Current();
  M.SetTimerStepNs(0);
  UINT64 Current, Total;
  const UINT64 Expected = StartTimeout(6000000, &Current, &Total);  // 6 s, past one 4.7 s wrap
  unsigned Polls = 0;
  while (!TimeoutElapsed(&Current, &Total, Expected)) {
    M.AdvanceNs(250000000);  // a poll every 250 ms
    ASSERT_LT(++Polls, 100u);
  }
  EXPECT_GE(Polls, 24u);
  EXPECT_LE(Polls, 25u);
}

TEST_F(Timeouts, NoExpectedTimeNeverElapses) {
  sim::Machine& M = sim::Machine::Current();
  UINT64 Current, Total;
  const UINT64 Expected = StartTimeout(0, &Current, &Total);
  M.AdvanceNs(60ULL * 1000000000);
  EXPECT_FALSE(TimeoutElapsed(&Current, &Total, Expected));
}

}  // namespace
