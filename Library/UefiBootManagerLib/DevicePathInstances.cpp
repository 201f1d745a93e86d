/** @file
  Multi-instance device paths (console variables and the like): dropping
  the instances that match one path, asking whether one is there, and
  printing a path for the debug log.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINTN  mBmEndNodeSize = sizeof (EFI_DEVICE_PATH_PROTOCOL);

// Instances match when the shorter of the two, end nodes left out, is the
// start of the other.
BOOLEAN
BmInstanceMatches (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Instance,
  UINTN                           InstanceSize,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Single,
  UINTN                           SingleSize
  )
{
  UINTN  Compared = ((InstanceSize < SingleSize) ? InstanceSize : SingleSize) - mBmEndNodeSize;
  return CompareMem (Instance, Single, Compared) == 0;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *
BmRemoveMatchingInstances (
  IN EFI_DEVICE_PATH_PROTOCOL        *Multi,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Single
  )
{
  if ((Multi == nullptr) || (Single == nullptr)) {
    return Multi;
  }

  UINTN                     SingleSize = GetDevicePathSize (Single);
  EFI_DEVICE_PATH_PROTOCOL  *Cursor    = Multi;
  EFI_DEVICE_PATH_PROTOCOL  *Kept      = nullptr;
  UINTN                     InstanceSize;
  while (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance (&Cursor, &InstanceSize)) {
    if (!BmInstanceMatches (Instance, InstanceSize, Single, SingleSize)) {
      EFI_DEVICE_PATH_PROTOCOL  *Grown = AppendDevicePathInstance (Kept, Instance);
      if (Kept != nullptr) {
        FreePool (Kept);
      }

      Kept = Grown;
    }

    FreePool (Instance);
  }

  return Kept;
}

BOOLEAN
BmPathHasInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Multi,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Single
  )
{
  if ((Multi == nullptr) || (Single == nullptr)) {
    return FALSE;
  }

  UINTN                     SingleSize = GetDevicePathSize (Single);
  EFI_DEVICE_PATH_PROTOCOL  *Cursor    = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Multi);
  BOOLEAN                   Found      = FALSE;
  UINTN                     InstanceSize;
  while (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance (&Cursor, &InstanceSize)) {
    // Single is only read over the instance's size when it is that long.
    Found = Found || ((SingleSize >= InstanceSize) && (CompareMem (Instance, Single, InstanceSize) == 0));
    FreePool (Instance);
  }

  return Found;
}

VOID
BmDebugPrintDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CHAR16  *Text = ConvertDevicePathToText (DevicePath, FALSE, FALSE);

  if (Text != nullptr) {
    DEBUG ((DEBUG_INFO, "%s", Text));
    FreePool (Text);
  }
}
