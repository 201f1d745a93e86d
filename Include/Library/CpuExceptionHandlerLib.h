/** @file
  Processor exception handlers of the PEI phase: an exception prints the
  exception, the processor's registers and the image it happened in on the
  serial port and stops that processor. Vectors named by the vector
  hand-off information are kept, or chained before or after the new handler.
**/
#ifndef QUIL_CPU_EXCEPTION_HANDLER_LIB_H_
#define QUIL_CPU_EXCEPTION_HANDLER_LIB_H_

#include <Ppi/VectorHandoffInfo.h>
#include <Protocol/DebugSupport.h>

extern "C" {
///
/// Points the first IDT entries (at most 32) at the library's handlers.
/// VectorInfo (optional) is a list ended by EFI_VECTOR_HANDOFF_LAST_ENTRY;
/// an unknown attribute gives EFI_INVALID_PARAMETER with the IDT untouched.
///
EFI_STATUS EFIAPI InitializeCpuExceptionHandlers (EFI_VECTOR_HANDOFF_INFO *VectorInfo OPTIONAL);
}

#endif // QUIL_CPU_EXCEPTION_HANDLER_LIB_H_
