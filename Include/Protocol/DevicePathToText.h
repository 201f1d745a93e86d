/** @file
  Device-path to text: the UEFI text forms of nodes and whole paths.
**/
#ifndef QUIL_PROTOCOL_DEVICE_PATH_TO_TEXT_H_
#define QUIL_PROTOCOL_DEVICE_PATH_TO_TEXT_H_

#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID \
  { 0x8B843E20, 0x8132, 0x4852, { 0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C } }

/// Pool string owned by the caller, or NULL.
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE)(
  CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  );

typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  );

typedef struct {
  EFI_DEVICE_PATH_TO_TEXT_NODE    ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH    ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;
static_assert (sizeof (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16, "UEFI layout");

inline EFI_GUID gEfiDevicePathToTextProtocolGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_DEVICE_PATH_TO_TEXT_H_
