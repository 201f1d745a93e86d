/** @file
  The module's own processor routines: segment loads and the two ways of
  entering an operating system's waking vector. Only this module leaves the
  firmware's 64-bit world, so these instructions live here rather than in
  the base library's hardware seam.

  The firmware build implements them in X64/SleepreturnCpu.cpp; the host
  tests link recorders of their own in their place.
**/
#ifndef QUIL_SLEEPRETURN_CPU_H_
#define QUIL_SLEEPRETURN_CPU_H_

#include <Base.h>

extern "C" {

///
/// Loads DS, ES, FS, GS and SS with Selector.
///
VOID EFIAPI SetDataSelectors (IN UINT16 Selector);

///
/// Loads CS with Selector, a 64-bit code segment of the GDT in force, and
/// returns to the caller through it.
///
VOID EFIAPI LoadCodeSelector (IN UINT16 Selector);

///
/// Enters Vector in 32-bit protected mode with paging off, as ACPI wants a
/// 32-bit waking vector entered: interrupts off, CS Code32Selector, the data
/// segments DataSelector (flat, 4 GB), long mode and PAE off, the stack
/// pointer Stack. Vector and Stack lie below 4 GB. Does not return.
///
VOID EFIAPI S3EnterProtectedModeWakingVector (IN UINT16 Code32Selector, IN UINT16 DataSelector, IN UINT32 Vector, IN UINT32 Stack);

///
/// Enters Vector in long mode with interrupts off, on the stack Stack, with
/// the code segment and page tables in force. Does not return.
///
VOID EFIAPI S3EnterLongModeWakingVector (IN UINT64 Vector, IN UINT64 Stack);

}

#endif // QUIL_SLEEPRETURN_CPU_H_
