/** @file
  The Memvolume image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include "Memvolume.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

EFI_GUID      gEfiCallerIdGuid         = RAM_DISK_MODULE_GUID;
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 1;

/// A module library that could not get what it needs fails the entry
/// rather than stopping the machine at an assertion.
static EFI_STATUS  mModuleLibraryStatus = EFI_SUCCESS;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  RunLibraryConstructors (ImageHandle, SystemTable, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                          UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor,
                          UefiHiiServicesLibConstructor);
  mModuleLibraryStatus = FileExplorerLibConstructor (ImageHandle, SystemTable);
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  FileExplorerLibDestructor (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (EFI_ERROR (mModuleLibraryStatus)) {
    return mModuleLibraryStatus;
  }

  return MemvolumeEntryPoint (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleUnloadList (
  IN EFI_HANDLE  ImageHandle
  )
{
  return MemvolumeUnload (ImageHandle);
}

}
