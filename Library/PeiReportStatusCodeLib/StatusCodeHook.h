/** @file
  The platform's own status-code sink, used while no status-code router is
  installed. This system has none: both routines succeed and do nothing.
**/
#ifndef QUIL_PEI_STATUS_CODE_HOOK_H_
#define QUIL_PEI_STATUS_CODE_HOOK_H_

#include <Pi/PiStatusCode.h>

EFI_STATUS
OemHookStatusCodeInitialize (
  VOID
  );

EFI_STATUS
OemHookStatusCodeReport (
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId,
  IN CONST EFI_STATUS_CODE_DATA  *Data
  );

#endif // QUIL_PEI_STATUS_CODE_HOOK_H_
