/** @file
  The SKU in use, the walks over tokens and token spaces of both databases,
  their PCD information, and the locks on read-only HII variables.
**/
#include "Knobstore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// Adds the token spaces of Db's ex map not listed yet, in order of first appearance.
VOID
ListTokenSpaces (
  PCD_DATABASE_HEADER  *Db
  )
{
  CONST EFI_GUID  *Space = nullptr;

  while (GetNextExMapTokenSpace (Db, &Space) == EFI_SUCCESS) {
    BOOLEAN  Listed = FALSE;

    // Spaces are compared by GUID value, not by address, so a space found in both databases is
    // listed once.
    for (UINTN Index = 0; Index < TmpTokenSpaceBufferCount && !Listed; Index++) {
      Listed = CompareGuid (TmpTokenSpaceBuffer[Index], Space);
    }

    if (!Listed) {
      // The buffer keeps a pointer to the GUID, not a copy, and GetNextTokenSpace hands that same
      // pointer to its callers.
      TmpTokenSpaceBuffer[TmpTokenSpaceBufferCount++] = Space;
    }
  }
}

} // namespace

VOID
LockReadOnlyHiiPcdVariables (
  VARIABLE_LOCK_REQUEST_PROTOCOL  *VariableLock,
  PCD_DATABASE_HEADER             *Db
  )
{
  for (UINTN Index = 0; Index < Db->LocalTokenCount; Index++) {
    UINT32  Resolved = GetResolvedLocalToken (Db, GetSystemSkuId (), Index);

    if ((Resolved & PCD_TYPE_HII) == 0) {
      continue;
    }

    CONST VARIABLE_HEAD  *Head = GetPcdVariableHead (Db, Resolved);

    // The flag belongs to one PCD but the lock covers its whole variable, so other PCDs stored
    // under the same name and GUID are locked with it.
    if ((Head->Property & VARIABLE_PROPERTY_READ_ONLY) != 0) {
      EFI_STATUS  Status = VariableLock->RequestToLock (VariableLock, GetPcdVariableName (Db, Head),
                                                        GetPcdGuidTableEntry (Db, Head->GuidTableIndex));
      ASSERT_EFI_ERROR (Status);
    }
  }
}

extern "C" {

VOID EFIAPI
VariableLockNotify (EFI_EVENT Event, VOID *Context)
{
  VARIABLE_LOCK_REQUEST_PROTOCOL  *VariableLock = nullptr;

  // The notification can run before the protocol exists. Returning here leaves the event open, so
  // a later installation runs this function again.
  if (EFI_ERROR (gBS->LocateProtocol (&VariableLockRequestProtocolGuid, nullptr, (VOID **)&VariableLock))) {
    return;
  }

  LockReadOnlyHiiPcdVariables (VariableLock, mPcdDatabase.PeiDb);
  LockReadOnlyHiiPcdVariables (VariableLock, mPcdDatabase.DxeDb);

  //
  // The locks hold for the rest of the boot: another instance of the
  // protocol would only ask for them again, which the variable services
  // refuse.
  //
  if (Event != nullptr) {
    gBS->CloseEvent (Event);
  }
}

}

// An id missing from the DXE database's SKU table selects SKU 0 instead of keeping the earlier
// one: with SKUs 0 and 2, a request for 5 while 2 is in use ends at 0.
VOID EFIAPI
KNOBSTORE_PHASE::SetSku (UINTN SkuId)
{
  if (PcdSkuTableHas (mPcdDatabase.DxeDb, mPcdDatabase.DxeDb->SkuIdTableOffset, SkuId)) {
    mPcdDatabase.DxeDb->SystemSkuId = SkuId;
    return;
  }

  DEBUG ((DEBUG_INFO, "Knobstore - Invalid input SkuId, the default SKU Id will be used.\n"));
  mPcdDatabase.DxeDb->SystemSkuId = 0;
}

UINTN EFIAPI
KNOBSTORE_PHASE::GetSku (VOID)
{
  return (UINTN)GetSystemSkuId ();
}

EFI_STATUS EFIAPI
KNOBSTORE_PHASE::GetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber)
{
  if (Guid != nullptr) {
    // This start value makes the DXE lookup below run when the PEI ex map is empty and its lookup
    // is skipped.
    EFI_STATUS  Status = EFI_NOT_FOUND;

    if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
      return EFI_NOT_FOUND;
    }

    if (!mPeiExMapTableEmpty) {
      Status = GetNextExMapToken (mPcdDatabase.PeiDb, Guid, TokenNumber);
    }

    // After the last PEI token of the space (0 left behind) the DXE ones follow.
    if (EFI_ERROR (Status) && !mDxeExMapTableEmpty) {
      Status = GetNextExMapToken (mPcdDatabase.DxeDb, Guid, TokenNumber);
    }

    return Status;
  }

  UINTN  Token   = *TokenNumber;
  UINTN  DxeLast = PeiLocalTokenCount + mDxeNexTokenCount;

  // The numbers of PEI ex tokens and those past the last DXE non-ex token are no valid starting
  // points; they are refused with the caller's number unchanged, while a walk that reaches its end
  // sets it to 0.
  if ((Token > mPeiNexTokenCount && Token <= PeiLocalTokenCount) || Token > DxeLast) {
    return EFI_NOT_FOUND;
  }

  Token++;
  // With 2 non-ex tokens among 3 PEI tokens, the step from 2 gives 3, an ex token, so the walk
  // jumps to 4, the first DXE token.
  if (Token > mPeiNexTokenCount && Token <= PeiLocalTokenCount) {
    if (mDxeNexTokenCount == 0) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }

    Token = PeiLocalTokenCount + 1;
  }

  if (Token > DxeLast) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }

  *TokenNumber = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
KNOBSTORE_PHASE::GetNextTokenSpace (CONST EFI_GUID **Guid)
{
  ASSERT (Guid != NULL);
  if (Guid == nullptr || (mPeiExMapTableEmpty && mDxeExMapTableEmpty)) {
    return EFI_NOT_FOUND;
  }

  // The list is built on the first call and reused afterwards. The check above ensures that at
  // least one ex map has entries.
  if (TmpTokenSpaceBufferCount == 0) {
    ListTokenSpaces (mPcdDatabase.PeiDb);
    ListTokenSpaces (mPcdDatabase.DxeDb);
  }

  if (*Guid == nullptr) {
    *Guid = TmpTokenSpaceBuffer[0];
    return EFI_SUCCESS;
  }

  for (UINTN Index = 0; Index < TmpTokenSpaceBufferCount; Index++) {
    if (CompareGuid (*Guid, TmpTokenSpaceBuffer[Index])) {
      if (Index + 1 == TmpTokenSpaceBufferCount) {
        *Guid = nullptr;
        return EFI_NOT_FOUND;
      }

      *Guid = TmpTokenSpaceBuffer[Index + 1];
      return EFI_SUCCESS;
    }
  }

  // A GUID that is not in the list leaves the caller's pointer as it was; only the end of the walk
  // sets it to null.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
KNOBSTORE_PHASE::GetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo)
{
  ASSERT (PcdInfo != NULL);
  if (PcdInfo == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (Guid != nullptr) {
    // PEI is asked first. The third argument is the number at which each database's tokens begin
    // in the shared numbering.
    if (GetPcdInfoOfExToken (mPcdDatabase.PeiDb, GetSystemSkuId (), 1, Guid, ExTokenNumber, PcdInfo) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }

    return GetPcdInfoOfExToken (mPcdDatabase.DxeDb, GetSystemSkuId (), PeiLocalTokenCount + 1, Guid, ExTokenNumber, PcdInfo);
  }

  // Without a token space, token 0 names no PCD: the record is cleared and the call succeeds.
  if (ExTokenNumber == 0) {
    ClearPcdInfo (PcdInfo);
    return EFI_SUCCESS;
  }

  BOOLEAN  PeiNonEx = ExTokenNumber <= mPeiNexTokenCount;
  BOOLEAN  DxeNonEx = ExTokenNumber > PeiLocalTokenCount && ExTokenNumber <= PeiLocalTokenCount + mDxeNexTokenCount;

  // Ex tokens are refused when asked for by their place in the shared numbering; they are
  // described only through their token space GUID and ex number.
  if (!PeiNonEx && !DxeNonEx) {
    return EFI_NOT_FOUND;
  }

  PCD_TOKEN_PLACE  Place = GetTokenPlace (ExTokenNumber);

  GetPcdInfoOfToken (Place.Db, GetSystemSkuId (), Place.LocalIndex, PcdInfo);
  return EFI_SUCCESS;
}
