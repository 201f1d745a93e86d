/** @file
  The device manager page of the setup application: a form set of the
  front-page class that lists every setup form set of the platform, network
  devices by their MAC address. Its constructor registers the form set for
  the whole run of the application.
**/
#ifndef QUIL_DEVICE_MANAGER_UI_LIB_H_
#define QUIL_DEVICE_MANAGER_UI_LIB_H_

#include <Uefi.h>

extern "C" {

EFI_STATUS EFIAPI DeviceManagerUiLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DeviceManagerUiLibDestructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"

#endif // QUIL_DEVICE_MANAGER_UI_LIB_H_
