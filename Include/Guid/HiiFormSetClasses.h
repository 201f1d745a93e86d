/** @file
  Form-set class GUIDs: a form set lists these after its title and help, and
  the pages that gather form sets choose by them where each one appears.
**/
#ifndef QUIL_GUID_HII_FORM_SET_CLASSES_H_
#define QUIL_GUID_HII_FORM_SET_CLASSES_H_

#include <Uefi/UefiBaseType.h>

/// Form sets for platform configuration, gathered by the device manager.
#define EFI_HII_PLATFORM_SETUP_FORMSET_GUID \
  { 0x93039971, 0x8545, 0x4B04, { 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E } }

/// Form sets that repair a driver reporting a configuration-required health state.
#define EFI_HII_DRIVER_HEALTH_FORMSET_GUID \
  { 0xF22FC20C, 0x8CF4, 0x45EB, { 0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3 } }

/// Form sets that gather user credentials.
#define EFI_HII_USER_CREDENTIAL_FORMSET_GUID \
  { 0x337F4407, 0x5AEE, 0x4B83, { 0xB2, 0xA7, 0x4E, 0xAD, 0xCA, 0x30, 0x88, 0xCD } }

/// Form sets that follow the REST style of configuration.
#define EFI_HII_REST_STYLE_FORMSET_GUID \
  { 0x790217BD, 0xBECF, 0x485B, { 0x91, 0x70, 0x5F, 0xF7, 0x11, 0x31, 0x3C, 0x90 } }

inline EFI_GUID  gEfiHiiPlatformSetupFormsetGuid    = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
inline EFI_GUID  gEfiHiiDriverHealthFormsetGuid     = EFI_HII_DRIVER_HEALTH_FORMSET_GUID;
inline EFI_GUID  gEfiHiiUserCredentialFormsetGuid   = EFI_HII_USER_CREDENTIAL_FORMSET_GUID;
inline EFI_GUID  gEfiHiiRestStyleFormsetGuid        = EFI_HII_REST_STYLE_FORMSET_GUID;

#endif // QUIL_GUID_HII_FORM_SET_CLASSES_H_
