/** @file
  Reading DXE-phase PCDs of both databases: a token's place by its number,
  HII values from UEFI variables, and the token number of a token-space
  pair in either ex map.
**/
#include "Knobstore.h"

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

} // namespace

EFI_STATUS
KNOBSTORE_PHASE::FindToken (
  UINTN            TokenNumber,
  PCD_TOKEN_PLACE  *Place
  )
{
  ASSERT (TokenNumber > 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < mPcdTotalTokenCount + 1);
  if (TokenNumber >= mPcdTotalTokenCount) {
    return EFI_INVALID_PARAMETER;
  }

  *Place = GetTokenPlace (TokenNumber + 1);
  return EFI_SUCCESS;
}

VOID
KNOBSTORE_PHASE::CheckGetSize (
  CONST PCD_TOKEN_PLACE  &Place,
  UINTN                  GetSize
  )
{
  UINTN  TokenNumber = Place.FirstTokenNumber + Place.LocalIndex - 1;

  ASSERT ((GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0));
}

/// The value of an HII-kind token: the variable's bytes at the head's
/// Offset, kept in the default's cell. The variable is read without the
/// database lock (the variable services run at TPL_CALLBACK at most); the
/// copy into the database is made under it.
VOID *
KNOBSTORE_PHASE::GetHiiValue (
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

UINTN
KNOBSTORE_PHASE::GetExPcdTokenNumber (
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
