/** @file
  The form browser's extension protocol: hot keys that the browser offers on
  every form (the display engine registers its own at start-up), and the
  scope in which the browser's defaults and saves act.
**/
#ifndef QUIL_PROTOCOL_FORM_BROWSER_EXTENSION_H_
#define QUIL_PROTOCOL_FORM_BROWSER_EXTENSION_H_

#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextIn.h>

#define FORM_BROWSER_EXTENSION_PROTOCOL_GUID \
  { 0xA770C357, 0xB693, 0x4E6D, { 0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B } }

inline EFI_GUID  FormBrowserExtensionProtocolGuid = FORM_BROWSER_EXTENSION_PROTOCOL_GUID;

typedef struct _FormBrowserExtensionProtocol FormBrowserExtensionProtocol;

///
/// Where defaults and saves of the browser act.
///
typedef enum {
  FormLevel,
  FormSetLevel,
  SystemLevel
} BrowserSettingScope;

typedef
EFI_STATUS
(EFIAPI *BrowserSetScope)(
  IN BrowserSettingScope  Scope
  );

///
/// TRUE when the browser holds changes that are not saved yet.
///
typedef
BOOLEAN
(EFIAPI *BrowserIsDataModified)(
  VOID
  );

///
/// Registers a hot key: KeyData's scan code, the BrowserAction... bits it
/// requests, the default store it loads (with BrowserActionDefault) and its
/// help text. A key registered again replaces the earlier entry; an action
/// of 0 removes it.
///
typedef
EFI_STATUS
(EFIAPI *BrowserRegisterHotKey)(
  IN EFI_INPUT_KEY  *KeyData,
  IN UINT32         Action,
  IN UINT16         DefaultId,
  IN EFI_STRING     HelpString OPTIONAL
  );

struct _FormBrowserExtensionProtocol {
  BrowserSetScope          SetScope;
  BrowserIsDataModified    IsBrowserDataModified;
  BrowserRegisterHotKey    RegisterHotKey;
};

#endif // QUIL_PROTOCOL_FORM_BROWSER_EXTENSION_H_
