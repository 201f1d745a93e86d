/** @file
  The fan-out of a status code to every registered handler.
**/
#include "ReportStatusCodeRouterPei.h"

EFI_STATUS
EFIAPI
RouterReportStatusCode (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  )
{
  //
  // No re-entrancy guard: a handler that reports a status code itself comes
  // back here, and every handler sees the nested report too. The count is
  // read on every step, so a handler registered by a handler is called for
  // this report as well.
  //
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstHandlerTable (); Table != nullptr; Table = NextHandlerTable (Table)) {
    for (UINTN Slot = 0; Slot < Table->Count; Slot++) {
      if (Table->Handler[Slot] != nullptr) {
        Table->Handler[Slot](PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }

  return EFI_SUCCESS;
}
