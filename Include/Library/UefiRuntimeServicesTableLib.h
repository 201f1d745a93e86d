/** @file
  The runtime services table, captured by the library's constructor.
**/
#ifndef QUIL_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_
#define QUIL_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern "C" {
extern EFI_RUNTIME_SERVICES  *gRT;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_
