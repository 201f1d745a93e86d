// The entry of a fuzz target (cmake/Fuzz.cmake, quil_fuzzer).
#pragma once

#include <cstddef>
#include <cstdint>

// Defined by each fuzz target in place of libFuzzer's LLVMFuzzerTestOneInput:
// called once per input after the simulated machine's debug log is cleared,
// so a long run does not keep every input's output and an assertion's
// report shows only the input that reached it. Returns 0; -1 keeps the
// input out of the corpus.
extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size);
