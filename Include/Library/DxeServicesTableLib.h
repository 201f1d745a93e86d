/** @file
  The PI DXE services table, found by the library's constructor in the
  system table's configuration table.
**/
#ifndef QUIL_DXE_SERVICES_TABLE_LIB_H_
#define QUIL_DXE_SERVICES_TABLE_LIB_H_

#include <Pi/PiDxeCis.h>

extern "C" {
extern DXE_SERVICES  *gDS;

EFI_STATUS EFIAPI DxeServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_DXE_SERVICES_TABLE_LIB_H_
