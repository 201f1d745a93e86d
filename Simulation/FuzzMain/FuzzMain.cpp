// libFuzzer's entry for every fuzz target: a clean debug log per input.
#include <Sim/Fuzz.h>
#include <Sim/Machine.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  sim::Machine::Current().ClearDebugLog();
  return QuilFuzzOneInput(Data, Size);
}
