/** @file
  The boot target: a small EFI application that the boot manager boots in
  tests. It says on the console where it was started from and what load
  options it was given, and does what those options ask:
    "fail"   returns EFI_DEVICE_ERROR with exit data "boot target failed"
    "hang"   stalls for 400 seconds (longer than the boot watchdog)
  and otherwise returns EFI_SUCCESS.
**/
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageDescription.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiApplicationEntryPoint.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr UINTN  mBootTargetHangSeconds = 400;

// The load options as text: UCS-2, whole characters only, up to the first
// NUL; an odd or empty buffer gives the empty string.
BOOLEAN
OptionsAre (
  CONST EFI_LOADED_IMAGE_PROTOCOL  *Loaded,
  CONST CHAR16                     *Word
  )
{
  UINTN  Length = StrLen (Word);
  if ((Loaded->LoadOptions == NULL) || (Loaded->LoadOptionsSize < Length * sizeof (CHAR16))) {
    return FALSE;
  }

  return CompareMem (Loaded->LoadOptions, Word, Length * sizeof (CHAR16)) == 0;
}

EFI_STATUS
PrintOptions (
  CONST EFI_LOADED_IMAGE_PROTOCOL  *Loaded
  )
{
  UINTN   Chars = Loaded->LoadOptionsSize / sizeof (CHAR16);
  CHAR16  *Text = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (Chars != 0) {
    CopyMem (Text, Loaded->LoadOptions, Chars * sizeof (CHAR16));
  }

  ConsolePrint (u"Boot target options: \"%s\"\n", Text);
  FreePool (Text);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
BootTargetMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded = nullptr;
  EFI_STATUS                 Status  = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR (Status) || (Loaded == NULL)) {
    AsciiConsolePrint ("Boot target: no loaded image - %r\n", Status);
    return EFI_LOAD_ERROR;
  }

  CHAR16  *From = ConvertDevicePathToText (Loaded->FilePath, FALSE, FALSE);
  if (From == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ConsolePrint (u"Boot target started from %s\n", From);
  FreePool (From);
  Status = PrintOptions (Loaded);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT16  Current     = 0;
  UINTN   CurrentSize = sizeof (Current);
  if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &CurrentSize, &Current))) {
    AsciiConsolePrint ("Boot target BootCurrent %04x\n", Current);
  }

  if (OptionsAre (Loaded, u"fail")) {
    CONST CHAR16  Message[] = u"boot target failed";
    CHAR16        *ExitData = (CHAR16 *)AllocateCopyPool (sizeof (Message), Message);
    if (ExitData == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    gBS->Exit (ImageHandle, EFI_DEVICE_ERROR, sizeof (Message), ExitData);
    return EFI_DEVICE_ERROR;
  }

  if (OptionsAre (Loaded, u"hang")) {
    gBS->Stall (mBootTargetHangSeconds * 1000 * 1000);
  }

  AsciiConsolePrint ("Boot target returns\n");
  return EFI_SUCCESS;
}
}

extern "C" {
EFI_GUID      gEfiCallerIdGuid     = { 0xB0075E7A, 0x6A2B, 0x4C11, { 0x9D, 0x27, 0x41, 0x0E, 0x63, 0x5A, 0x18, 0xC4 } };
CONST UINT32  _gUefiDriverRevision = 0;
}

UEFI_APPLICATION_IMAGE_LISTS (BootTargetMain, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                              UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor);
