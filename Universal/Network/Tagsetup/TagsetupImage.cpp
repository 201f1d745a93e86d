/** @file
  The Tagsetup image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include "Tagsetup.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

EFI_GUID      gEfiCallerIdGuid         = { 0x3E6C2B85, 0x9D41, 0x4F7A, { 0xB6, 0x1E, 0x52, 0x08, 0xC7, 0x3D, 0xA9, 0x14 } };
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
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return TagsetupEntryPoint (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleUnloadList (
  IN EFI_HANDLE  ImageHandle
  )
{
  return NetUnloadImageBindings (ImageHandle);
}

}
