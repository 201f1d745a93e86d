/** @file
  Setting DXE-phase PCDs of both databases: size checks and callbacks before
  the database lock, the writes under it, and HII values written to their
  UEFI variables.
**/
#include "Knobstore.h"
#include "../Pei/PcdValueAccess.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

/// Writes an HII-kind value to its variable; called without the database
/// lock (the variable services run at TPL_CALLBACK at most).
EFI_STATUS
SetHiiValue (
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

/// Writes the value into the database (under the lock); for HII kinds only
/// the size of a pointer value, *HiiResolved telling the caller to write
/// the variable.
EFI_STATUS
WriteValue (
  CONST PCD_TOKEN_PLACE  &Place,
  BOOLEAN                PointerToken,
  VOID                   *Data,
  UINTN                  *Size,
  UINT32                 *HiiResolved
  )
{
  UINT32  Resolved = GetResolvedLocalToken (Place.Db, GetSystemSkuId (), Place.LocalIndex);
  VOID    *Cell    = GetPcdValueAddress (Place.Db, Resolved);

  switch (Resolved & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_VPD:
      return EFI_INVALID_PARAMETER;     // vital product data is read-only
    case PCD_TYPE_STRING:
      return SetPcdPointerValue (Place.Db, GetSystemSkuId (), Place.LocalIndex, Cell, Data, Size);
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      if (PointerToken && !SetPtrTypeSize (Place.Db, GetSystemSkuId (), Place.LocalIndex, Size)) {
        return EFI_INVALID_PARAMETER;
      }

      *HiiResolved = Resolved;
      return EFI_SUCCESS;
    case PCD_TYPE_DATA:
      if (PointerToken) {
        return SetPcdPointerValue (Place.Db, GetSystemSkuId (), Place.LocalIndex, Cell, Data, Size);
      }

      return SetPcdDatumValue (Cell, Data, *Size);
    default:
      return EFI_NOT_FOUND;
  }
}

BOOLEAN
IsNonExToken (
  UINTN  TokenNumber
  )
{
  return TokenNumber <= mPeiNexTokenCount ||
         (TokenNumber > mPeiLocalTokenCount && TokenNumber <= mPeiLocalTokenCount + mDxeNexTokenCount);
}

template <typename T>
EFI_STATUS
SetByToken (
  UINTN  TokenNumber,
  T      Value
  )
{
  return SetPcdByToken<SetWorker> (TokenNumber, Value);
}

template <typename T>
EFI_STATUS
SetByTokenSpace (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber,
  T               Value
  )
{
  return SetPcdByTokenSpace<GetExPcdTokenNumber, SetWorkerWithCallbacks> (Guid, ExTokenNumber, Value);
}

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

} // namespace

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

EFI_STATUS
SetWorker (
  UINTN    TokenNumber,
  VOID     *Data,
  UINTN    *Size,
  BOOLEAN  PtrType
  )
{
  return SetWorkerWithCallbacks (TokenNumber, Data, Size, nullptr, 0);
}

EFI_STATUS
SetWorkerWithCallbacks (
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           *Size,
  CONST EFI_GUID  *ExGuid,
  UINTN           ExTokenNumber
  )
{
  ASSERT (TokenNumber > 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < mPcdTotalTokenCount + 1);
  if (TokenNumber >= mPcdTotalTokenCount) {
    return EFI_INVALID_PARAMETER;
  }

  PCD_TOKEN_PLACE  Place        = GetTokenPlace (TokenNumber + 1);
  BOOLEAN          PointerToken = PcdIsPointerToken (Place.Db, Place.LocalIndex);

  if (EFI_ERROR (CheckPcdSetSize (Place.Db, GetSystemSkuId (), Place.LocalIndex, Size))) {
    return EFI_INVALID_PARAMETER;
  }

  if (ExGuid != nullptr) {
    InvokeCallbackOnSet (ExTokenNumber, ExGuid, TokenNumber + 1, Data, *Size);
  } else if (IsNonExToken (TokenNumber + 1)) {
    InvokeCallbackOnSet (0, nullptr, TokenNumber + 1, Data, *Size);
  }

  UINT32  HiiResolved = 0;

  AcquireLock (&mPcdDatabaseLock);
  EFI_STATUS  Status = WriteValue (Place, PointerToken, Data, Size, &HiiResolved);

  ReleaseLock (&mPcdDatabaseLock);
  if (!EFI_ERROR (Status) && HiiResolved != 0) {
    Status = SetHiiValue (Place, HiiResolved, Data, *Size);
  }

  return Status;
}

extern "C" {

EFI_STATUS EFIAPI
DxePcdSet8 (UINTN TokenNumber, UINT8 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet16 (UINTN TokenNumber, UINT16 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet32 (UINTN TokenNumber, UINT32 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet64 (UINTN TokenNumber, UINT64 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  return SetWorker (TokenNumber, Buffer, SizeOfBuffer, TRUE);
}

EFI_STATUS EFIAPI
DxePcdSetBool (UINTN TokenNumber, BOOLEAN Value)
{
  return SetByToken<UINT8> (TokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
DxePcdSetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  return SetPcdBufferByTokenSpace<GetExPcdTokenNumber, SetWorkerWithCallbacks> (Guid, ExTokenNumber, Buffer, SizeOfBuffer);
}

EFI_STATUS EFIAPI
DxePcdSetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value)
{
  return SetByTokenSpace<UINT8> (Guid, ExTokenNumber, Value);
}

}
