// The services on collected processors, run on simulated processors:
// procedures on all APs (together and one after another) and on one, with
// time-outs and the failed-processor list, enabling and disabling APs, the
// BSP switch, and the errors of each service.
#include "MpTestBed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace mptest {
namespace {

// What a procedure saw: the machine processors it ran on, in order.
struct Runs {
  std::mutex Lock;
  std::vector<unsigned> Processors;
  std::atomic<int> Concurrent{0};
  std::atomic<int> MostConcurrent{0};
  std::atomic<bool> Hold{false};          // procedures spin while set
  std::atomic<unsigned> HoldOnly{~0u};    // ... only on this machine processor
  int Together = 0;                       // wait (up to 5 s) until this many run at once

  static VOID EFIAPI Record(VOID* Argument) {
    Runs* Self = static_cast<Runs*>(Argument);
    const unsigned Me = sim::Machine::Current().CurrentCpu();
    const int Now = ++Self->Concurrent;
    int Most = Self->MostConcurrent;
    while (Now > Most && !Self->MostConcurrent.compare_exchange_weak(Most, Now)) {
    }
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Self->MostConcurrent < Self->Together && std::chrono::steady_clock::now() < Deadline) PauseCpu();
    while (Self->Hold && (Self->HoldOnly == ~0u || Self->HoldOnly == Me)) PauseCpu();
    --Self->Concurrent;
    std::lock_guard<std::mutex> Guard(Self->Lock);
    Self->Processors.push_back(Me);
  }

  std::vector<unsigned> Sorted() {
    std::lock_guard<std::mutex> Guard(Lock);
    std::vector<unsigned> Copy = Processors;
    std::sort(Copy.begin(), Copy.end());
    return Copy;
  }
};

class Services : public MpBed {
 protected:
  void SetUp() override {
    MpBed::SetUp();
    if (IsSkipped()) return;
    Collect({0, 1, 2, 3});
  }
};

TEST_F(Services, AllApsRunTheProcedureTogether) {
  Runs R;
  R.Together = 3;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Sorted(), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(R.MostConcurrent.load(), 3);
  // And again: every request restarts the halted APs.
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Sorted().size(), 6u);
}

TEST_F(Services, SingleThreadRunsTheApsOneAfterAnotherInNumberOrder) {
  Runs R;
  EXPECT_EQ(MpStartAllAps(Runs::Record, TRUE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Processors, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(R.MostConcurrent.load(), 1);
}

// A procedure that does not return on one AP: the time-out ends the
// request, that AP is reset to idle and listed, the list ends in 0xFFFFFFFF.
TEST_F(Services, TimeOutResetsAndListsTheApsThatDidNotFinish) {
  Runs R;
  R.Hold = true;
  R.HoldOnly = 2;
  UINTN* Failed = nullptr;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 20000, &R, &Failed), EFI_TIMEOUT);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 2u);
  EXPECT_EQ(Failed[1], 0xFFFFFFFFu);
  EXPECT_EQ(GetApState(&Data()->CpuData[2]), CpuStateIdle);
  EXPECT_EQ(R.Sorted(), (std::vector<unsigned>{1, 3}));
  // The reset AP takes requests again.
  R.Hold = false;
  EXPECT_EQ(MpStartOneAp(Runs::Record, 2, nullptr, 0, &R, nullptr), EFI_SUCCESS);
}

// The list has room for every AP still part of the request: here a
// disabled AP, woken by the broadcast as well, adds to the finished count
// while two APs hang.
TEST_F(Services, FailedListHoldsEveryStragglerWhateverTheFinishedCount) {
  ASSERT_EQ(MpEnableDisableAp(1, FALSE, nullptr), EFI_SUCCESS);
  Runs R;
  R.Hold = true;
  UINTN* Failed = nullptr;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 1000, &R, &Failed), EFI_TIMEOUT);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 2u);
  EXPECT_EQ(Failed[1], 3u);
  EXPECT_EQ(Failed[2], 0xFFFFFFFFu);
  // The list's pool HOB is as long as the list.
  bool Found = false;
  for (const peitest::HobEntry& H : peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_MEMORY_POOL)) {
    if (H.Address + sizeof(EFI_HOB_GENERIC_HEADER) == reinterpret_cast<const uint8_t*>(Failed)) {
      EXPECT_GE(H.Length - sizeof(EFI_HOB_GENERIC_HEADER), 3 * sizeof(UINTN));
      Found = true;
    }
  }
  EXPECT_TRUE(Found);
}

TEST_F(Services, OneApRunsTheProcedureAndSaysItFinished) {
  Runs R;
  BOOLEAN Finished = FALSE;
  EXPECT_EQ(MpStartOneAp(Runs::Record, 3, nullptr, 0, &R, &Finished), EFI_SUCCESS);
  EXPECT_TRUE(Finished);
  EXPECT_EQ(R.Processors, (std::vector<unsigned>{MachineIndexOf(3)}));
  R.Hold = true;
  EXPECT_EQ(MpStartOneAp(Runs::Record, 1, nullptr, 2000, &R, &Finished), EFI_TIMEOUT);
  EXPECT_FALSE(Finished);
  EXPECT_EQ(GetApState(&Data()->CpuData[1]), CpuStateIdle);
}

// A processor that stops taking start-up IPIs: every wait on it ends.
TEST_F(Services, AnApThatNeverWakesEndsInTimeOutsNotInAHang) {
  sim::Machine::Current().SetTimerStepNs(1000000);  // 1 ms per timer read
  Processors->Kill(MachineIndexOf(2));
  Runs R;
  UINTN* Failed = nullptr;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 50000, &R, &Failed), EFI_TIMEOUT);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 2u);
  EXPECT_EQ(Failed[1], 0xFFFFFFFFu);
  EXPECT_EQ(MpStartOneAp(Runs::Record, 2, nullptr, 50000, &R, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(MpSwitchBsp(2, TRUE), EFI_TIMEOUT);
  UINTN Me = 9;
  EXPECT_EQ(MpInitLibWhoAmI(&Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 0u) << "the BSP stayed the BSP";
  EXPECT_EQ(MpStartOneAp(Runs::Record, 1, nullptr, 0, &R, nullptr), EFI_SUCCESS);
}

TEST_F(Services, ADisabledApIsCountedOutAndSkipped) {
  ASSERT_EQ(MpEnableDisableAp(2, FALSE, nullptr), EFI_SUCCESS);
  UINTN Count = 0, Enabled = 0;
  EXPECT_EQ(MpInitLibGetNumberOfProcessors(&Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 4u);
  EXPECT_EQ(Enabled, 3u);
  EFI_PROCESSOR_INFORMATION Info{};
  ASSERT_EQ(MpInitLibGetProcessorInfo(2, &Info, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag & PROCESSOR_ENABLED_BIT, 0u);
  Runs R;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Sorted(), (std::vector<unsigned>{1, 3}));
  // Enabled again, with a health flag that says it is unhealthy.
  UINT32 Health = 0;
  ASSERT_EQ(MpEnableDisableAp(2, TRUE, &Health), EFI_SUCCESS);
  ASSERT_EQ(MpInitLibGetProcessorInfo(2, &Info, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_ENABLED_BIT);
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Sorted().size(), 5u);
}

// The new BSP answers WhoAmI with its number, carries the BSP flag, and
// the old BSP, kept enabled, runs procedures like any AP; switching back
// works the same way.
TEST_F(Services, SwitchingTheBspKeepsTheOldOneWorking) {
  ASSERT_EQ(MpSwitchBsp(2, TRUE), EFI_SUCCESS);
  sim::Machine& M = sim::Machine::Current();
  UINTN Me = 0;
  EXPECT_EQ(MpInitLibWhoAmI(&Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 2u);
  EXPECT_EQ(Data()->BspNumber, 2u);
  EXPECT_NE(M.Cpu(MachineIndexOf(2)).Msr[0x1B] & 0x100, 0u);
  EXPECT_EQ(M.Cpu(MachineIndexOf(0)).Msr[0x1B] & 0x100, 0u);
  EFI_PROCESSOR_INFORMATION Info{};
  ASSERT_EQ(MpInitLibGetProcessorInfo(2, &Info, nullptr), EFI_SUCCESS);
  EXPECT_NE(Info.StatusFlag & PROCESSOR_AS_BSP_BIT, 0u);
  Runs R;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  std::vector<unsigned> Expected = {MachineIndexOf(0), MachineIndexOf(1), MachineIndexOf(3)};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(R.Sorted(), Expected);

  ASSERT_EQ(MpSwitchBsp(0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(MpInitLibWhoAmI(&Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 0u);
  Runs Again;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &Again, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Again.Sorted().size(), 3u);
}

TEST_F(Services, SwitchingWithoutKeepingTheOldBspDisablesIt) {
  ASSERT_EQ(MpSwitchBsp(1, FALSE), EFI_SUCCESS);
  UINTN Count = 0, Enabled = 0;
  EXPECT_EQ(MpInitLibGetNumberOfProcessors(&Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Enabled, 3u);
  Runs R;
  EXPECT_EQ(MpStartAllAps(Runs::Record, FALSE, nullptr, 0, &R, nullptr), EFI_SUCCESS);
  EXPECT_EQ(R.Sorted().size(), 2u);
  EXPECT_EQ(std::count(R.Processors.begin(), R.Processors.end(), MachineIndexOf(0)), 0);
}

struct Answers {
  EFI_STATUS Count, Info, AllAps, OneAp, Switch, EnableDisable, WhoAmI;
  UINTN Number = 99;
};

VOID EFIAPI Ask(VOID* Argument) {
  Answers* Out = static_cast<Answers*>(Argument);
  UINTN Count;
  EFI_PROCESSOR_INFORMATION Info;
  Out->Count = MpInitLibGetNumberOfProcessors(&Count, nullptr);
  Out->Info = MpInitLibGetProcessorInfo(0, &Info, nullptr);
  Out->AllAps = MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr);
  Out->OneAp = MpStartOneAp(Nothing, 1, nullptr, 0, nullptr, nullptr);
  Out->Switch = MpSwitchBsp(1, TRUE);
  Out->EnableDisable = MpEnableDisableAp(1, TRUE, nullptr);
  Out->WhoAmI = MpInitLibWhoAmI(&Out->Number);
}

// Calls on an AP: only WhoAmI answers; the rest are device errors.
TEST_F(Services, OnAnApOnlyWhoAmIAnswers) {
  Answers A{};
  ASSERT_EQ(MpStartOneAp(Ask, 3, nullptr, 0, &A, nullptr), EFI_SUCCESS);
  EXPECT_EQ(A.Count, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.Info, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.AllAps, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.OneAp, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.Switch, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.EnableDisable, EFI_DEVICE_ERROR);
  EXPECT_EQ(A.WhoAmI, EFI_SUCCESS);
  EXPECT_EQ(A.Number, 3u);
}

TEST_F(Services, RefusedRequestsRunNothing) {
  Runs R;
  EFI_AP_PROCEDURE Record = Runs::Record;
  int Event = 0;
  ASSERT_EQ(MpEnableDisableAp(3, FALSE, nullptr), EFI_SUCCESS);
  struct Case {
    const char* What;
    EFI_STATUS Got, Expected;
  };
  UINTN Count;
  EFI_PROCESSOR_INFORMATION Info;
  const Case kCases[] = {
      {"all APs with an event", MpStartAllAps(Record, FALSE, &Event, 0, &R, nullptr), EFI_UNSUPPORTED},
      {"all APs without a procedure", MpStartAllAps(nullptr, FALSE, nullptr, 0, &R, nullptr), EFI_INVALID_PARAMETER},
      {"one AP with an event", MpStartOneAp(Record, 1, &Event, 0, &R, nullptr), EFI_UNSUPPORTED},
      {"one AP: the BSP", MpStartOneAp(Record, 0, nullptr, 0, &R, nullptr), EFI_INVALID_PARAMETER},
      {"one AP: no procedure", MpStartOneAp(nullptr, 1, nullptr, 0, &R, nullptr), EFI_INVALID_PARAMETER},
      {"one AP: disabled", MpStartOneAp(Record, 3, nullptr, 0, &R, nullptr), EFI_INVALID_PARAMETER},
      {"one AP: no such processor", MpStartOneAp(Record, 4, nullptr, 0, &R, nullptr), EFI_NOT_FOUND},
      {"switch to the BSP", MpSwitchBsp(0, TRUE), EFI_INVALID_PARAMETER},
      {"switch to a disabled AP", MpSwitchBsp(3, TRUE), EFI_INVALID_PARAMETER},
      {"switch to no such processor", MpSwitchBsp(4, TRUE), EFI_NOT_FOUND},
      {"disable the BSP", MpEnableDisableAp(0, FALSE, nullptr), EFI_INVALID_PARAMETER},
      {"disable no such processor", MpEnableDisableAp(4, FALSE, nullptr), EFI_NOT_FOUND},
      {"count into nothing", MpInitLibGetNumberOfProcessors(nullptr, nullptr), EFI_INVALID_PARAMETER},
      {"count, total only", MpInitLibGetNumberOfProcessors(&Count, nullptr), EFI_SUCCESS},
      {"information into nothing", MpInitLibGetProcessorInfo(1, nullptr, nullptr), EFI_INVALID_PARAMETER},
      {"information of no such processor", MpInitLibGetProcessorInfo(4, &Info, nullptr), EFI_NOT_FOUND},
      {"who am I into nothing", MpInitLibWhoAmI(nullptr), EFI_INVALID_PARAMETER},
  };
  for (const Case& C : kCases) EXPECT_EQ(C.Got, C.Expected) << C.What;
  EXPECT_TRUE(R.Processors.empty());
}

// A request while an AP has not come back from the last one.
TEST_F(Services, BusyApsMakeRequestsWait) {
  SetApState(&Data()->CpuData[2], CpuStateReady);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_NOT_READY);
  SetApState(&Data()->CpuData[2], CpuStateBusy);
  EXPECT_EQ(MpSwitchBsp(2, TRUE), EFI_NOT_READY);
  SetApState(&Data()->CpuData[2], CpuStateIdle);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(Services, EveryApDisabledLeavesNothingToStart) {
  for (UINTN Number = 1; Number < 4; ++Number) ASSERT_EQ(MpEnableDisableAp(Number, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_NOT_STARTED);
}

}  // namespace
}  // namespace mptest
