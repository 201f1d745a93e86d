// Host stand-ins of the module's own processor routines. Segment loads go
// to the simulated processor; a waking-vector entry is recorded and stops
// the run through a dead loop, where the real routine would leave.
#include "CpuRecorder.h"

#include <Library/BaseLib.h>
#include <Sim/Machine.h>

#include "../SleepreturnCpu.h"

namespace sleepreturntest {

CpuRecord& Cpu() {
  static CpuRecord Record;
  return Record;
}

namespace {

void RecordWake(WakeEntry::Kind Mode, uint16_t Code, uint16_t Data, uint64_t Vector, uint64_t Stack) {
  sim::CpuState& State = sim::Machine::Current().Cpu();
  Cpu().Wake = {Mode, Code, Data, Vector, Stack, State.Cs, State.GdtrBase, State.GdtrLimit};
}

}  // namespace
}  // namespace sleepreturntest

using sleepreturntest::Cpu;

extern "C" VOID EFIAPI SetDataSelectors(UINT16 Selector) {
  sim::CpuState& State = sim::Machine::Current().Cpu();
  State.Ds = Selector;
  State.Ss = Selector;
  Cpu().DataSelectorLoads.push_back(Selector);
  Cpu().InterruptsOnAtLoad.push_back((State.Eflags & 0x200) != 0);
}

extern "C" VOID EFIAPI LoadCodeSelector(UINT16 Selector) {
  sim::Machine::Current().Cpu().Cs = Selector;
  Cpu().CodeSelectorLoads.push_back(Selector);
}

extern "C" VOID EFIAPI S3EnterProtectedModeWakingVector(UINT16 Code32Selector, UINT16 DataSelector, UINT32 Vector,
                                                        UINT32 Stack) {
  sleepreturntest::RecordWake(sleepreturntest::WakeEntry::ProtectedMode, Code32Selector, DataSelector, Vector, Stack);
  DeadLoop();
}

extern "C" VOID EFIAPI S3EnterLongModeWakingVector(UINT64 Vector, UINT64 Stack) {
  sleepreturntest::RecordWake(sleepreturntest::WakeEntry::LongMode, 0, 0, Vector, Stack);
  DeadLoop();
}
