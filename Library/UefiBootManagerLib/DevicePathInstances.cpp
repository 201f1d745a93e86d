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
// start of the other. Both sizes include an end node, so neither is below
// mBmEndNodeSize here.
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

EFI_STATUS
BmCopyUnmatchedInstances (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Multi,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Single,
  OUT EFI_DEVICE_PATH_PROTOCOL        **Kept
  )
{
  *Kept = nullptr;
  if ((Multi == nullptr) || (Single == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // A path whose size cannot be measured matches nothing; its size would
  // otherwise be 0 and the compared length wrap around.
  UINTN  SingleSize = GetDevicePathSize (Single);
  if ((SingleSize < mBmEndNodeSize) || (GetDevicePathSize (Multi) < mBmEndNodeSize)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Multi);
  EFI_DEVICE_PATH_PROTOCOL  *Result = nullptr;
  while (Cursor != nullptr) {
    UINTN                     InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL  *Instance    = GetNextDevicePathInstance (&Cursor, &InstanceSize);
    // The cursor moves on even when the copy fails: stopping here keeps the
    // caller from taking a shortened path for the whole one.
    if ((Instance == nullptr) || (InstanceSize < mBmEndNodeSize)) {
      if (Instance != nullptr) {
        FreePool (Instance);
      }

      if (Result != nullptr) {
        FreePool (Result);
      }

      return EFI_OUT_OF_RESOURCES;
    }

    if (!BmInstanceMatches (Instance, InstanceSize, Single, SingleSize)) {
      EFI_DEVICE_PATH_PROTOCOL  *Grown = AppendDevicePathInstance (Result, Instance);
      if (Grown == nullptr) {
        FreePool (Instance);
        if (Result != nullptr) {
          FreePool (Result);
        }

        return EFI_OUT_OF_RESOURCES;
      }

      if (Result != nullptr) {
        FreePool (Result);
      }

      Result = Grown;
    }

    FreePool (Instance);
  }

  *Kept = Result;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *
BmRemoveMatchingInstances (
  IN EFI_DEVICE_PATH_PROTOCOL        *Multi,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Single
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Kept;

  // When the new path cannot be built, the input comes back unchanged:
  // every instance is kept rather than some silently dropped.
  if (EFI_ERROR (BmCopyUnmatchedInstances (Multi, Single, &Kept))) {
    return Multi;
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
