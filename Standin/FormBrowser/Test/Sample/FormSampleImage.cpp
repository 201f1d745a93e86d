/** @file
  The sample form driver's image description.
**/
#include "FormSample.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

// Supplies the globals and dispatch functions that the UEFI driver entry point library expects
// from a module, and forwards start and unload to the sample driver.
EFI_GUID      gEfiCallerIdGuid         = { 0x5E83A2D4, 0x1C7F, 0x4A69, { 0xB2, 0x0D, 0x93, 0x4E, 0x6F, 0x18, 0xC5, 0x27 } };
CONST UINT32  _gUefiDriverRevision     = 0;
// A count above zero makes the entry point library register an unload handler for the image.
CONST UINT8   _gDriverUnloadImageCount = 1;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // The order matters: debug output comes first so that later constructors can report, and the
  // boot services table must be set before the HII library uses it to locate its protocols.
  DebugPortLibConstructor ();
  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiDevicePathLibConstructor (ImageHandle, SystemTable);
  UefiLibConstructor (ImageHandle, SystemTable);
  UefiHiiServicesLibConstructor (ImageHandle, SystemTable);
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
  return FormSampleEntryPoint (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleUnloadList (
  IN EFI_HANDLE  ImageHandle
  )
{
  return FormSampleUnload (ImageHandle);
}

}
