/** @file
  A DXE image of the tests that reaches configuration values the way every
  image does, through its own copy of the PCD library, and hands that
  library to the test as a protocol.
**/
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "KnobReaderProtocol.h"

namespace {

KNOB_READER_PROTOCOL  mReader = {
  LibPcdGet8, LibPcdGet16, LibPcdGet32, LibPcdGet64, LibPcdGetBool, LibPcdGetPtr, LibPcdSet16, LibPcdSet32, LibPcdSet64
};

EFI_GUID  mReaderGuid = KNOB_READER_PROTOCOL_GUID;

} // namespace

extern "C" {

EFI_GUID      gEfiCallerIdGuid         = { 0x9D2B6E41, 0x1C7F, 0x4A38, { 0xB5, 0x0E, 0x64, 0x8A, 0x2F, 0xD1, 0x07, 0xC9 } };
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 0;

VOID EFIAPI
ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  DebugPortLibConstructor ();
  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiDevicePathLibConstructor (ImageHandle, SystemTable);
  UefiLibConstructor (ImageHandle, SystemTable);
}

VOID EFIAPI
ProcessLibraryDestructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE  Handle = nullptr;

  return gBS->InstallProtocolInterface (&Handle, &mReaderGuid, EFI_NATIVE_INTERFACE, &mReader);
}

EFI_STATUS EFIAPI
ProcessModuleUnloadList (EFI_HANDLE ImageHandle)
{
  return EFI_UNSUPPORTED;
}

}
