/** @file
  Setting PEI PCDs: the set worker with its size checks, the callbacks that
  run before a value changes, and the setters by token number and by token
  space.
**/
#include "Knobseed.h"
#include "PcdValueAccess.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

// Writes PCD values into the live database, for setters by token number and by token space. The
// setters lead to PeiPcdSetWorkerWithCallbacks, which checks the number and the size, runs the
// callbacks and only then writes the cell that belongs to the SKU in use. The two templates bind
// the shared set templates to the workers here, while the pointer setters hand on the caller's
// buffer and size variable.
template <typename T>
EFI_STATUS
SetByToken (
  UINTN  TokenNumber,
  T      Value
  )
{
  return SetPcdByToken<PeiPcdSetWorker> (TokenNumber, Value);
}

// Binds the worker with callbacks because callbacks have to be told the Guid and the ex token
// number, which PeiPcdSetWorker has no parameters for.
template <typename T>
EFI_STATUS
SetByTokenSpace (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber,
  T               Value
  )
{
  return SetPcdByTokenSpace<GetExPcdTokenNumber, PeiPcdSetWorkerWithCallbacks> (Guid, ExTokenNumber, Value);
}

} // namespace

VOID
InvokeCallbackOnSet (
  UINTN           ExTokenNumber,
  CONST EFI_GUID  *Guid,
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           Size
  )
{
  // TokenNumber counts from 1 here; the slot lookup subtracts the 1 again.
  PCD_PPI_CALLBACK  *Slots = GetPeiPcdCallbackSlots (TokenNumber);

  for (UINTN Slot = 0; Slots != nullptr && Slot < PEI_PCD_CALLBACK_SLOTS_PER_TOKEN; Slot++) {
    if (Slots[Slot] != nullptr) {
      Slots[Slot] (Guid, Guid != nullptr ? ExTokenNumber : TokenNumber, Data, Size);
    }
  }
}

EFI_STATUS
PeiPcdSetWorker (
  UINTN    TokenNumber,
  VOID     *Data,
  UINTN    *Size,
  BOOLEAN  PtrType
  )
{
  // A null Guid marks a set by plain token number.
  return PeiPcdSetWorkerWithCallbacks (TokenNumber, Data, Size, nullptr, 0);
}

EFI_STATUS
PeiPcdSetWorkerWithCallbacks (
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           *Size,
  CONST EFI_GUID  *ExGuid,
  UINTN           ExTokenNumber
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN  LocalTokenCount = Db->LocalTokenCount;

  // Token number 0 is invalid; the tokens are numbered from 1.
  ASSERT (TokenNumber != 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < (LocalTokenCount + 1));
  if (TokenNumber >= LocalTokenCount) {
    return EFI_INVALID_PARAMETER;
  }

  BOOLEAN  PointerToken = PcdIsPointerToken (Db, TokenNumber);

  // Checked before the callbacks run, so a value of a refused size is never announced to them.
  if (EFI_ERROR (CheckPcdSetSize (Db, Db->SystemSkuId, TokenNumber, Size))) {
    return EFI_INVALID_PARAMETER;
  }

  // A set by plain number calls back for non-ex tokens only. With 10 of them, index 9 gives 10 <
  // 11 and the callbacks run; index 10 gives 11 < 11 and none do.
  if (ExGuid != nullptr) {
    InvokeCallbackOnSet (ExTokenNumber, ExGuid, TokenNumber + 1, Data, *Size);
  } else if (TokenNumber + 1 < PcdNonExTokenCount (Db) + 1) {
    InvokeCallbackOnSet (0, nullptr, TokenNumber + 1, Data, *Size);
  }

  UINT32  Resolved = GetResolvedLocalToken (Db, Db->SystemSkuId, TokenNumber);
  // This is NULL for the HII kinds, which the switch below turns away before the cell is used.
  VOID    *Cell    = GetPcdValueAddress (Db, Resolved);

  switch (Resolved & PCD_TYPE_ALL_SET) {
    // Neither kind has a cell to write here: a VPD value lies outside the database, and HII
    // variables can only be read in PEI.
    case PCD_TYPE_VPD:
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      return EFI_INVALID_PARAMETER;
    case PCD_TYPE_STRING:
      return SetPcdPointerValue (Db, Db->SystemSkuId, TokenNumber, Cell, Data, Size);
    case PCD_TYPE_DATA:
      // A pointer value has a current size of its own per token and SKU, so its setter needs the
      // token's place as well as the cell; a fixed-width value needs only the cell.
      return PointerToken ? SetPcdPointerValue (Db, Db->SystemSkuId, TokenNumber, Cell, Data, Size) : SetPcdDatumValue (Cell, Data, *Size);
    default:
      return EFI_NOT_FOUND;
  }
}

extern "C" {

EFI_STATUS EFIAPI
PeiPcdSet8 (UINTN TokenNumber, UINT8 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet16 (UINTN TokenNumber, UINT16 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet32 (UINTN TokenNumber, UINT32 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet64 (UINTN TokenNumber, UINT64 Value)
{
  return SetByToken (TokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  // The size goes down by address, so what the worker stores in it reaches the caller.
  return PeiPcdSetWorker (TokenNumber, Buffer, SizeOfBuffer, TRUE);
}

EFI_STATUS EFIAPI
PeiPcdSetBool (UINTN TokenNumber, BOOLEAN Value)
{
  // A boolean token has the one-byte datum type, so the value is sent as a UINT8.
  return SetByToken<UINT8> (TokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value)
{
  return SetByTokenSpace (Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI
PeiPcdSetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  return SetPcdBufferByTokenSpace<GetExPcdTokenNumber, PeiPcdSetWorkerWithCallbacks> (Guid, ExTokenNumber, Buffer, SizeOfBuffer);
}

EFI_STATUS EFIAPI
PeiPcdSetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value)
{
  return SetByTokenSpace<UINT8> (Guid, ExTokenNumber, Value);
}

}
