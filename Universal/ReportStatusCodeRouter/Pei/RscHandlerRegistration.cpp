/** @file
  Registering and unregistering status-code handlers.
**/
#include "ReportStatusCodeRouterPei.h"

namespace {

///
/// Where a new handler goes: a slot of a table. Filling slot Count of the
/// table extends it.
///
struct HANDLER_PLACE {
  STATUS_CODE_HANDLER_TABLE    *Table = nullptr;
  UINTN                        Slot   = 0;
};

/// Stores Callback at Place, counting the slot when it extends the table.
VOID
StoreHandler (
  CONST HANDLER_PLACE           &Place,
  EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  )
{
  Place.Table->Handler[Place.Slot] = Callback;
  if (Place.Slot == Place.Table->Count) {
    Place.Table->Count++;
  }
}

} // namespace

EFI_STATUS
EFIAPI
RscHandlerRegister (
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  )
{
  HANDLER_PLACE  Place;

  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // The first free place wins: the end of a table with room is taken before
  // that table's cleared slots are looked at, so a cleared slot is reused
  // only in a full table that comes before any table with room at its end.
  // Every table is still searched for the handler itself.
  //
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstHandlerTable (); Table != nullptr; Table = NextHandlerTable (Table)) {
    if ((Place.Table == nullptr) && (Table->Count < STATUS_CODE_HANDLER_TABLE_SLOTS)) {
      Place = { Table, Table->Count };
    }

    for (UINTN Slot = 0; Slot < Table->Count; Slot++) {
      if (Table->Handler[Slot] == Callback) {
        return EFI_ALREADY_STARTED;
      }

      if ((Place.Table == nullptr) && (Table->Handler[Slot] == nullptr)) {
        Place = { Table, Slot };
      }
    }
  }

  if (Place.Table == nullptr) {
    Place = { CreateHandlerTableHob (), 0 };
    if (Place.Table == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  StoreHandler (Place, Callback);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RscHandlerUnregister (
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  )
{
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // The slot stays counted: clearing it keeps the places of the others.
  //
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstHandlerTable (); Table != nullptr; Table = NextHandlerTable (Table)) {
    for (UINTN Slot = 0; Slot < Table->Count; Slot++) {
      if (Table->Handler[Slot] == Callback) {
        Table->Handler[Slot] = nullptr;
        return EFI_SUCCESS;
      }
    }
  }

  return EFI_NOT_FOUND;
}
