/** @file
  Terminal types: the GUIDs of the messaging vendor node that ends a
  console device path over a serial port and names the terminal's
  emulation.
**/
#ifndef QUIL_GUID_TERMINAL_TYPES_H_
#define QUIL_GUID_TERMINAL_TYPES_H_

#include <Uefi/UefiBaseType.h>

#define EFI_PC_ANSI_GUID \
  { 0xE0C14753, 0xF9BE, 0x11D2, { 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
#define EFI_VT_100_GUID \
  { 0xDFA66065, 0xB419, 0x11D3, { 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
#define EFI_VT_100_PLUS_GUID \
  { 0x7BAEC70B, 0x57E0, 0x4C76, { 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43 } }
#define EFI_VT_UTF8_GUID \
  { 0xAD15A0D6, 0x8BEC, 0x4ACF, { 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88 } }
/// A plain teletype, without cursor addressing.
#define TTY_TERMINAL_GUID \
  { 0x7D916D80, 0x5BB1, 0x458C, { 0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94 } }

inline EFI_GUID  gEfiPcAnsiGuid     = EFI_PC_ANSI_GUID;
inline EFI_GUID  gEfiVT100Guid      = EFI_VT_100_GUID;
inline EFI_GUID  gEfiVT100PlusGuid  = EFI_VT_100_PLUS_GUID;
inline EFI_GUID  gEfiVTUTF8Guid     = EFI_VT_UTF8_GUID;
inline EFI_GUID  TtyTerminalGuid    = TTY_TERMINAL_GUID;

#endif // QUIL_GUID_TERMINAL_TYPES_H_
