/** @file
  Installing the handlers: the hand-off attributes, the IDT gates and the
  data record the handlers find through a GUID HOB.
**/
#include "CpuExceptionCommon.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Copies the attributes of the caller's list into the records. The first unknown attribute ends
// the walk with an error and leaves earlier entries already copied. If a vector is listed twice,
// the later entry wins.
EFI_STATUS
CheckVectorHandoff (
  CONST EFI_VECTOR_HANDOFF_INFO  *VectorInfo,
  RESERVED_VECTOR_RECORD         *ReservedVectors
  )
{
  for ( ; VectorInfo->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY; VectorInfo++) {
    if (VectorInfo->Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      return EFI_INVALID_PARAMETER;
    }

    // A larger vector number is skipped without an error, but its attribute has already been
    // checked.
    if (VectorInfo->VectorNumber < CPU_EXCEPTION_NUM) {
      ReservedVectors[VectorInfo->VectorNumber].Attribute = VectorInfo->Attribute;
    }
  }

  return EFI_SUCCESS;
}

UINTN
GateHandler (
  CONST EXCEPTION_IDT_GATE  *Gate
  )
{
  return (UINTN)Gate->OffsetLow | ((UINTN)Gate->OffsetHigh << 16) | ((UINTN)Gate->OffsetUpper << 32);
}

// Splits the address as GateHandler joins it: 0x11223344000000D0 becomes low 0x00D0, high 0x0000
// and upper 0x11223344. The selector is left to the caller.
VOID
SetGateHandler (
  EXCEPTION_IDT_GATE  *Gate,
  UINTN               Handler
  )
{
  Gate->OffsetLow   = (UINT16)Handler;
  Gate->OffsetHigh  = (UINT16)(Handler >> 16);
  Gate->OffsetUpper = (UINT32)(Handler >> 32);
  Gate->GateType    = IDT_INTERRUPT_GATE_TYPE;
}

VOID
UpdateIdtEntries (
  CONST EXCEPTION_HANDLER_TEMPLATE_MAP  *TemplateMap,
  EXCEPTION_IDT_GATE                    *Idt,
  EXCEPTION_HANDLER_DATA                *ExceptionHandlerData
  )
{
  UINT16  CodeSegment = ReadCs ();

  for (UINTN Vector = 0; Vector < ExceptionHandlerData->IdtEntryCount; Vector++) {
    RESERVED_VECTOR_RECORD  *Record = &ExceptionHandlerData->ReservedVectors[Vector];
    EXCEPTION_IDT_GATE      *Gate   = &Idt[Vector];

    // Written before the attribute is looked at, so even a do-not-hook gate, which keeps its
    // handler and type, gets the current code segment.
    Gate->Selector = CodeSegment;
    if (Record->Attribute == EFI_VECTOR_HANDOFF_DO_NOT_HOOK) {
      continue;
    }

    // Each hook-after record gets its own copy of the header, because the vector number is part of
    // the code. The lock must start released: RunHookAfter takes a successful acquire as the first
    // pass.
    if (Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      SpinLockInit (&Record->SpinLock);
      CopyMem (Record->HookAfterStubHeaderCode, (VOID *)TemplateMap->HookAfterStubHeaderStart, TemplateMap->ExceptionStubHeaderSize);
      // The header's first instruction pushes its vector: patch the byte.
      Record->HookAfterStubHeaderCode[1] = (UINT8)Vector;
    }

    // The old address has to be read before SetGateHandler overwrites it, since the worker later
    // chains to it.
    if ((Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) || (Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER)) {
      Record->ExceptionHandler = GateHandler (Gate);
    }

    // The stubs lie back to back at equal size, so with 16-byte stubs vector 13 starts 208 bytes
    // after ExceptionStart.
    SetGateHandler (Gate, TemplateMap->ExceptionStart + Vector * TemplateMap->ExceptionStubHeaderSize);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI
InitExceptionWorker (
  EFI_VECTOR_HANDOFF_INFO  *VectorInfo,
  EXCEPTION_HANDLER_DATA   *ExceptionHandlerData
  )
{
  RESERVED_VECTOR_RECORD  *ReservedVectors = ExceptionHandlerData->ReservedVectors;

  // A record filled with 0xFF bytes reads as EXCEPTION_NO_HANDOFF, so vectors the list does not
  // name need no further setup.
  SetMem (ReservedVectors, sizeof (RESERVED_VECTOR_RECORD) * CPU_EXCEPTION_NUM, 0xFF);
  if (VectorInfo != nullptr) {
    EFI_STATUS  Status = CheckVectorHandoff (VectorInfo, ReservedVectors);
    // Returning here, before the IDT is read or written, leaves the gates untouched when the list
    // is rejected.
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  IA32_DESCRIPTOR  Idtr;
  ReadIdtr (&Idtr);
  // Limit is the offset of the table's last byte: 0x1FF gives 512 / 16 = 32 gates, 0xFF gives 16.
  UINTN  EntryCount = ((UINTN)Idtr.Limit + 1) / sizeof (EXCEPTION_IDT_GATE);
  ExceptionHandlerData->IdtEntryCount = (EntryCount < CPU_EXCEPTION_NUM) ? EntryCount : CPU_EXCEPTION_NUM;

  EXCEPTION_HANDLER_TEMPLATE_MAP  TemplateMap;
  AsmGetTemplateAddressMap (&TemplateMap);
  ASSERT (TemplateMap.ExceptionStubHeaderSize <= 16);

  UpdateIdtEntries (&TemplateMap, (EXCEPTION_IDT_GATE *)Idtr.Base, ExceptionHandlerData);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
InitializeCpuExceptionHandlers (
  EFI_VECTOR_HANDOFF_INFO  *VectorInfo OPTIONAL
  )
{
  RESERVED_VECTOR_RECORD  *ReservedVectors = (RESERVED_VECTOR_RECORD *)AllocatePool (sizeof (RESERVED_VECTOR_RECORD) * CPU_EXCEPTION_NUM);

  ASSERT (ReservedVectors != NULL);
  if (ReservedVectors == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EXCEPTION_HANDLER_DATA  *ExceptionHandlerData = (EXCEPTION_HANDLER_DATA *)AllocatePool (sizeof (EXCEPTION_HANDLER_DATA));
  ASSERT (ExceptionHandlerData != NULL);
  if (ExceptionHandlerData == nullptr) {
    FreePool (ReservedVectors);
    return EFI_OUT_OF_RESOURCES;
  }

  // InitExceptionWorker fills the array through this pointer, so it must be set before the call.
  ExceptionHandlerData->ReservedVectors          = ReservedVectors;
  ExceptionHandlerData->ExternalInterruptHandler = nullptr;
  SpinLockInit (&ExceptionHandlerData->DisplayMessageSpinLock);

  EFI_STATUS  Status = InitExceptionWorker (VectorInfo, ExceptionHandlerData);
  if (EFI_ERROR (Status)) {
    FreePool (ReservedVectors);
    FreePool (ExceptionHandlerData);
    return Status;
  }

  // The HOB carries the record's address, not the record, and GetExceptionHandlerData reads it
  // back as 64 bits. It is built last, so a failed installation publishes nothing.
  UINTN  DataAddress = (UINTN)ExceptionHandlerData;
  BuildGuidDataHob (&ExceptionHandlerDataHobGuid, &DataAddress, sizeof (DataAddress));
  return EFI_SUCCESS;
}
