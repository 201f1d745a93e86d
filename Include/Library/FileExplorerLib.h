/** @file
  The file chooser of the setup pages and the RAM disk form: lists the
  volumes and load-file devices (or one directory), lets the user descend
  into directories through the form browser, and returns the device path of
  the chosen entry.

  An image that links the library runs its constructor and destructor from
  its entry; each image has its own form set instance and state.
**/
#ifndef QUIL_FILE_EXPLORER_LIB_H_
#define QUIL_FILE_EXPLORER_LIB_H_

#include <Uefi.h>

extern "C" {
///
/// Decides whether a chosen file ends the chooser: TRUE ends it.
///
typedef BOOLEAN (EFIAPI *CHOOSE_HANDLER)(
  EFI_DEVICE_PATH_PROTOCOL  *FilePath
  );

///
/// Shows the chooser: every volume and load-file device when RootDirectory
/// is NULL, else that directory. FileType (e.g. L".efi", any case) admits
/// only files whose extension occurs in it; files without an extension and
/// directories always show. On success *File (when File is given) is the
/// chosen entry's device path, or NULL when the user left without choosing;
/// the caller frees it. ChooseHandler and File must not both be NULL.
///
EFI_STATUS EFIAPI FileExplorerChooseFile (EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType,
                                          CHOOSE_HANDLER ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File);

EFI_STATUS EFIAPI FileExplorerLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FileExplorerLibDestructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_FILE_EXPLORER_LIB_H_
