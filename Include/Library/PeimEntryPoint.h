/** @file
  Entry of every PEIM: the image entry runs the image's library constructors
  and then the module's entry function, both with the file handle and the
  services pointer the foundation passed.

  Each PEIM defines ProcessLibraryConstructorList (its libraries'
  constructors in their fixed order, through RunLibraryConstructors of
  Library/LibraryConstructorList.h) and ProcessModuleEntryPointList (its
  entry function), both written by PEIM_IMAGE_LISTS (Library/ImageDescription.h)
  where they only pass on; the image entry symbol is _ModuleEntryPoint.
**/
#ifndef QUIL_PEIM_ENTRY_POINT_H_
#define QUIL_PEIM_ENTRY_POINT_H_

#include <Pi/PiPeiCis.h>

/// Services-table revision a PEIM requires (0: no check).
static constexpr UINT32 _gPeimRevision = 0;

extern "C" {

///
/// The image entry.
///
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

///
/// Runs the constructors of the image's libraries (defined by each PEIM).
///
VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

///
/// Calls the module's entry function and returns its status (defined by
/// each PEIM).
///
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

}

#endif // QUIL_PEIM_ENTRY_POINT_H_
