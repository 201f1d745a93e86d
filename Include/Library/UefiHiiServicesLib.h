/** @file
  The HII protocols of the platform, located once by the image's library
  constructor: string, database and configuration routing are required; font
  and image stay NULL when the platform has none.
**/
#ifndef QUIL_UEFI_HII_SERVICES_LIB_H_
#define QUIL_UEFI_HII_SERVICES_LIB_H_

#include <Uefi/UefiSpec.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

extern "C" {
extern EFI_HII_STRING_PROTOCOL          *gHiiString;
extern EFI_HII_DATABASE_PROTOCOL        *gHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL  *gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL            *gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL           *gHiiImage;

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

#endif // QUIL_UEFI_HII_SERVICES_LIB_H_
