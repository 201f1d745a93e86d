// What both HTTP fuzz targets share: one host firmware for the library's
// pool, and a check that an input leaves no pool behind.
//
// A target includes this once: it defines libFuzzer's initialization.
#pragma once

#include <HostFirmware/Harness.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdio>
#include <cstdlib>

namespace httpfuzz {

// Started before the first input (so that its own blocks are not taken for
// an input's leak) and stopped at the end of the run.
inline void StartFirmware() {
  hostfw::Start();
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  std::atexit(hostfw::Stop);
}

// Aborts (a finding) when the input left pool blocks behind.
class NoPoolLeft {
 public:
  NoPoolLeft() : Blocks_(hostfw::LiveMemory().PoolBlocks) {}
  ~NoPoolLeft() {
    if (hostfw::LiveMemory().PoolBlocks != Blocks_) {
      std::fprintf(stderr, "the input left %zu pool blocks behind\n", hostfw::LiveMemory().PoolBlocks - Blocks_);
      std::abort();
    }
  }

 private:
  size_t Blocks_;
};

}  // namespace httpfuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  httpfuzz::StartFirmware();
  return 0;
}
