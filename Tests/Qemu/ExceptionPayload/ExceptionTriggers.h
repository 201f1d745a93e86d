// Exceptions raised on purpose, with every general register and the
// direction flag set to known values, and the "previous" handlers that the
// library chains to.
#pragma once

#include <Base.h>

enum EXCEPTION_TRIGGER : UINT64 {
  TriggerBreakpoint = 0,        // int3
  TriggerInvalidOpcode = 1,     // ud2
  TriggerGeneralProtection = 2, // mov ds, ax with selector 0x1230 past the GDT
  TriggerPageFault = 3,         // read of 8 GiB (only 4 GiB are mapped)
};

extern "C" {
// Raises the exception with the direction flag set; TRUE when every
// general register, RSP and the direction flag came back unchanged.
UINT64 EFIAPI ExceptionRoundTrip (UINT64 Trigger);

// Previous handlers: skip mPreviousSkip bytes and return; the error-code
// one also takes the error code off the stack into mPreviousErrorCode.
VOID PreviousHandlerNoErrorCode (VOID);
VOID PreviousHandlerWithErrorCode (VOID);
// Writes "PREVIOUS-HANDLER\n" to the debug port and returns to where the
// frame says (the library's hook-after stub).
VOID PreviousHandlerHookAfter (VOID);

extern UINT64  mPreviousSkip;
extern UINT64  mPreviousCalls;
extern UINT64  mPreviousErrorCode;
}
