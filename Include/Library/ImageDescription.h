/** @file
  The lists of an image description whose lists only pass on, written once:
  the library constructors run in the order given (RunLibraryConstructors),
  no library destructor, the module's entry function and, for a driver, its
  unload function. The image keeps its file GUID, revision and unload count
  beside the lists, so that what it is and what it links read in one place:

    extern "C" {
    EFI_GUID      gEfiCallerIdGuid         = BLOCKWIRE_FILE_GUID;
    CONST UINT32  _gUefiDriverRevision     = 0;
    CONST UINT8   _gDriverUnloadImageCount = 1;
    }

    DXE_DRIVER_IMAGE_LISTS (BlockwireEntryPoint, BlockwireUnload,
                            DebugPortLibConstructor, UefiBootServicesTableLibConstructor, ...);

    PEIM_IMAGE_LISTS (EventhubEntry, DebugPortLibConstructor);

  A driver that cannot be unloaded (unload count 0) takes
  DXE_DRIVER_NO_UNLOAD_IMAGE_LISTS, whose unload list answers
  EFI_UNSUPPORTED; an application (no unload count, no unload list) takes
  UEFI_APPLICATION_IMAGE_LISTS:

    UEFI_APPLICATION_IMAGE_LISTS (BootTargetMain, DebugPortLibConstructor, ...);

  The image includes the headers that declare its entry, unload function
  and constructors, and its entry library's header (UefiDriverEntryPoint.h,
  UefiApplicationEntryPoint.h or PeimEntryPoint.h). An image with a library
  destructor, or a library whose failure its entry returns instead of an
  assertion, writes its lists itself.
**/
#ifndef QUIL_IMAGE_DESCRIPTION_H_
#define QUIL_IMAGE_DESCRIPTION_H_

#include <Library/LibraryConstructorList.h>

///
/// ProcessLibraryConstructorList, ProcessLibraryDestructorList (empty) and
/// ProcessModuleEntryPointList of a DXE image, driver or application.
///
#define UEFI_APPLICATION_IMAGE_LISTS(EntryPoint, ...)                                                  \
  extern "C" VOID EFIAPI ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) \
  {                                                                                                    \
    RunLibraryConstructors (ImageHandle, SystemTable, __VA_ARGS__);                                    \
  }                                                                                                    \
  extern "C" VOID EFIAPI ProcessLibraryDestructorList (EFI_HANDLE, EFI_SYSTEM_TABLE *)                \
  {                                                                                                    \
  }                                                                                                    \
  extern "C" EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) \
  {                                                                                                    \
    return EntryPoint (ImageHandle, SystemTable);                                                      \
  }                                                                                                    \
  static_assert (true, "a semicolon after the lists")

///
/// The lists of an application and the ProcessModuleUnloadList of a DXE
/// driver.
///
#define DXE_DRIVER_IMAGE_LISTS(EntryPoint, UnloadFunction, ...)                                        \
  UEFI_APPLICATION_IMAGE_LISTS (EntryPoint, __VA_ARGS__);                                              \
  extern "C" EFI_STATUS EFIAPI ProcessModuleUnloadList (EFI_HANDLE ImageHandle)                       \
  {                                                                                                    \
    return UnloadFunction (ImageHandle);                                                               \
  }                                                                                                    \
  static_assert (true, "a semicolon after the lists")

///
/// The lists of a DXE driver that cannot be unloaded: its unload list
/// refuses.
///
#define DXE_DRIVER_NO_UNLOAD_IMAGE_LISTS(EntryPoint, ...)                                              \
  UEFI_APPLICATION_IMAGE_LISTS (EntryPoint, __VA_ARGS__);                                              \
  extern "C" EFI_STATUS EFIAPI ProcessModuleUnloadList (EFI_HANDLE)                                   \
  {                                                                                                    \
    return EFI_UNSUPPORTED;                                                                            \
  }                                                                                                    \
  static_assert (true, "a semicolon after the lists")

///
/// ProcessLibraryConstructorList and ProcessModuleEntryPointList of a PEIM.
///
#define PEIM_IMAGE_LISTS(EntryPoint, ...)                                                              \
  extern "C" VOID EFIAPI ProcessLibraryConstructorList (EFI_PEI_FILE_HANDLE FileHandle,                \
                                                        CONST EFI_PEI_SERVICES **PeiServices)          \
  {                                                                                                    \
    RunLibraryConstructors (FileHandle, PeiServices, __VA_ARGS__);                                     \
  }                                                                                                    \
  extern "C" EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_PEI_FILE_HANDLE FileHandle,            \
                                                            CONST EFI_PEI_SERVICES **PeiServices)      \
  {                                                                                                    \
    return EntryPoint (FileHandle, PeiServices);                                                       \
  }                                                                                                    \
  static_assert (true, "a semicolon after the lists")

#endif // QUIL_IMAGE_DESCRIPTION_H_
