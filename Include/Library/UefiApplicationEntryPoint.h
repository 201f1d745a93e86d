/** @file
  Entry of a UEFI application image: revision check, constructors, the
  module's entry function, then the destructors in every case. The image
  describes itself as UefiDriverEntryPoint.h says (without the unload
  count and the unload list).
**/
#ifndef QUIL_UEFI_APPLICATION_ENTRY_POINT_H_
#define QUIL_UEFI_APPLICATION_ENTRY_POINT_H_

#include <Uefi.h>

extern "C" {
extern EFI_GUID      gEfiCallerIdGuid;
extern CONST UINT32  _gUefiDriverRevision;

VOID       EFIAPI ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID       EFIAPI ProcessLibraryDestructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Constructor of the DXE HOB library, whose interface header the PEI phase
// shares (the other libraries declare theirs in their own headers).
//
EFI_STATUS EFIAPI HobLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_UEFI_APPLICATION_ENTRY_POINT_H_
