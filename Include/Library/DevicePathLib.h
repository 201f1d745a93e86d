/** @file
  Device-path operations. Node access and validation work in place (nodes
  may sit at any byte address); size, copies, appends and instances go to
  the firmware's device-path utilities protocol, which the constructor
  binds; text comes from the device-path-to-text protocol. Every returned
  path or text is pool memory that the caller frees.
**/
#ifndef QUIL_DEVICE_PATH_LIB_H_
#define QUIL_DEVICE_PATH_LIB_H_

#include <Uefi.h>

extern "C" {
EFI_STATUS EFIAPI UefiDevicePathLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

UINT8   EFIAPI DevicePathType (CONST VOID *Node);
UINT8   EFIAPI DevicePathSubType (CONST VOID *Node);
UINTN   EFIAPI DevicePathNodeLength (CONST VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode (CONST VOID *Node);
BOOLEAN EFIAPI IsDevicePathEndType (CONST VOID *Node);
BOOLEAN EFIAPI IsDevicePathEnd (CONST VOID *Node);

///
/// TRUE when every node is at least 4 bytes, the whole path (end node
/// included) fits in MaxSize bytes (0: no limit) and the end node is 4 bytes.
///
BOOLEAN EFIAPI IsDevicePathValid (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);

UINT16  EFIAPI SetDevicePathNodeLength (VOID *Node, UINTN Length);
VOID    EFIAPI SetDevicePathEndNode (VOID *Node);

UINTN   EFIAPI GetDevicePathSize (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath (CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                   CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathNode (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                           CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance (EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromHandle (EFI_HANDLE Handle);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildFileDevicePath (EFI_HANDLE Device, CONST CHAR16 *FileName);
CHAR16 *EFIAPI ConvertDevicePathToText (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                        BOOLEAN AllowShortcuts);
VOID   *EFIAPI LocateProtocolInterface (EFI_GUID *ProtocolGuid);
}

#endif // QUIL_DEVICE_PATH_LIB_H_
