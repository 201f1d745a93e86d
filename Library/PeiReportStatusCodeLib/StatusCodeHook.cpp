/** @file
  The platform status-code hook: empty in this system; a real sink (a
  serial port, a memory log) may take its place.
**/
#include "StatusCodeHook.h"

EFI_STATUS
OemHookStatusCodeInitialize (
  VOID
  )
{
  return EFI_SUCCESS;
}

EFI_STATUS
OemHookStatusCodeReport (
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId,
  IN CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  return EFI_SUCCESS;
}
