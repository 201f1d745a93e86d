// The host build's stand-in for the start-up code: where a simulated
// processor that took a start-up IPI enters.
#pragma once

#include "../MpLib.h"

/// Runs the start-up code's work for the processor that calls it, with the
/// wake-up buffer at WakeupBuffer; never returns (it ends in ApCommonEntry
/// or the parking loop).
VOID MpInitHostApStartup (UINTN WakeupBuffer, UINT32 Bist);
