/** @file
  Configuration tables, and variables read into pool.
**/
#include <Library/UefiLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/GlobalVariable.h>

extern "C" {
// Looks up vendor tables in the system table and copies firmware variables into pool buffers that
// the caller frees with FreePool. Both lookups clear their outputs before searching, so a miss
// leaves null behind. They work through gST and gRT, which must have been captured by the library
// constructors first.
EFI_STATUS
EFIAPI
GetConfigurationTable (
  IN EFI_GUID  *TableGuid,
  OUT VOID     **Table
  )
{
  UINTN  Index;

  ASSERT (TableGuid != NULL);
  ASSERT (Table != NULL);

  *Table = NULL;
  // The first matching GUID wins, and the pointer handed back is the table itself, not a copy.
  for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

EFI_STATUS
EFIAPI
GetVariableAllocated (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  OUT VOID           **Value,
  OUT UINTN          *Size OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       BufferSize;

  ASSERT (Name != NULL && Guid != NULL && Value != NULL);

  *Value = NULL;
  if (Size != NULL) {
    *Size = 0;
  }

  // The variable services may be called only at or below TPL_CALLBACK.
  if (GetCurrentTpl () > TPL_CALLBACK) {
    return EFI_UNSUPPORTED;
  }

  // A zero size with no buffer makes the service report EFI_BUFFER_TOO_SMALL and the size needed,
  // 6 for three UINT16 values. Other statuses, such as EFI_NOT_FOUND, go straight to the caller.
  BufferSize = 0;
  Status     = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, nullptr, &BufferSize, *Value);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }

  *Value = AllocatePool (BufferSize);
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, nullptr, &BufferSize, *Value);
  // The second read can still fail, and then the buffer must not leak or reach the caller.
  if (EFI_ERROR (Status)) {
    FreePool (*Value);
    *Value = NULL;
  }

  if (Size != NULL) {
    *Size = BufferSize;
  }

  return Status;
}

EFI_STATUS
EFIAPI
GetGlobalVariableAllocated (
  IN CONST CHAR16  *Name,
  OUT VOID         **Value,
  OUT UINTN        *Size OPTIONAL
  )
{
  return GetVariableAllocated (Name, &gEfiGlobalVariableGuid, Value, Size);
}
}
