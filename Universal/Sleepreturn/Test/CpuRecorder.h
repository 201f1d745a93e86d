// What the host tests' stand-ins of the module's processor routines saw:
// the segment loads, and the waking vector entered (the recorders of the two
// entries stop the run as the real ones leave the firmware for good).
#pragma once

#include <cstdint>
#include <vector>

namespace sleepreturntest {

struct WakeEntry {
  enum Kind { None, ProtectedMode, LongMode } Mode = None;
  uint16_t CodeSelector = 0;  // protected mode: the selector given
  uint16_t DataSelector = 0;
  uint64_t Vector = 0;
  uint64_t Stack = 0;
  uint16_t CsInForce = 0;     // the code selector loaded when it was entered
  uint64_t GdtrBase = 0;
  uint16_t GdtrLimit = 0;
};

struct CpuRecord {
  std::vector<uint16_t> DataSelectorLoads;
  std::vector<uint16_t> CodeSelectorLoads;
  std::vector<bool> InterruptsOnAtLoad;  // per data-selector load
  WakeEntry Wake;
};

// Cleared by every test's fixture.
CpuRecord& Cpu();

}  // namespace sleepreturntest
