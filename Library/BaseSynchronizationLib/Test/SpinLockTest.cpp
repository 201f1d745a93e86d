// The spin lock's states, its wait on the ACPI timer, and its time-out.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

namespace {

constexpr uint64_t kSecondNs = 1000000000;

class SpinLockTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS); }
};

TEST_F(SpinLockTest, StatesOfTheLockWord) {
  SPIN_LOCK_WORD Lock = 0;
  EXPECT_EQ(SpinLockInit(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_TRUE(SpinLockTryAcquire(&Lock));
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_FALSE(SpinLockTryAcquire(&Lock));
  EXPECT_EQ(SpinLockRelease(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(SpinLockRelease(&Lock), &Lock);  // releasing a released lock is accepted
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(SpinLockAcquire(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
}

TEST_F(SpinLockTest, ACorruptOrMissingLockIsAnAssertion) {
  static SPIN_LOCK_WORD Corrupt;
  Corrupt = 0;
  EXPECT_EQ(sim::StoppedAssertion([] { SpinLockRelease(&Corrupt); }),
            "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
  Corrupt = 3;
  EXPECT_EQ(sim::StoppedAssertion([] { SpinLockTryAcquire(&Corrupt); }),
            "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
  EXPECT_EQ(sim::StoppedAssertion([] { SpinLockInit(nullptr); }), "SpinLock != ((void *) 0)");
}

// Another processor holds the lock and lets it go after 5 virtual seconds.
TEST_F(SpinLockTest, AcquireWaitsForALockReleasedAfterFiveSeconds) {
  static SPIN_LOCK_WORD Lock;
  Lock = SPIN_LOCK_ACQUIRED;
  sim::Machine& M = sim::Machine::Current();
  M.SetTimerStepNs(10000);  // fewer spins for the same counter time
  const uint64_t Start = M.NowNs();
  M.OnPause([&M, Start] {
    if (M.NowNs() - Start >= 5 * kSecondNs) {
      Lock = SPIN_LOCK_RELEASED;
    }
  });
  EXPECT_FALSE(sim::RunUntilStop([] { SpinLockAcquire(&Lock); }).Stopped);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_GE(M.NowNs() - Start, 5 * kSecondNs);
  EXPECT_LT(M.NowNs() - Start, 5 * kSecondNs + kSecondNs / 100);
}

// A lock that is never released stops the machine after 10 s of counter
// time, counted across the wraps of the 24-bit counter (4.7 s each).
TEST_F(SpinLockTest, AcquireGivesUpAfterTenSeconds) {
  static SPIN_LOCK_WORD Lock;
  Lock = SPIN_LOCK_ACQUIRED;
  sim::Machine& M = sim::Machine::Current();
  M.SetTimerStepNs(20000);  // fewer spins; the limit is in counter ticks
  const uint64_t Start = M.NowNs();
  EXPECT_EQ(sim::StoppedAssertion([] { SpinLockAcquire(&Lock); }), "Total < Timeout");
  EXPECT_GE(M.NowNs() - Start, 10 * kSecondNs);
  EXPECT_LT(M.NowNs() - Start, 10 * kSecondNs + kSecondNs / 100);
}

}  // namespace
