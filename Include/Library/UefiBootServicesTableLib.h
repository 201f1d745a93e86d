/** @file
  The image's handle, the system table and the boot services table, captured
  by the library's constructor.
**/
#ifndef QUIL_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define QUIL_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern "C" {
extern EFI_HANDLE         gImageHandle;
extern EFI_SYSTEM_TABLE   *gST;
extern EFI_BOOT_SERVICES  *gBS;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_UEFI_BOOT_SERVICES_TABLE_LIB_H_
