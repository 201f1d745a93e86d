// A freestanding payload for the reset-vector stand-in: it installs the
// exception handlers over an IDT of its own, raises #BP, #UD, #GP and #PF
// (chained before its own "previous" handlers, which skip the faulting
// instruction) and checks that every register came back, then raises a #DE
// in code outside any image, chained after a previous handler, which must
// stop the processor after the dump. The dumps go to the UART.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/SerialPortLib.h>

#include "ExceptionTriggers.h"
#include "PayloadPeiServices.h"

namespace {

struct ROUND_TRIP {
  EXCEPTION_TRIGGER  Trigger;
  CONST CHAR8        *Name;
  UINT8              Vector;
  UINT64             Skip;
  BOOLEAN            ErrorCode;
};

CONST ROUND_TRIP  mRoundTrips[] = {
  { TriggerBreakpoint,        "#BP", 3,  0, FALSE },
  { TriggerInvalidOpcode,     "#UD", 6,  2, FALSE },
  { TriggerGeneralProtection, "#GP", 13, 2, TRUE  },
  { TriggerPageFault,         "#PF", 14, 3, TRUE  },
};

// Below the 1 MiB payload and its 0x90000 stack, above the page tables.
constexpr UINTN  mOutsideCode = 0x60000;
// xor ecx, ecx; div ecx; ret
CONST UINT8  mDivideByZero[] = { 0x31, 0xC9, 0xF7, 0xF1, 0xC3 };

VOID
RunRoundTrip (
  CONST ROUND_TRIP  &Trip
  )
{
  mPreviousSkip      = Trip.Skip;
  mPreviousErrorCode = 0xFFFFFFFFFFFFFFFFULL;
  UINT64  CallsBefore = mPreviousCalls;
  UINT64  Intact      = ExceptionRoundTrip (Trip.Trigger);

  DEBUG ((
    DEBUG_INFO,
    "RoundTrip %a registers=%a previous=%Lu",
    Trip.Name,
    Intact ? "ok" : "changed",
    mPreviousCalls - CallsBefore
    ));
  if (Trip.ErrorCode) {
    DEBUG ((DEBUG_INFO, " error=%Lx", mPreviousErrorCode));
  }

  DEBUG ((DEBUG_INFO, "\n"));
}

} // namespace

extern "C" VOID EFIAPI
PayloadEntry (
  VOID  *Header
  )
{
  DEBUG ((DEBUG_INFO, "Quil exception payload\n"));
  UartInitialize ();
  PayloadPeiServicesInit ((UINTN)PreviousHandlerNoErrorCode);
  PayloadSetGate (13, (UINTN)PreviousHandlerWithErrorCode);
  PayloadSetGate (14, (UINTN)PreviousHandlerWithErrorCode);
  PayloadSetGate (0, (UINTN)PreviousHandlerHookAfter);

  EFI_VECTOR_HANDOFF_INFO  VectorInfo[] = {
    { 0,  EFI_VECTOR_HANDOFF_HOOK_AFTER,  {} },
    { 3,  EFI_VECTOR_HANDOFF_HOOK_BEFORE, {} },
    { 6,  EFI_VECTOR_HANDOFF_HOOK_BEFORE, {} },
    { 13, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {} },
    { 14, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {} },
    { 0,  EFI_VECTOR_HANDOFF_LAST_ENTRY,  {} },
  };
  EFI_STATUS  Status = InitializeCpuExceptionHandlers (VectorInfo);
  DEBUG ((DEBUG_INFO, "InitializeCpuExceptionHandlers=%r\n", Status));

  for (CONST ROUND_TRIP &Trip : mRoundTrips) {
    RunRoundTrip (Trip);
  }

  CopyMem ((VOID *)mOutsideCode, mDivideByZero, sizeof (mDivideByZero));
  DEBUG ((DEBUG_INFO, "DIVIDE-OUTSIDE-IMAGE\n"));
  ((VOID (*)(VOID))mOutsideCode)();
  DEBUG ((DEBUG_INFO, "DIVIDE-RETURNED\n"));
  DeadLoop ();
}
