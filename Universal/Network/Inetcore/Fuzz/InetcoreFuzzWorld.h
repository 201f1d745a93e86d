// What the driver's fuzz targets share: the check that ends a run when the
// world they drive breaks, and that world itself, the driver from its
// library on one stand-in NIC of the in-memory wire. The firmware goes at
// exit, so that what it still holds is not taken for leaks of the last
// input.
#pragma once

#include "../Test/InetcoreInProcess.h"

#include <DpcStandin/DpcStandin.h>
#include <NetworkStandin/NetworkStandin.h>

#include <cstdio>
#include <cstdlib>

namespace inetcorefuzz {

inline void Check(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "fuzz world: %s\n", What);
    std::abort();
  }
}

inline void StopWorld() {
  NetUnloadImageBindings(hostfw::FirmwareImageHandle());
  netstandin::RemoveAll();
  dpcstandin::Uninstall();
  hostfw::Stop();
}

// The firmware, the DPC stand-in, a NIC and the driver's entry; the NIC is
// not yet connected.
inline netstandin::Nic *StartWorld() {
  hostfw::Start();
  dpcstandin::Install();
  netstandin::Nic *Card = netstandin::AddNic({});
  Check(Card != nullptr, "no NIC");
  Check(!EFI_ERROR(InetcoreStartInProcess()), "entry");
  // Registered once the stand-ins' own records exist (the HII database
  // among them), so that it runs before they are destroyed at exit.
  std::atexit(StopWorld);
  return Card;
}

}  // namespace inetcorefuzz
