/** @file
  The boot manager page of the setup application: a form set of the
  front-page class listing the boot options, each of which boots at once
  when chosen. Its constructor registers the form set for the whole run of
  the application.
**/
#ifndef QUIL_BOOT_MANAGER_UI_LIB_H_
#define QUIL_BOOT_MANAGER_UI_LIB_H_

#include <Uefi.h>

extern "C" {

EFI_STATUS EFIAPI BootManagerUiLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootManagerUiLibDestructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"

#endif // QUIL_BOOT_MANAGER_UI_LIB_H_
