/** @file
  Reading DXE-phase PCDs of both databases: the get worker under the
  database lock, HII values from UEFI variables, the getters.
**/
#include "Knobstore.h"
#include "../Pei/PcdValueAccess.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

/// Reads a whole variable into a pool buffer (the caller frees it). Every
/// failure gives an error, none stops the machine: the variable services
/// are outside the system, and without the variable the value's default
/// serves.
EFI_STATUS
GetHiiVariable (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  UINT8           **VariableData,
  UINTN           *VariableSize
  )
{
  UINTN       Size = 0;
  EFI_STATUS  Status;

  Status = gRT->GetVariable ((CHAR16 *)VariableName, (EFI_GUID *)VariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    if (Status != EFI_NOT_FOUND) {
      DEBUG ((DEBUG_WARN, "Knobstore - variable %s: %r, the default value is used.\n", VariableName, Status));
    }

    return EFI_NOT_FOUND;
  }

  UINT8  *Buffer = (UINT8 *)AllocatePool (Size);

  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gRT->GetVariable ((CHAR16 *)VariableName, (EFI_GUID *)VariableGuid, nullptr, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_WARN, "Knobstore - variable %s: %r, the default value is used.\n", VariableName, Status));
    FreePool (Buffer);
    return Status;
  }

  *VariableData = Buffer;
  *VariableSize = Size;
  return EFI_SUCCESS;
}

/// The value of an HII-kind token: the variable's bytes at the head's
/// Offset, kept in the default's cell. The variable is read without the
/// database lock (the variable services run at TPL_CALLBACK at most); the
/// copy into the database is made under it.
VOID *
GetHiiValue (
  CONST PCD_TOKEN_PLACE  &Place,
  UINT32                 Resolved,
  UINTN                  GetSize
  )
{
  CONST VARIABLE_HEAD  *Head    = GetPcdVariableHead (Place.Db, Resolved);
  VOID                 *Default = GetPcdVariableDefault (Place.Db, Resolved);
  UINT8                *Data    = nullptr;
  UINTN                DataSize = 0;

  if (EFI_ERROR (GetHiiVariable (GetPcdGuidTableEntry (Place.Db, Head->GuidTableIndex), GetPcdVariableName (Place.Db, Head), &Data, &DataSize))) {
    return Default;
  }

  AcquireLock (&mPcdDatabaseLock);
  CopyPcdHiiValue (Place.Db, GetSystemSkuId (), Place.LocalIndex, Resolved, Data, DataSize, GetSize);
  ReleaseLock (&mPcdDatabaseLock);
  FreePool (Data);
  return Default;
}

template <typename T>
T
ReadValue (
  UINTN  TokenNumber
  )
{
  return ReadPcdValue<T, GetWorker> (TokenNumber);
}

} // namespace

VOID *
GetWorker (
  UINTN  TokenNumber,
  UINTN  GetSize
  )
{
  ASSERT (TokenNumber > 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < mPcdTotalTokenCount + 1);
  if (TokenNumber >= mPcdTotalTokenCount) {
    return nullptr;
  }

  ASSERT ((GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0));

  AcquireLock (&mPcdDatabaseLock);

  PCD_TOKEN_PLACE  Place    = GetTokenPlace (TokenNumber + 1);
  UINT32           Resolved = GetResolvedLocalToken (Place.Db, GetSystemSkuId (), Place.LocalIndex);
  VOID             *Value   = GetPcdValueAddress (Place.Db, Resolved);

  ReleaseLock (&mPcdDatabaseLock);

  if ((Resolved & PCD_TYPE_HII) != 0) {
    return GetHiiValue (Place, Resolved, GetSize);
  }

  ASSERT (Value != NULL);
  return Value;
}

UINTN
GetExPcdTokenNumber (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber
  )
{
  if (!mPeiExMapTableEmpty) {
    UINTN  PeiGuidIndex = FindPcdGuidIndex (mPcdDatabase.PeiDb, Guid);
    UINTN  TokenNumber  = PeiGuidIndex == PCD_NO_GUID_INDEX ? 0 : FindExMapToken (mPcdDatabase.PeiDb, PeiGuidIndex, ExTokenNumber);

    if (TokenNumber != 0) {
      return TokenNumber;
    }
  }

  UINTN     GuidIndex  = FindPcdGuidIndex (mPcdDatabase.DxeDb, Guid);
  EFI_GUID  *MatchGuid = GuidIndex == PCD_NO_GUID_INDEX ? nullptr : GetPcdGuidTableEntry (mPcdDatabase.DxeDb, GuidIndex);

  ASSERT (MatchGuid != NULL);
  if (MatchGuid == nullptr) {
    return 0;
  }

  UINTN  TokenNumber = FindExMapToken (mPcdDatabase.DxeDb, GuidIndex, ExTokenNumber);

  if (TokenNumber == 0) {
    // The pair is in neither ex map.
    ASSERT (FALSE);
  }

  return TokenNumber;
}

extern "C" {

UINT8 EFIAPI
DxePcdGet8 (UINTN TokenNumber)
{
  return ReadValue<UINT8> (TokenNumber);
}

UINT16 EFIAPI
DxePcdGet16 (UINTN TokenNumber)
{
  return ReadValue<UINT16> (TokenNumber);
}

UINT32 EFIAPI
DxePcdGet32 (UINTN TokenNumber)
{
  return ReadValue<UINT32> (TokenNumber);
}

UINT64 EFIAPI
DxePcdGet64 (UINTN TokenNumber)
{
  return ReadValue<UINT64> (TokenNumber);
}

VOID * EFIAPI
DxePcdGetPtr (UINTN TokenNumber)
{
  return GetWorker (TokenNumber, 0);
}

BOOLEAN EFIAPI
DxePcdGetBool (UINTN TokenNumber)
{
  return ReadValue<UINT8> (TokenNumber) != 0;
}

UINTN EFIAPI
DxePcdGetSize (UINTN TokenNumber)
{
  ASSERT (TokenNumber > 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < mPcdTotalTokenCount + 1);
  if (TokenNumber >= mPcdTotalTokenCount) {
    return 0;
  }

  PCD_TOKEN_PLACE  Place = GetTokenPlace (TokenNumber + 1);

  return GetPcdTokenSize (Place.Db, GetSystemSkuId (), Place.LocalIndex);
}

UINT8 EFIAPI
DxePcdGet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGet8 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT16 EFIAPI
DxePcdGet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGet16 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT32 EFIAPI
DxePcdGet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGet32 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT64 EFIAPI
DxePcdGet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGet64 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

VOID * EFIAPI
DxePcdGetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGetPtr (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

BOOLEAN EFIAPI
DxePcdGetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGetBool (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINTN EFIAPI
DxePcdGetSizeEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGetSize (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

}
