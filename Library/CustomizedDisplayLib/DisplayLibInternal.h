/** @file
  Shared inside the customized display library: its strings, the console
  it draws on and the small layout helpers of the page, the key help and
  the dialog.
**/
#ifndef QUIL_CUSTOMIZED_DISPLAY_LIB_INTERNAL_H_
#define QUIL_CUSTOMIZED_DISPLAY_LIB_INTERNAL_H_

#include <Library/CustomizedDisplayLib.h>

#include "CustomizedDisplayLibHii.h"

/// Ids of the library's strings run from 1 to this one.
#define DISPLAY_LIB_LAST_STRING  STR_SAVE_KEYS

/// Blanks of the space buffer (a padding of any width is printed in pieces).
#define SPACE_BUFFER_LENGTH  1000

//
// Attributes of the page that have no getter of their own.
//
#define FRAME_COLOR                (EFI_WHITE | EFI_BACKGROUND_BLUE)
#define BANNER_COLOR               (EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY)
#define KEY_HELP_COLOR             (EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK)
#define STATUS_INPUT_ERROR_COLOR   (EFI_LIGHTRED | EFI_BACKGROUND_BLACK)
#define STATUS_CHANGED_COLOR       (EFI_YELLOW | EFI_BACKGROUND_BLACK)

extern "C" {

/// The library's strings by id (index 0 unused); never NULL once constructed.
extern CHAR16          *mDisplayLibStrings[DISPLAY_LIB_LAST_STRING + 1];
extern EFI_HII_HANDLE  mDisplayLibHiiHandle;
/// SPACE_BUFFER_LENGTH blanks and a terminator.
extern CHAR16          *mSpaceBuffer;
/// Set by ClearDisplayPage: the next page frame clears the whole screen.
extern BOOLEAN         mRedrawAll;

}

inline CONST CHAR16 *
LibString (
  UINTN  Id
  )
{
  return mDisplayLibStrings[Id];
}

/// Columns a string takes on the screen (wide glyphs count 2).
UINTN
DisplayWidth (
  CONST CHAR16  *String
  );

/// The console's columns and rows in its current mode.
VOID
ConsoleSize (
  UINTN  *Columns,
  UINTN  *Rows
  );

/// Prints Count copies of Character at a position.
VOID
PrintRepeated (
  UINTN   Column,
  UINTN   Row,
  CHAR16  Character,
  UINTN   Count
  );

/// A box border row: Left, Count times Fill, Right.
VOID
PrintBorderRow (
  UINTN   Column,
  UINTN   Row,
  CHAR16  Left,
  CHAR16  Fill,
  CHAR16  Right,
  UINTN   Count
  );

#endif // QUIL_CUSTOMIZED_DISPLAY_LIB_INTERNAL_H_
