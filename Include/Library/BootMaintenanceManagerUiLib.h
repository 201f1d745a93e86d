/** @file
  The boot maintenance pages of the setup application: a form set of the
  front-page class that edits boot and driver options, their order, the
  consoles and serial terminals, the console mode, BootNext and the
  time-out. Its constructor registers the form set and builds its menus for
  the whole run of the application.
**/
#ifndef QUIL_BOOT_MAINTENANCE_MANAGER_UI_LIB_H_
#define QUIL_BOOT_MAINTENANCE_MANAGER_UI_LIB_H_

#include <Uefi.h>

extern "C" {

EFI_STATUS EFIAPI BootMaintenanceManagerUiLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootMaintenanceManagerUiLibDestructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"

#endif // QUIL_BOOT_MAINTENANCE_MANAGER_UI_LIB_H_
