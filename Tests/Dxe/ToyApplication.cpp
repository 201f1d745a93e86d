/** @file
  A toy application: greets on the console, counts its runs in a
  non-volatile variable, shows the toy driver's children and its name.
**/
#include "ToyProtocols.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageDescription.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiApplicationEntryPoint.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {
// Prints a greeting with a run number, then one line for each handle that carries the toy child
// protocol. The number comes from a variable under this vendor GUID, which is read, raised by one
// and written back before the greeting is printed. The list depends on the driver having been
// connected to a bus beforehand; with no children the application says so and still succeeds.
EFI_GUID  mToyVendorGuid = { 0x5C0A1E3B, 0x0B49, 0x4F1D, { 0x8E, 0x21, 0x6A, 0x3F, 0x70, 0x19, 0x2C, 0x03 } };

UINT32
CountThisRun (
  VOID
  )
{
  UINT32      *Stored;
  UINT32      Count;
  EFI_STATUS  Status;

  // Stays 0 when the variable cannot be read, so a first run counts as 1.
  Count  = 0;
  Stored = nullptr;
  Status = GetVariableAllocated (u"ToyRunCount", &mToyVendorGuid, (VOID **)&Stored, nullptr);
  if (!EFI_ERROR (Status)) {
    Count = *Stored;
    FreePool (Stored);
  }

  Count++;
  // Non-volatile, so that the count outlives a restart. The cast is needed because the service
  // takes a non-const name.
  gRT->SetVariable ((CHAR16 *)u"ToyRunCount", &mToyVendorGuid,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (Count), &Count);
  return Count;
}

VOID
ListChildren (
  VOID
  )
{
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  CHAR16      *Text;

  // On failure there is no handle buffer to free, hence the early return.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gToyChildProtocolGuid, NULL, &Count, &Handles))) {
    AsciiConsolePrint ("No toy children\n");
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    Text = ConvertDevicePathToText (DevicePathFromHandle (Handles[Index]), FALSE, FALSE);
    // The number is the position in the handle buffer, not the Index stored in the child's
    // protocol. It is narrowed because %d takes a 32-bit argument and UINTN is wider on 64-bit
    // targets.
    ConsolePrint (u"Toy child %d: %s\n", (INT32)Index, Text);
    if (Text != NULL) {
      FreePool (Text);
    }
  }

  FreePool (Handles);
}

EFI_STATUS
EFIAPI
ToyApplicationMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // The count is evaluated as an argument, so the variable is already updated when the greeting
  // appears.
  AsciiConsolePrint ("Hello from the toy application, run %u\n", CountThisRun ());
  ListChildren ();
  return EFI_SUCCESS;
}
}

extern "C" {
// Differs from the variable's vendor GUID only in the last byte; changing this one leaves the
// stored count reachable.
EFI_GUID      gEfiCallerIdGuid     = { 0x5C0A1E3B, 0x0B49, 0x4F1D, { 0x8E, 0x21, 0x6A, 0x3F, 0x70, 0x19, 0x2C, 0x02 } };
CONST UINT32  _gUefiDriverRevision = 0;
}

UEFI_APPLICATION_IMAGE_LISTS (ToyApplicationMain, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                              UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor);
