/** @file
  Whole files and sections for DXE images: from a device path (firmware
  volume, simple file system or load file), and from firmware volumes by
  file GUID, including the running image's own volume and file.
**/
#ifndef QUIL_DXE_SERVICES_LIB_H_
#define QUIL_DXE_SERVICES_LIB_H_

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>

extern "C" {
///
/// The whole file in a new pool buffer, or NULL; a path that ends in a
/// directory gives NULL.
///
VOID *     EFIAPI ReadFileByDevicePath (BOOLEAN BootPolicy, CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize,
                                        UINT32 *AuthenticationStatus);
EFI_HANDLE EFIAPI GetImageFvHandle (EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI GetSectionFromFvFile (EFI_HANDLE FvHandle, CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                        UINTN SectionInstance, VOID **Buffer, UINTN *Size);
EFI_STATUS EFIAPI GetSectionFromOwnFv (CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       VOID **Buffer, UINTN *Size);
EFI_STATUS EFIAPI GetSectionFromOwnFile (EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                         UINTN *Size);
}

#endif // QUIL_DXE_SERVICES_LIB_H_
