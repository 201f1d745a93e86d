/** @file
  The Knobstore image description: file GUID, revision, unload count (the
  PCD driver is never unloaded) and the library constructor order.
**/
#include "Knobstore.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

EFI_GUID      gEfiCallerIdGuid         = { 0x7960BF35, 0x7EE9, 0x42F0, { 0xB8, 0x0F, 0xB0, 0x0A, 0xE5, 0xBB, 0x59, 0x36 } };
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 0;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  RunLibraryConstructors (ImageHandle, SystemTable, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                          UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor,
                          DxeServicesTableLibConstructor, HobLibConstructor);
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
  return KnobstoreEntryPoint (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleUnloadList (
  IN EFI_HANDLE  ImageHandle
  )
{
  return EFI_UNSUPPORTED;
}

}
