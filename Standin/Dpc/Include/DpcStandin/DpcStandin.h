// A stand-in for the deferred-procedure-call protocol, for host tests of
// network code in the host firmware. Calls wait in one queue per task
// priority level; DispatchDpc runs, at their own level and highest level
// first, every queued call whose level is at least the caller's TPL.
#pragma once

#include <Uefi.h>
#include <Protocol/Dpc.h>

#include <cstddef>

namespace dpcstandin {

// Installs the protocol on a new handle of the running host firmware (a
// fresh, empty queue); returns the handle.
EFI_HANDLE Install();
// Removes it again and drops every call still queued.
void Uninstall();
// Calls queued and not yet run.
size_t Pending();

}  // namespace dpcstandin
