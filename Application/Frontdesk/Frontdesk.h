/** @file
  Frontdesk, the setup application: its entry, the front page (language,
  links to the form sets of the front-page class, Continue and Reset), the
  banner from SMBIOS and the application's own string and font packages.
  The device manager, boot manager and boot maintenance pages are libraries
  of the image whose constructors register their own form sets.
**/
#ifndef QUIL_FRONTDESK_H_
#define QUIL_FRONTDESK_H_

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>

#include "FrontPageHii.h"

#define FRONT_PAGE_CALLBACK_DATA_SIGNATURE  SIGNATURE_32 ('F', 'P', 'C', 'B')

struct FrontPageCallbackData {
  UINTN                             Signature;
  EFI_HII_HANDLE                    HiiHandle;     ///< the front page's package list while it is published
  EFI_HANDLE                        DriverHandle;  ///< its device path and configuration access; NULL until published
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
};

extern FrontPageCallbackData  gFrontPagePrivate;

/// The application's own string package list, registered for the image handle.
extern EFI_HII_HANDLE  gStringPackHandle;

extern "C" EFI_STATUS EFIAPI
FrontdeskEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

//
// The visit of the front page (FrontPage.cpp).
//
EFI_STATUS
RunFrontPageSession (
  IN BOOLEAN  ConnectAllHappened
  );

EFI_STATUS
PublishFrontPage (
  VOID
  );

VOID
RunFrontPage (
  VOID
  );

VOID
WithdrawFrontPage (
  VOID
  );

VOID
ShowResetReminder (
  VOID
  );

EFI_STATUS
AddFrontPageMenu (
  IN EFI_HII_HANDLE  HiiHandle,
  IN VOID            *StartOpCodeHandle
  );

BOOLEAN
HandleFrontPageQuestion (
  IN  EFI_HII_HANDLE              HiiHandle,
  IN  EFI_BROWSER_ACTION          Action,
  IN  EFI_QUESTION_ID             QuestionId,
  IN  EFI_IFR_TYPE_VALUE          *Value,
  OUT EFI_BROWSER_ACTION_REQUEST  *ActionRequest,
  OUT EFI_STATUS                  *Status
  );

//
// The language question (FrontPageLanguage.cpp).
//
extern UINT8  CurrentLanguageIndex;

EFI_STATUS
AddLanguageQuestion (
  IN EFI_HII_HANDLE  HiiHandle,
  IN VOID            *StartOpCodeHandle
  );

EFI_STATUS
ApplyLanguageChoice (
  IN CONST EFI_IFR_TYPE_VALUE  *Value
  );

/// Frees the language list and the names of its options (at the end of the visit).
VOID
FreeLanguageOptions (
  VOID
  );

//
// The application's strings and font (FrontdeskStrings.cpp).
//
EFI_STATUS
RegisterAppStrings (
  IN EFI_HANDLE  ImageHandle
  );

VOID
UnregisterAppStrings (
  VOID
  );

CHAR16 *
AppString (
  IN EFI_STRING_ID  Id
  );

EFI_HII_HANDLE
RegisterAppFont (
  IN EFI_HANDLE  ImageHandle
  );

//
// The banner (FrontPageBanner.cpp).
//
EFI_STATUS
UpdateFrontPageBanner (
  VOID
  );

VOID
BannerLineHook (
  IN     UINT16   LineNumber,
  IN     BOOLEAN  IsLeft,
  IN OUT CHAR16   **String
  );

CHAR16 *
SmbiosStringToText (
  IN CONST CHAR8  *StringSet,
  IN UINT8        Index
  );

CHAR16 *
FormatProcessorSpeed (
  IN UINT16  SpeedMhz
  );

CHAR16 *
FormatMemorySize (
  IN UINT32  Megabytes
  );

#endif // QUIL_FRONTDESK_H_
