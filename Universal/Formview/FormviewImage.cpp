/** @file
  The Formview image description: file GUID, revision, unload count, and
  the library constructor and destructor order.

  The display library's constructor can fail (no pool, no HII database);
  its status is kept so that the entry returns it instead of starting an
  engine without strings.
**/
#include "Formview.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {
EFI_STATUS  mDisplayLibStatus = EFI_NOT_STARTED;
}

extern "C" {

EFI_GUID      gEfiCallerIdGuid         = { 0x3D2C9A61, 0x7E4B, 0x4F05, { 0x9C, 0x18, 0x5A, 0x70, 0xE2, 0x43, 0xB1, 0x8D } };
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 1;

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
  mDisplayLibStatus = CustomizedDisplayLibConstructor (ImageHandle, SystemTable);
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CustomizedDisplayLibDestructor (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (EFI_ERROR (mDisplayLibStatus)) {
    return mDisplayLibStatus;
  }

  return FormviewEntryPoint (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleUnloadList (
  IN EFI_HANDLE  ImageHandle
  )
{
  return FormviewUnload (ImageHandle);
}

}
