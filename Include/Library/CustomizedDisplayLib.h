/** @file
  Customized display library: how a form page of the display engine looks.
  Colours, the screen area, the title box, the front-page banner, the footer
  with the key help and the hot keys, the status bar, the centred dialog
  box, the exit policy, and the printing routines that handle wide glyphs.
  A platform changes the look of its forms by replacing this library.

  Every routine runs at TPL_APPLICATION (the display engine's level), except
  the printing routines and CreateDialog without a key, which a count-down
  timer of the engine also calls at TPL_CALLBACK.
**/
#ifndef QUIL_CUSTOMIZED_DISPLAY_LIB_H_
#define QUIL_CUSTOMIZED_DISPLAY_LIB_H_

#include <Uefi.h>
#include <Protocol/FormDisplay.h>

#define DISPLAY_LIB_STRING_PACKAGE_GUID \
  { 0x99FDC8FD, 0x849B, 0x4EBA, { 0xAD, 0x13, 0xFB, 0x96, 0x99, 0xC9, 0x0A, 0x4D } }

#define FRONT_PAGE_FORM_SET_GUID \
  { 0x9E0C30BC, 0x3F06, 0x4BA6, { 0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE } }

inline EFI_GUID  DisplayLibStringPackageGuid = DISPLAY_LIB_STRING_PACKAGE_GUID;
inline EFI_GUID  FrontPageFormSetGuid        = FRONT_PAGE_FORM_SET_GUID;

//
// Form classes.
//
#define FORM_CLASS_NORMAL      1
#define FORM_CLASS_FRONT_PAGE  2

//
// UpdateStatusBar message types.
//
#define INPUT_ERROR         1
#define NV_UPDATE_REQUIRED  2

/// Rows and columns of the front-page banner.
#define BANNER_ROWS     6
#define BANNER_COLUMNS  3

/// A column that means "at the cursor" for the printing routines.
#define PRINT_AT_CURSOR  ((UINTN)-1)

extern "C" {

/// The screen area of the page: the console, or the form's ScreenArea.
extern EFI_SCREEN_DESCRIPTOR  gScreenDimensions;
/// Rows of the footer: (hot keys of the form) / 3 + 4.
extern UINTN                  gFooterHeight;
/// FORM_CLASS_NORMAL or FORM_CLASS_FRONT_PAGE, set by DisplayPageFrame.
extern UINT8                  gFormClass;
/// Banner string ids by [row][column], recorded for the front page.
extern UINT16                 (*gBannerData)[BANNER_COLUMNS];

///
/// Draws the page around the statements: clears the screen when needed,
/// then the banner (front page), the title and footer boxes and the status
/// bar. Returns the area left for the statements.
///
EFI_STATUS
EFIAPI
DisplayPageFrame (
  IN  FormDisplayForm        *FormData,
  OUT EFI_SCREEN_DESCRIPTOR  *ScreenForStatement
  );

///
/// Shows the key help for a statement (NULL: none), as being edited when
/// Selected, together with the form's hot keys.
///
VOID
EFIAPI
RefreshKeyHelp (
  IN FormDisplayForm       *FormData,
  IN FormDisplayStatement  *Statement OPTIONAL,
  IN BOOLEAN               Selected
  );

///
/// Shows (State TRUE) or clears the input-error mark (INPUT_ERROR) or the
/// "Configuration changed" note (NV_UPDATE_REQUIRED) on the status row.
///
VOID
EFIAPI
UpdateStatusBar (
  IN UINTN    MessageType,
  IN BOOLEAN  State
  );

///
/// A framed box of text lines centred on the screen; the variable
/// arguments are CHAR16 lines ending with NULL. With Key, waits for a key
/// and returns it.
///
VOID
EFIAPI
CreateDialog (
  OUT EFI_INPUT_KEY  *Key OPTIONAL,
  ...
  );

///
/// Waits for a key stroke and returns it (Esc when nothing can deliver one).
///
VOID
EFIAPI
WaitForKeyStroke (
  OUT EFI_INPUT_KEY  *Key
  );

///
/// Asks whether unsaved changes are saved: BrowserActionSubmit,
/// BrowserActionDiscard or BrowserActionNone (Esc).
///
UINTN
EFIAPI
ConfirmDataChange (
  VOID
  );

/// TRUE when Esc may leave the form (every form but the front page).
BOOLEAN
EFIAPI
FormExitPolicy (
  VOID
  );

/// Seconds after which the form leaves by itself; 0 for never.
UINT64
EFIAPI
FormExitTimeout (
  IN FormDisplayForm  *FormData
  );

///
/// Blanks columns LeftColumn to RightColumn - 1 of rows TopRow to BottomRow
/// in Attribute, then puts the cursor at (LeftColumn, TopRow).
///
VOID
EFIAPI
ClearLines (
  IN UINTN  LeftColumn,
  IN UINTN  RightColumn,
  IN UINTN  TopRow,
  IN UINTN  BottomRow,
  IN UINTN  Attribute
  );

///
/// Prints a string with width marks at a position (PRINT_AT_CURSOR: where
/// the cursor is). Returns the columns printed.
///
UINTN
EFIAPI
PrintStringAt (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String
  );

///
/// As PrintStringAt within Width columns: a longer text is cut, a shorter
/// one is followed by blanks up to Width.
///
UINTN
EFIAPI
PrintStringAtWithWidth (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String,
  IN UINTN         Width
  );

UINTN
EFIAPI
PrintCharAt (
  IN UINTN   Column,
  IN UINTN   Row,
  IN CHAR16  Character
  );

///
/// A pool copy of a string of an image's own package in the current
/// language; a string the package does not hold becomes a copy of
/// Fallback. NULL only when memory runs out (the string is there).
///
CHAR16 *
EFIAPI
LoadOwnString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   Id,
  IN CONST CHAR16    *Fallback
  );

/// Clears the whole screen in the default attribute; the next page is drawn
/// in full.
VOID
EFIAPI
ClearDisplayPage (
  VOID
  );

//
// Colours.
//
UINT8 EFIAPI GetPopupColor (VOID);             ///< pop-up and dialog text
UINT8 EFIAPI GetPopupInverseColor (VOID);      ///< pop-up input line, cleared screen
UINT8 EFIAPI GetPickListColor (VOID);          ///< highlighted pop-up entry
UINT8 EFIAPI GetArrowColor (VOID);             ///< scroll arrows of the menu
UINT8 EFIAPI GetInfoTextColor (VOID);          ///< help "More" lines
UINT8 EFIAPI GetHelpTextColor (VOID);          ///< help text
UINT8 EFIAPI GetGrayedTextColor (VOID);        ///< grayed option
UINT8 EFIAPI GetHighlightTextColor (VOID);     ///< highlighted option
UINT8 EFIAPI GetFieldTextColor (VOID);         ///< normal prompt and option
UINT8 EFIAPI GetSubTitleTextColor (VOID);      ///< subtitle

//
// Library constructor and destructor (run by the image's lists).
//
EFI_STATUS
EFIAPI
CustomizedDisplayLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

EFI_STATUS
EFIAPI
CustomizedDisplayLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

}  // extern "C"

#endif // QUIL_CUSTOMIZED_DISPLAY_LIB_H_
