// Stops of the system code (dead loops) and the stack bookkeeping that lets
// a stop on a switched stack come back to RunUntilStop.
#include <Sim/Machine.h>

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Stack.h"

// After the host library headers: Base.h defines NULL its own way.
#include <Arch/HardwareSeam.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUIL_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIL_SIM_ASAN 1
#endif
#endif

#if defined(QUIL_SIM_ASAN)
extern "C" void __sanitizer_start_switch_fiber(void** FakeStackSave, const void* Bottom, size_t Size);
extern "C" void __sanitizer_finish_switch_fiber(void* FakeStackSave, const void** BottomOld, size_t* SizeOld);
extern "C" void __asan_unpoison_memory_region(const volatile void* Address, size_t Size);
#endif

namespace sim {

namespace {

struct StopFrame {
  std::jmp_buf Jump;
  StackBounds Stack;       // the stack RunUntilStop runs on
  bool LeftOtherStack;     // the stop came from another stack
  size_t FirstAbandoned;   // abandoned stacks recorded before this frame
  StopFrame* Outer;
};

// Frames left behind on a stack that ArchSwitchStack moved away from. Their
// redzones stay poisoned in the sanitizer's shadow, and since the code never
// returns through them, a stop has to clear them: otherwise later frames at
// those addresses (the test's own, or a reused stack buffer) trip over them.
struct AbandonedFrames {
  uintptr_t Low, High;
};

bool SameStack(const StackBounds& A, const StackBounds& B) {
  return A.Bottom == B.Bottom && A.Size == B.Size;
}

thread_local StopFrame* tInnermostStop = nullptr;
thread_local StackBounds tCurrentStack;
thread_local StackBounds tThreadStack;  // learnt at the first switch
thread_local std::vector<AbandonedFrames> tAbandoned;
thread_local uintptr_t tSwitchedFrom = 0;  // stack pointer of the switch under way
// The count of dead loops passed, inside RunPastStops.
thread_local unsigned* tPassedStops = nullptr;
#if defined(QUIL_SIM_ASAN)
thread_local void* tFakeStack = nullptr;
#endif

// Below the recorded frame address lie the few frames of the switch itself.
constexpr uintptr_t kSwitchFramesSlack = 4096;

void ClearAbandonedFrames(size_t First) {
#if defined(QUIL_SIM_ASAN)
  for (size_t Index = First; Index < tAbandoned.size(); ++Index) {
    const AbandonedFrames& F = tAbandoned[Index];
    __asan_unpoison_memory_region(reinterpret_cast<const void*>(F.Low), F.High - F.Low);
  }
#endif
  tAbandoned.resize(First);
}

}  // namespace

StackBounds CurrentStack() { return tCurrentStack; }

void BeginStackSwitch(const StackBounds& Target, uintptr_t From) {
  tSwitchedFrom = From;
#if defined(QUIL_SIM_ASAN)
  const StackBounds& Real = Target.Bottom == nullptr ? tThreadStack : Target;
  __sanitizer_start_switch_fiber(&tFakeStack, Real.Bottom, Real.Size);
#else
  (void)Target;
#endif
}

void EndStackSwitch(const StackBounds& Target) {
#if defined(QUIL_SIM_ASAN)
  const void* OldBottom = nullptr;
  size_t OldSize = 0;
  __sanitizer_finish_switch_fiber(tFakeStack, &OldBottom, &OldSize);
  if (tCurrentStack.Bottom == nullptr && tThreadStack.Bottom == nullptr) {
    tThreadStack = {OldBottom, OldSize};
  }
  if (tSwitchedFrom != 0 && OldBottom != nullptr) {
    tAbandoned.push_back({tSwitchedFrom - kSwitchFramesSlack, reinterpret_cast<uintptr_t>(OldBottom) + OldSize});
  }
#endif
  tSwitchedFrom = 0;
  tCurrentStack = Target;
}

Stop RunUntilStop(const std::function<void()>& Fn) {
  StopFrame Frame;
  Frame.Stack = tCurrentStack;
  Frame.LeftOtherStack = false;
  Frame.FirstAbandoned = tAbandoned.size();
  Frame.Outer = tInnermostStop;
  tInnermostStop = &Frame;
  unsigned* const PassedStops = tPassedStops;
  tPassedStops = nullptr;
  Stop Result;
  if (setjmp(Frame.Jump) == 0) {
    Fn();
    Result.Stopped = false;
  } else {
    if (tInnermostStop->LeftOtherStack) {
      EndStackSwitch(tInnermostStop->Stack);
    }
    ClearAbandonedFrames(tInnermostStop->FirstAbandoned);
    Result.Stopped = true;
  }
  tInnermostStop = tInnermostStop->Outer;
  tPassedStops = PassedStops;
  Result.DebugLog = Machine::Current().DebugLog();
  return Result;
}

unsigned RunPastStops(const std::function<void()>& Fn) {
  unsigned Passed = 0;
  unsigned* const Outer = tPassedStops;
  tPassedStops = &Passed;
  Fn();
  tPassedStops = Outer;
  return Passed;
}

}  // namespace sim

using sim::tInnermostStop;


extern "C" VOID ArchDeadLoopPass(volatile UINTN* Counter) {
  if (sim::tPassedStops != nullptr) {
    ++*sim::tPassedStops;
    *Counter = 1;
    return;
  }
  if (tInnermostStop == nullptr) {
    const std::string& Log = sim::Machine::Current().DebugLog();
    std::fwrite(Log.data(), 1, Log.size(), stderr);
    std::fputs("\nsim: the system code reached a dead loop\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  if (!sim::SameStack(sim::CurrentStack(), tInnermostStop->Stack)) {
    tInnermostStop->LeftOtherStack = true;
    sim::BeginStackSwitch(tInnermostStop->Stack, 0);
  }
  std::longjmp(tInnermostStop->Jump, 1);
}
