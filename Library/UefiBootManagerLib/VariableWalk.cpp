/** @file
  Visiting every variable of the store, whatever its vendor.
**/
#include "InternalBootManagerLib.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Steps through the variable store, handing each name and vendor GUID to the visitor, with one
// buffer that grows for longer names. Name and Guid also carry the position from one call to the
// next. Reaching the end counts as success; another error ends the walk and is returned.
EFI_STATUS
BmVisitAllVariables (
  IN BmVariableVisitor  Visitor,
  IN VOID               *Context
  )
{
  // Room for the terminator alone: an empty name starts the enumeration.
  UINTN     BufferSize = sizeof (CHAR16);
  CHAR16    *Name      = static_cast<CHAR16 *>(AllocateZeroPool (BufferSize));
  EFI_GUID  Guid       = {};

  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status;
  for ( ; ;) {
    // Reset to the full capacity on each pass, since the service may overwrite it.
    UINTN  NameSize = BufferSize;
    Status = gRT->GetNextVariableName (&NameSize, Name, &Guid);
    // Retrying only for a larger size means each retry makes progress.
    if ((Status == EFI_BUFFER_TOO_SMALL) && (NameSize > BufferSize)) {
      // The service needs the previous name again, so the copy keeps it.
      CHAR16  *Grown = static_cast<CHAR16 *>(ReallocatePool (BufferSize, NameSize, Name));
      if (Grown == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      Name       = Grown;
      BufferSize = NameSize;
      continue;
    }

    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }

    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      break;
    }

    Visitor (Name, &Guid, Context);
  }

  FreePool (Name);
  return Status;
}
