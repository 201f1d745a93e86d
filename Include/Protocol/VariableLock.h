/** @file
  The variable-lock request protocol of the variable driver: a variable named
  before the end of DXE becomes read-only.
**/
#ifndef QUIL_PROTOCOL_VARIABLE_LOCK_H_
#define QUIL_PROTOCOL_VARIABLE_LOCK_H_

#include <Uefi/UefiBaseType.h>

#define VARIABLE_LOCK_REQUEST_PROTOCOL_GUID \
  { 0xCD3D0A05, 0x9E24, 0x437C, { 0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x64 } }

typedef struct _VARIABLE_LOCK_REQUEST_PROTOCOL VARIABLE_LOCK_REQUEST_PROTOCOL;

typedef EFI_STATUS (EFIAPI *VARIABLE_LOCK_REQUEST_TO_LOCK)(
  CONST VARIABLE_LOCK_REQUEST_PROTOCOL *This, CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid);

struct _VARIABLE_LOCK_REQUEST_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK    RequestToLock;
};

inline EFI_GUID VariableLockRequestProtocolGuid = VARIABLE_LOCK_REQUEST_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_VARIABLE_LOCK_H_
