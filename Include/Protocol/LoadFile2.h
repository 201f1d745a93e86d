/** @file
  Load file 2: the load-file interface for files that are not boot images
  (BootPolicy is always FALSE).
**/
#ifndef QUIL_PROTOCOL_LOAD_FILE2_H_
#define QUIL_PROTOCOL_LOAD_FILE2_H_

#include <Protocol/LoadFile.h>

#define EFI_LOAD_FILE2_PROTOCOL_GUID \
  { 0x4006C0C1, 0xFCB3, 0x403E, { 0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D } }

typedef EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE2_PROTOCOL;
typedef EFI_LOAD_FILE EFI_LOAD_FILE2;

inline EFI_GUID gEfiLoadFile2ProtocolGuid = EFI_LOAD_FILE2_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_LOAD_FILE2_H_
