/** @file
  Writing and reading values in the packed PCD database: the size check a
  set makes before any callback runs, the writes of data and pointer cells,
  and the copy of an HII variable's bytes into a token's default cell. The
  PEI and the DXE service share these; each keeps its own locking.
**/
#include "PcdDatabase.h"

#include <Library/BaseMemoryLib.h>

BOOLEAN
PcdIsPointerToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  )
{
  return PcdDatumSize (PcdTokenTableEntry (Db, LocalIndex)) == 0;
}

EFI_STATUS
CheckPcdSetSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  UINTN                      *Size
  )
{
  if (PcdIsPointerToken (Db, LocalIndex)) {
    UINTN  MaxSize = GetPtrTypeMaxSize (Db, LocalIndex);

    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != GetPcdTokenSize (Db, SkuId, LocalIndex)) {
    return EFI_INVALID_PARAMETER;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
SetPcdPointerValue (
  PCD_DATABASE_HEADER  *Db,
  UINT64               SkuId,
  UINTN                LocalIndex,
  VOID                 *Cell,
  CONST VOID           *Data,
  UINTN                *Size
  )
{
  if (!SetPtrTypeSize (Db, SkuId, LocalIndex, Size)) {
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Cell, Data, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS
SetPcdDatumValue (
  VOID        *Cell,
  CONST VOID  *Data,
  UINTN       Size
  )
{
  switch (Size) {
    case 1:
    case 2:
    case 4:
    case 8:
      CopyMem (Cell, Data, Size);
      return EFI_SUCCESS;
    default:
      return EFI_NOT_FOUND;
  }
}

VOID
CopyPcdHiiValue (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  UINT32                     Resolved,
  CONST UINT8                *Data,
  UINTN                      DataSize,
  UINTN                      GetSize
  )
{
  CONST VARIABLE_HEAD  *Head = GetPcdVariableHead (Db, Resolved);

  if (DataSize < (UINTN)Head->Offset + GetSize) {
    return;
  }

  UINTN  Size = GetSize;

  if (GetSize == 0) {
    Size = GetPtrTypeSize (Db, SkuId, LocalIndex);
    if (Size > DataSize - Head->Offset) {
      Size = DataSize - Head->Offset;
    }
  }

  CopyMem (GetPcdVariableDefault (Db, Resolved), Data + Head->Offset, Size);
}
