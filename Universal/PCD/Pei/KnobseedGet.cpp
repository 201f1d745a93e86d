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
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

namespace {

/// Variables up to this size are read into a buffer on the stack. Pool
/// taken in the PEI phase is never given back (its HOB stays in the list),
/// so a pool per read would let every read of an HII value use up more of
/// the temporary RAM.
constexpr UINTN  mStackVariableBytes = 256;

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
  CONST VARIABLE_HEAD              *Head        = GetPcdVariableHead (Db, Resolved);
  CONST EFI_GUID                   *Guid        = GetPcdGuidTableEntry (Db, Head->GuidTableIndex);
  CONST CHAR16                     *Name        = GetPcdVariableName (Db, Head);
  EFI_PEI_READ_ONLY_VARIABLE2_PPI  *VariablePpi = nullptr;
  EFI_STATUS                       Status;
  UINTN                            Size         = 0;

  Status = PeiServicesLocatePpi (&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&VariablePpi);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return GetPcdVariableDefault (Db, Resolved);
  }

  Status = VariablePpi->GetVariable (VariablePpi, Name, Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return GetPcdVariableDefault (Db, Resolved);
  }

  UINT8  OnStack[mStackVariableBytes];
  UINT8  *Buffer = OnStack;

  if (Size > sizeof (OnStack)) {
    Buffer = (UINT8 *)AllocatePool (Size);
    ASSERT (Buffer != NULL);
    if (Buffer == nullptr) {
      return GetPcdVariableDefault (Db, Resolved);
    }
  }

  Status = VariablePpi->GetVariable (VariablePpi, Name, Guid, nullptr, &Size, Buffer);
  ASSERT_EFI_ERROR (Status);
  if (!EFI_ERROR (Status)) {
    CopyPcdHiiValue (Db, Db->SystemSkuId, LocalIndex, Resolved, Buffer, Size, GetSize);
  }

  if (Buffer != OnStack) {
    FreePool (Buffer);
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
