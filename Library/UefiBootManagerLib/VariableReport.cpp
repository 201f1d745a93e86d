/** @file
  Variable writes whose failure is reported as an error status code, with
  the variable and the data that could not be stored.
**/
#include "InternalBootManagerLib.h"

#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Passes a variable write to SetVariable and, when that fails while error codes are enabled, packs
// the variable's identity, the refused data and the status into one pool record and reports it.
// The caller gets SetVariable's own status back in either case, so a report dropped for lack of
// memory changes nothing for it. The record is a fixed header, then the name with its terminator,
// then the data.
VOID
BmReportSetVariableFailure (
  CONST CHAR16    *VariableName,
  CONST EFI_GUID  *VendorGuid,
  UINT32          Attributes,
  UINTN           DataSize,
  CONST VOID      *Data,
  EFI_STATUS      SetStatus
  )
{
  UINTN                    NameSize = StrSize (VariableName);
  UINTN                    Size     = sizeof (SetVariableStatusRecord) + NameSize + DataSize;
  SetVariableStatusRecord  *Record  = static_cast<SetVariableStatusRecord *>(AllocateZeroPool (Size));

  if (Record == nullptr) {
    return;
  }

  CopyGuid (&Record->Guid, VendorGuid);
  Record->NameSize   = NameSize;
  Record->DataSize   = DataSize;
  Record->SetStatus  = SetStatus;
  Record->Attributes = Attributes;
  // First byte behind the fixed header. A name "Ab" takes 6 bytes there, terminator included, so
  // its data starts at Tail + 6.
  UINT8  *Tail = reinterpret_cast<UINT8 *>(Record + 1);
  CopyMem (Tail, VariableName, NameSize);
  CopyMem (Tail + NameSize, Data, DataSize);
  REPORT_STATUS_CODE_EX (EFI_ERROR_CODE, BM_SET_VARIABLE_FAILED_CODE, 0, nullptr, &SetVariableStatusCodeDataGuid,
                         Record, Size);
  FreePool (Record);
}

} // namespace

EFI_STATUS
BmSetVariableWithReport (
  IN CONST CHAR16    *VariableName,
  IN CONST EFI_GUID  *VendorGuid,
  IN UINT32          Attributes,
  IN UINTN           DataSize,
  IN CONST VOID      *Data
  )
{
  EFI_STATUS  Status = gRT->SetVariable (const_cast<CHAR16 *>(VariableName), const_cast<EFI_GUID *>(VendorGuid),
                                         Attributes, DataSize, const_cast<VOID *>(Data));

  // The switch is asked before the record is built, so no pool is spent on a report that is turned
  // off.
  if (EFI_ERROR (Status) && ReportErrorCodeEnabled ()) {
    BmReportSetVariableFailure (VariableName, VendorGuid, Attributes, DataSize, Data, Status);
  }

  return Status;
}
