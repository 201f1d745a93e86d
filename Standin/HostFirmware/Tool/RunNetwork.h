// Network controllers in quil-dxe-run: the network stand-in's NICs over
// TAP devices of the current network namespace, with the DPC stand-in the
// network drivers need.
#pragma once

#include <string>

namespace runnetwork {

// Takes --tap TAP[,MAC]; true when Argv[*Index] was one (moving *Index
// past its value).
bool ParseOption(int Argc, char **Argv, int *Index);
// After the firmware started, before the drivers: the DPC stand-in and a
// NIC per --tap; false (with a line on stderr) when a TAP cannot be made.
bool Install();
// Before the firmware stops: every driver is disconnected, then the NICs go.
void Remove();

}  // namespace runnetwork
