/** @file
  Boot logo: tells the platform where the logo is on the screen, or (all
  arguments zero) that it is gone.
**/
#ifndef QUIL_PROTOCOL_BOOT_LOGO_H_
#define QUIL_PROTOCOL_BOOT_LOGO_H_

#include <Protocol/GraphicsOutput.h>

#define EFI_BOOT_LOGO_PROTOCOL_GUID \
  { 0xCDEA2BD3, 0xFC25, 0x4C1C, { 0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90 } }

typedef struct _EFI_BOOT_LOGO_PROTOCOL EFI_BOOT_LOGO_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SET_BOOT_LOGO)(
  EFI_BOOT_LOGO_PROTOCOL         *This,
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *BltBuffer,
  UINTN                          DestinationX,
  UINTN                          DestinationY,
  UINTN                          Width,
  UINTN                          Height
  );

struct _EFI_BOOT_LOGO_PROTOCOL {
  EFI_SET_BOOT_LOGO    SetBootLogo;
};

inline EFI_GUID gEfiBootLogoProtocolGuid = EFI_BOOT_LOGO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_BOOT_LOGO_H_
