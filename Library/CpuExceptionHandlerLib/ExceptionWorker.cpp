/** @file
  What every exception runs: the hand-off chaining, then the dump and the
  stop of the processor.
**/
#include "CpuExceptionCommon.h"

#include <Library/BaseLib.h>
#include <Library/LocalApicLib.h>
#include <Library/HobLib.h>

namespace {

// The first half of a hook-after: remember where the exception came from and
// send the previous handler's return into the record's stub, with
// interrupts off, so that the second half runs after it.
VOID
SaveHookAfterContext (
  RESERVED_VECTOR_RECORD  *Record,
  CPU_EXCEPTION_CONTEXT   *Context
  )
{
  Record->OldSs         = Context->Uefi.Ss;
  Record->OldSp         = Context->Uefi.Rsp;
  Record->OldFlags      = Context->Uefi.Rflags;
  Record->OldCs         = Context->Uefi.Cs;
  Record->OldIp         = Context->Uefi.Rip;
  Record->ExceptionData = Context->Uefi.ExceptionData;
  Context->Uefi.Rip     = (UINTN)Record->HookAfterStubHeaderCode;
  Context->Uefi.Rflags &= ~(UINT64)BIT9;
}

VOID
RestoreHookAfterContext (
  CONST RESERVED_VECTOR_RECORD  *Record,
  CPU_EXCEPTION_CONTEXT         *Context
  )
{
  Context->Uefi.Ss            = Record->OldSs;
  Context->Uefi.Rsp           = Record->OldSp;
  Context->Uefi.Rflags        = Record->OldFlags;
  Context->Uefi.Cs            = Record->OldCs;
  Context->Uefi.Rip           = Record->OldIp;
  Context->Uefi.ExceptionData = Record->ExceptionData;
}

VOID
ChainToPreviousHandler (
  EFI_EXCEPTION_TYPE            ExceptionType,
  CONST RESERVED_VECTOR_RECORD  *Record,
  CPU_EXCEPTION_CONTEXT         *Context
  )
{
  Context->ExceptionDataFlag = ExceptionHasErrorCode (ExceptionType);
  Context->OldIdtHandler     = Record->ExceptionHandler;
}

// FALSE: the first half of a hook-after ran; the previous handler comes next.
BOOLEAN
RunHookAfter (
  EFI_EXCEPTION_TYPE      ExceptionType,
  RESERVED_VECTOR_RECORD  *Record,
  CPU_EXCEPTION_CONTEXT   *Context
  )
{
  for ( ; ;) {
    if (SpinLockTryAcquire (&Record->SpinLock)) {
      Record->ApicId = GetApicId ();
      SaveHookAfterContext (Record, Context);
      ChainToPreviousHandler (ExceptionType, Record, Context);
      return FALSE;
    }

    if (Record->ApicId == GetApicId ()) {
      RestoreHookAfterContext (Record, Context);
      SpinLockRelease (&Record->SpinLock);
      return TRUE;
    }

    PauseCpu ();
  }
}

} // namespace

extern "C" EXCEPTION_HANDLER_DATA * EFIAPI
GetExceptionHandlerData (
  VOID
  )
{
  VOID  *GuidHob = GetFirstGuidHob (&ExceptionHandlerDataHobGuid);

  if (GuidHob == NULL) {
    return nullptr;
  }

  return (EXCEPTION_HANDLER_DATA *)ReadUnaligned64 ((CONST UINT64 *)GET_GUID_HOB_DATA (GuidHob));
}

extern "C" VOID EFIAPI
ExceptionHandlerWorker (
  EFI_EXCEPTION_TYPE      ExceptionType,
  EFI_SYSTEM_CONTEXT      SystemContext,
  EXCEPTION_HANDLER_DATA  *ExceptionHandlerData
  )
{
  CPU_EXCEPTION_CONTEXT   *Context  = (CPU_EXCEPTION_CONTEXT *)SystemContext.SystemContextX64;
  RESERVED_VECTOR_RECORD  *Record   = &ExceptionHandlerData->ReservedVectors[ExceptionType];
  UINT32                  Attribute = Record->Attribute;

  switch (Attribute) {
    case EFI_VECTOR_HANDOFF_HOOK_BEFORE:
      ChainToPreviousHandler (ExceptionType, Record, Context);
      break;
    case EFI_VECTOR_HANDOFF_HOOK_AFTER:
      if (!RunHookAfter (ExceptionType, Record, Context)) {
        return;
      }

      break;
    case EXCEPTION_NO_HANDOFF:
      break;
    default:
      DeadLoop ();
      break;
  }

  EFI_CPU_INTERRUPT_HANDLER  *External = ExceptionHandlerData->ExternalInterruptHandler;
  if ((External != nullptr) && (External[ExceptionType] != nullptr)) {
    External[ExceptionType](ExceptionType, SystemContext);
    return;
  }

  if ((ExceptionType >= 0) && (ExceptionType < CPU_EXCEPTION_NUM)) {
    while (!SpinLockTryAcquire (&ExceptionHandlerData->DisplayMessageSpinLock)) {
      PauseCpu ();
    }

    DumpExceptionContext (ExceptionType, SystemContext);
    SpinLockRelease (&ExceptionHandlerData->DisplayMessageSpinLock);
    if (Attribute != EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
      DeadLoop ();
    }
  }
}

extern "C" VOID EFIAPI
CommonExceptionHandler (
  EFI_EXCEPTION_TYPE  ExceptionType,
  EFI_SYSTEM_CONTEXT  SystemContext
  )
{
  EXCEPTION_HANDLER_DATA  *ExceptionHandlerData = GetExceptionHandlerData ();

  // Without its data record nothing can be told about the exception; the
  // processor stops as it would after the dump.
  if (ExceptionHandlerData == nullptr) {
    DeadLoop ();
    return;
  }

  ExceptionHandlerWorker (ExceptionType, SystemContext, ExceptionHandlerData);
}
