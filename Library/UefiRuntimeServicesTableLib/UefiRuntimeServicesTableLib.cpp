/** @file
  Captures the runtime services table.
**/
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/DebugLib.h>

extern "C" {
// Holds the runtime services pointer, which stays null until the constructor copies it from the
// system table and asserts it.
EFI_RUNTIME_SERVICES  *gRT = nullptr;

EFI_STATUS
EFIAPI
UefiRuntimeServicesTableLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  gRT = SystemTable->RuntimeServices;
  ASSERT (gRT != NULL);
  return EFI_SUCCESS;
}
}
