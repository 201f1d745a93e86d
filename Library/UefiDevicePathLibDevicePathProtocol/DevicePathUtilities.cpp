/** @file
  Size, copies, appends and instances through the firmware's device-path
  utilities protocol, which the constructor binds; paths of handles and
  file paths built on them.
**/
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathUtilities.h>

namespace {
// Forwards most path operations to one protocol instance whose pointer the constructor stores. The
// forwarders use that pointer without a check, so the constructor must have succeeded before them,
// and it in turn needs gBS to be set. BuildFileDevicePath is the exception: it lays out a file
// node itself, then has the protocol join it to the path of a handle.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL  *mDevicePathLibDevicePathUtilities = nullptr;
}

extern "C" {
EFI_STATUS
EFIAPI
UefiDevicePathLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = gBS->LocateProtocol (
                  &gEfiDevicePathUtilitiesProtocolGuid,
                  NULL,
                  (VOID **)&mDevicePathLibDevicePathUtilities
                  );
  ASSERT_EFI_ERROR (Status);
  ASSERT (mDevicePathLibDevicePathUtilities != NULL);
  return Status;
}

UINTN
EFIAPI
GetDevicePathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  return mDevicePathLibDevicePathUtilities->GetDevicePathSize (DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DuplicateDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  return mDevicePathLibDevicePathUtilities->DuplicateDevicePath (DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath
  )
{
  return mDevicePathLibDevicePathUtilities->AppendDevicePath (FirstDevicePath, SecondDevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode
  )
{
  return mDevicePathLibDevicePathUtilities->AppendDeviceNode (DevicePath, DevicePathNode);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathInstance
  )
{
  return mDevicePathLibDevicePathUtilities->AppendDevicePathInstance (DevicePath, DevicePathInstance);
}

// Each call returns a copy of one instance, which the caller frees, and moves *DevicePath on to
// the next; after the last instance *DevicePath is null.
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
GetNextDevicePathInstance (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **DevicePath,
  OUT UINTN                        *Size
  )
{
  ASSERT (Size != NULL);
  return mDevicePathLibDevicePathUtilities->GetNextDevicePathInstance (DevicePath, Size);
}

// The result is the path installed on the handle, not a copy, so the caller must not free it. Null
// means that the handle has none.
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DevicePathFromHandle (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_STATUS                Status;

  Status = gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR (Status)) {
    DevicePath = nullptr;
  }

  return DevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
BuildFileDevicePath (
  IN EFI_HANDLE    Device OPTIONAL,
  IN CONST CHAR16  *FileName
  )
{
  UINTN                     Size;
  FILEPATH_DEVICE_PATH      *FilePath;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *FileDevicePath;

  Size           = StrSize (FileName);
  // Room for the node header, the name with its terminator, and the end node: "\a" needs 4 + 6 + 4
  // = 14 bytes.
  FileDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Size + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH);
  if (FileDevicePath == NULL) {
    return nullptr;
  }

  FilePath                  = (FILEPATH_DEVICE_PATH *)FileDevicePath;
  FilePath->Header.Type    = MEDIA_DEVICE_PATH;
  FilePath->Header.SubType = MEDIA_FILEPATH_DP;
  CopyMem ((UINT8 *)FilePath + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, Size);
  // The length must be set before the next line, which uses it to find where the end node goes.
  SetDevicePathNodeLength (&FilePath->Header, Size + SIZE_OF_FILEPATH_DEVICE_PATH);
  SetDevicePathEndNode (NextDevicePathNode (&FilePath->Header));

  DevicePath = nullptr;
  if (Device != NULL) {
    DevicePath = DevicePathFromHandle (Device);
  }

  // Without a device, or when it has no path, the first argument is null and the result holds the
  // file node alone. The append copies its inputs, so the temporary path can be freed afterwards.
  DevicePath = AppendDevicePath (DevicePath, FileDevicePath);
  FreePool (FileDevicePath);
  return DevicePath;
}

// Null stands for a failed lookup; ConvertDevicePathToText then keeps its cached pointer null and
// looks again on its next call.
VOID *
EFIAPI
LocateProtocolInterface (
  IN EFI_GUID  *ProtocolGuid
  )
{
  EFI_STATUS  Status;
  VOID        *Protocol;

  Status = gBS->LocateProtocol (ProtocolGuid, NULL, &Protocol);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return Protocol;
}
}
