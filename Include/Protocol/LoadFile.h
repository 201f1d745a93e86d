/** @file
  Load file: a device that hands over a whole file (a boot image) on request.
**/
#ifndef QUIL_PROTOCOL_LOAD_FILE_H_
#define QUIL_PROTOCOL_LOAD_FILE_H_

#include <Protocol/DevicePath.h>

#define EFI_LOAD_FILE_PROTOCOL_GUID \
  { 0x56EC3091, 0x954C, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

typedef struct _EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE_PROTOCOL;
typedef EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE_INTERFACE;

/// With Buffer NULL (or *BufferSize too small) answers EFI_BUFFER_TOO_SMALL
/// and the size needed.
typedef EFI_STATUS (EFIAPI *EFI_LOAD_FILE)(
  EFI_LOAD_FILE_PROTOCOL    *This,
  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  BOOLEAN                   BootPolicy,
  UINTN                     *BufferSize,
  VOID                      *Buffer
  );

struct _EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE    LoadFile;
};

inline EFI_GUID gEfiLoadFileProtocolGuid = EFI_LOAD_FILE_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_LOAD_FILE_H_
