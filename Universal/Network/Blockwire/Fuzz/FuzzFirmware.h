// What the iSCSI fuzz targets share: one host firmware for the whole run,
// with the libraries' service tables set, started before the first input
// (from libFuzzer's LLVMFuzzerInitialize, so that its allocations are not
// taken for an input's leaks), and a check that an input left no pool
// behind.
#pragma once

#include <HostFirmware/Harness.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdlib>

namespace blockwirefuzz {

inline void StartFirmwareOnce() {
  static bool Started = false;
  if (!Started) {
    hostfw::Start();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    // The firmware goes at exit, before the leak check looks.
    std::atexit([] { hostfw::Stop(); });
    Started = true;
  }
}

// An input that leaks pool is a finding.
class PoolCheck {
 public:
  PoolCheck() : Before(hostfw::LiveMemory().PoolBlocks) {}
  ~PoolCheck() {
    if (hostfw::LiveMemory().PoolBlocks != Before) {
      std::abort();
    }
  }

 private:
  size_t Before;
};

}  // namespace blockwirefuzz
