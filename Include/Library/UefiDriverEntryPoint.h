/** @file
  Entry of a DXE driver image, and what every DXE image (driver or
  application) describes of itself for its entry library.

  The entry library calls, in order: the revision check, the image's library
  constructors, for drivers the unload registration, the module's entry
  function, and the library destructors (applications always, drivers only
  when the entry function fails or the driver is unloaded). Each image
  provides the description below in one source file of its own: its file
  GUID, the revision it requires, its unload-image count, and the lists,
  which call its libraries' constructors in the fixed order (through
  RunLibraryConstructors, Library/LibraryConstructorList.h) and its
  destructors in the reverse order. A driver whose lists only pass on
  writes them with DXE_DRIVER_IMAGE_LISTS (Library/ImageDescription.h).
**/
#ifndef QUIL_UEFI_DRIVER_ENTRY_POINT_H_
#define QUIL_UEFI_DRIVER_ENTRY_POINT_H_

#include <Uefi.h>

extern "C" {
//
// Provided by the image.
//
extern EFI_GUID      gEfiCallerIdGuid;              ///< the image's file GUID
extern CONST UINT32  _gUefiDriverRevision;          ///< 0: no revision check
extern CONST UINT8   _gDriverUnloadImageCount;      ///< drivers only; 0: not unloadable

VOID       EFIAPI ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID       EFIAPI ProcessLibraryDestructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleUnloadList (EFI_HANDLE ImageHandle);   ///< drivers only

//
// Constructor of the DXE HOB library, whose interface header the PEI phase
// shares (the other libraries declare theirs in their own headers).
//
EFI_STATUS EFIAPI HobLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Provided by the entry library.
//
EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI _DriverUnloadHandler (EFI_HANDLE ImageHandle);
}

#endif // QUIL_UEFI_DRIVER_ENTRY_POINT_H_
