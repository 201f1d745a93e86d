/** @file
  Reading PEI PCDs: the get worker, HII values from the read-only variable
  PPI, and the getters by token number and by token space.
**/
#include "Knobseed.h"
#include "PcdValueAccess.h"

#include <Ppi/ReadOnlyVariable2.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

/// Reads a whole variable into a pool that is never freed.
EFI_STATUS
GetHiiVariable (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  VOID            **VariableData,
  UINTN           *VariableSize
  )
{
  EFI_PEI_READ_ONLY_VARIABLE2_PPI  *VariablePpi = nullptr;
  EFI_STATUS                       Status;
  UINTN                            Size = 0;

  Status = PeiServicesLocatePpi (&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&VariablePpi);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }

  Status = VariablePpi->GetVariable (VariablePpi, VariableName, VariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }

  VOID  *Buffer = nullptr;

  Status = PeiServicesAllocatePool (Size, &Buffer);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = VariablePpi->GetVariable (VariablePpi, VariableName, VariableGuid, nullptr, &Size, Buffer);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *VariableData = Buffer;
  *VariableSize = Size;
  return EFI_SUCCESS;
}

/// The value of an HII-kind token: the variable's bytes at the head's
/// Offset, kept in the default's cell, or the default when there are none.
VOID *
GetHiiValue (
  PCD_DATABASE_HEADER  *Db,
  UINTN                LocalIndex,
  UINT32               Resolved,
  UINTN                GetSize
  )
{
  CONST VARIABLE_HEAD  *Head    = GetPcdVariableHead (Db, Resolved);
  VOID                 *Data    = nullptr;
  UINTN                DataSize = 0;
  EFI_STATUS           Status;

  Status = GetHiiVariable (GetPcdGuidTableEntry (Db, Head->GuidTableIndex), GetPcdVariableName (Db, Head), &Data, &DataSize);
  if (!EFI_ERROR (Status)) {
    CopyPcdHiiValue (Db, Db->SystemSkuId, LocalIndex, Resolved, (CONST UINT8 *)Data, DataSize, GetSize);
  }

  return GetPcdVariableDefault (Db, Resolved);
}

template <typename T>
T
ReadValue (
  UINTN  TokenNumber
  )
{
  return ReadPcdValue<T, PeiPcdGetWorker> (TokenNumber);
}

} // namespace

VOID *
PeiPcdGetWorker (
  UINTN  TokenNumber,
  UINTN  GetSize
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return nullptr;
  }

  UINTN  LocalTokenCount = Db->LocalTokenCount;

  // Token number 0 is invalid; the tokens are numbered from 1.
  ASSERT (TokenNumber != 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < (LocalTokenCount + 1));
  if (TokenNumber >= LocalTokenCount) {
    return nullptr;
  }

  ASSERT ((GetSize == GetPcdTokenSize (Db, Db->SystemSkuId, TokenNumber)) || (GetSize == 0));

  UINT32  Resolved = GetResolvedLocalToken (Db, Db->SystemSkuId, TokenNumber);

  if ((Resolved & PCD_TYPE_HII) != 0) {
    return GetHiiValue (Db, TokenNumber, Resolved, GetSize);
  }

  VOID  *Value = GetPcdValueAddress (Db, Resolved);

  ASSERT (Value != NULL);
  return Value;
}

UINTN
GetExPcdTokenNumber (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return 0;
  }

  UINTN     GuidIndex = FindPcdGuidIndex (Db, Guid);
  EFI_GUID  *MatchGuid = GuidIndex == PCD_NO_GUID_INDEX ? nullptr : GetPcdGuidTableEntry (Db, GuidIndex);

  ASSERT (MatchGuid != NULL);
  if (MatchGuid == nullptr) {
    return 0;
  }

  return FindExMapToken (Db, GuidIndex, ExTokenNumber);
}

extern "C" {

UINT8 EFIAPI
PeiPcdGet8 (UINTN TokenNumber)
{
  return ReadValue<UINT8> (TokenNumber);
}

UINT16 EFIAPI
PeiPcdGet16 (UINTN TokenNumber)
{
  return ReadValue<UINT16> (TokenNumber);
}

UINT32 EFIAPI
PeiPcdGet32 (UINTN TokenNumber)
{
  return ReadValue<UINT32> (TokenNumber);
}

UINT64 EFIAPI
PeiPcdGet64 (UINTN TokenNumber)
{
  return ReadValue<UINT64> (TokenNumber);
}

VOID * EFIAPI
PeiPcdGetPtr (UINTN TokenNumber)
{
  return PeiPcdGetWorker (TokenNumber, 0);
}

BOOLEAN EFIAPI
PeiPcdGetBool (UINTN TokenNumber)
{
  return ReadValue<UINT8> (TokenNumber) != 0;
}

UINTN EFIAPI
PeiPcdGetSize (UINTN TokenNumber)
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return 0;
  }

  UINTN  LocalTokenCount = Db->LocalTokenCount;

  ASSERT (TokenNumber != 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < (LocalTokenCount + 1));
  if (TokenNumber >= LocalTokenCount) {
    return 0;
  }

  return GetPcdTokenSize (Db, Db->SystemSkuId, TokenNumber);
}

UINT8 EFIAPI
PeiPcdGet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGet8 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT16 EFIAPI
PeiPcdGet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGet16 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT32 EFIAPI
PeiPcdGet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGet32 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINT64 EFIAPI
PeiPcdGet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGet64 (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

VOID * EFIAPI
PeiPcdGetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGetPtr (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

BOOLEAN EFIAPI
PeiPcdGetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGetBool (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

UINTN EFIAPI
PeiPcdGetSizeEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return PeiPcdGetSize (GetExPcdTokenNumber (Guid, ExTokenNumber));
}

}
