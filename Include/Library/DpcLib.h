/** @file
  Deferred procedure calls through the DPC protocol, which the library's
  constructor locates once per image.
**/
#ifndef QUIL_LIBRARY_DPC_LIB_H_
#define QUIL_LIBRARY_DPC_LIB_H_

#include <Uefi.h>
#include <Protocol/Dpc.h>

extern "C" {
EFI_STATUS EFIAPI DpcClientConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DpcLibQueue (EFI_TPL DpcTpl, EFI_DPC_PROCEDURE DpcProcedure, VOID *DpcContext);
EFI_STATUS EFIAPI DpcLibDispatch (VOID);
}

#endif // QUIL_LIBRARY_DPC_LIB_H_
