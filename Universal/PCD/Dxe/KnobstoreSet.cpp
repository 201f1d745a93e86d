/** @file
  Setting DXE-phase PCDs: HII values written to their UEFI variables, a
  new variable made of the defaults of every PCD that lives in it.
**/
#include "Knobstore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

/// Size of the variable Name/Guid as the HII-kind PCDs of Db describe it,
/// and (with Buffer) their defaults written into it.
UINTN
DescribeVariable (
  PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID       *Guid,
  CONST CHAR16         *Name,
  UINT8                *Buffer
  )
{
  UINTN  Size = 0;

  for (UINTN Index = 0; Db != nullptr && Index < Db->LocalTokenCount; Index++) {
    UINT32  Resolved = GetResolvedLocalToken (Db, GetSystemSkuId (), Index);

    if ((Resolved & PCD_TYPE_HII) == 0) {
      continue;
    }

    CONST VARIABLE_HEAD  *Head = GetPcdVariableHead (Db, Resolved);

    if (!CompareGuid (GetPcdGuidTableEntry (Db, Head->GuidTableIndex), Guid) || StrCmp (GetPcdVariableName (Db, Head), Name) != 0) {
      continue;
    }

    UINTN  ValueSize = GetPcdTokenSize (Db, GetSystemSkuId (), Index);

    if (Buffer != nullptr) {
      CopyMem (Buffer + Head->Offset, GetPcdVariableDefault (Db, Resolved), ValueSize);
    }

    if (Head->Offset + ValueSize > Size) {
      Size = Head->Offset + ValueSize;
    }
  }

  return Size;
}

EFI_STATUS
SetHiiVariable (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  UINT32          Attributes,
  CONST VOID      *Data,
  UINTN           DataSize,
  UINTN           Offset
  )
{
  UINTN       Size = 0;
  UINT32      VariableAttributes = 0;
  UINT8       *Buffer = nullptr;
  EFI_STATUS  Status;

  Status = gRT->GetVariable ((CHAR16 *)VariableName, (EFI_GUID *)VariableGuid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The variable exists: the value goes into it, growing it when needed.
    UINTN  BufferSize = Size > Offset + DataSize ? Size : Offset + DataSize;

    Buffer = (UINT8 *)AllocateZeroPool (BufferSize);
    ASSERT (Buffer != NULL);
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    Status = gRT->GetVariable ((CHAR16 *)VariableName, (EFI_GUID *)VariableGuid, &VariableAttributes, &Size, Buffer);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      FreePool (Buffer);
      return Status;
    }

    Size = BufferSize;
    if (Attributes == 0) {
      Attributes = VariableAttributes;
    }
  } else if (Status == EFI_NOT_FOUND) {
    // A new variable holds every default of the PCDs that live in it.
    Size = DescribeVariable (mPcdDatabase.PeiDb, VariableGuid, VariableName, nullptr);
    UINTN  DxeSize = DescribeVariable (mPcdDatabase.DxeDb, VariableGuid, VariableName, nullptr);

    Size   = DxeSize > Size ? DxeSize : Size;
    Size   = Size > Offset + DataSize ? Size : Offset + DataSize;
    Buffer = (UINT8 *)AllocateZeroPool (Size);
    ASSERT (Buffer != NULL);
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    DescribeVariable (mPcdDatabase.PeiDb, VariableGuid, VariableName, Buffer);
    DescribeVariable (mPcdDatabase.DxeDb, VariableGuid, VariableName, Buffer);
    if (Attributes == 0) {
      Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    }
  } else {
    return Status;
  }

  CopyMem (Buffer + Offset, Data, DataSize);
  Status = gRT->SetVariable ((CHAR16 *)VariableName, (EFI_GUID *)VariableGuid, Attributes, Size, Buffer);
  FreePool (Buffer);
  return Status;
}

} // namespace

/// Writes an HII-kind value to its variable; called without the database
/// lock (the variable services run at TPL_CALLBACK at most).
EFI_STATUS
KNOBSTORE_PHASE::SetHiiValue (
  CONST PCD_TOKEN_PLACE  &Place,
  UINT32                 Resolved,
  VOID                   *Data,
  UINTN                  Size
  )
{
  CONST VARIABLE_HEAD  *Head = GetPcdVariableHead (Place.Db, Resolved);

  return SetHiiVariable (GetPcdGuidTableEntry (Place.Db, Head->GuidTableIndex), GetPcdVariableName (Place.Db, Head),
                         Head->Attributes, Data, Size, Head->Offset);
}
