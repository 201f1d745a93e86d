/** @file
  Formview, the form display engine: records, globals and routines shared
  by its parts (protocol and layout, key loop, statement rendering, value
  routines, editors, pop-ups).

  Everything here runs at TPL_APPLICATION, called by the form browser
  through the form display protocol, except the count-down notify of the
  warning pop-up (TPL_CALLBACK), which only draws.
**/
#ifndef QUIL_FORMVIEW_H_
#define QUIL_FORMVIEW_H_

#include <Uefi.h>
#include <Library/CustomizedDisplayLib.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/FormDisplay.h>

#include "FormviewHii.h"

#define FORM_DISPLAY_PRIVATE_SIGNATURE  SIGNATURE_32 ('F', 'D', 'D', 'V')
#define MENU_OPTION_SIGNATURE           SIGNATURE_32 ('u', 'i', 'm', 'm')

/// Engine strings by id run from 1 to this one.
#define FORMVIEW_LAST_STRING  STR_PASSWORD_UNSUPPORTED

//
// gAdjustDirection: how the numeric editor is entered.
//
#define ADJUST_MANUAL  0
#define ADJUST_UP      3
#define ADJUST_DOWN    4

/// The input field of the numeric editor holds at most this many characters.
#define NUMERIC_INPUT_MAXIMUM  21

typedef struct {
  UINTN                  Signature;  ///< FORM_DISPLAY_PRIVATE_SIGNATURE
  EFI_HANDLE             Handle;
  FormDisplayProtocol    FormDisplay;
} FormDisplayPrivate;

///
/// One displayed statement (three for a date or time, one per part).
///
typedef struct {
  UINTN                   Signature;  ///< MENU_OPTION_SIGNATURE
  LIST_ENTRY              Link;       ///< in gMenuOption
  EFI_HII_HANDLE          HiiHandle;
  FormDisplayStatement    *Statement;
  UINT16                  EntryIndex;
  UINTN                   ScreenRow;
  UINTN                   PromptColumn;
  UINTN                   OptionColumn;
  CHAR16                  *PromptText;
  UINTN                   RowCount;
  UINT8                   PartIndex;
  BOOLEAN                 Disabled;
  BOOLEAN                 ValueLocked;
  BOOLEAN                 Editable;
  BOOLEAN                 Nested;
  BOOLEAN                 RowsKnown;  ///< RowCount includes the option's own lines
} MenuOptionRecord;

#define MENU_OPTION_FROM_LINK(Record)  BASE_CR (Record, MenuOptionRecord, Link)

///
/// Where the highlight and the top of the screen were, so that the next
/// display of the same form can put them back.
///
typedef struct {
  EFI_HII_HANDLE       HiiHandle;
  EFI_FORM_ID          FormId;
  EFI_QUESTION_ID      HLTQuestion;
  EFI_IFR_OP_HEADER    *HLTOpCode;
  UINTN                HLTOrdinal;
  UINT8                HLTPart;
  EFI_QUESTION_ID      TOSQuestion;
  EFI_IFR_OP_HEADER    *TOSOpCode;
  UINTN                TOSOrdinal;
  UINT16               HiddenRows;
} HighlightMenuInfo;

typedef struct {
  EFI_HII_HANDLE    HiiHandle;
  EFI_GUID          FormSetGuid;
} LastFormInfo;

extern "C" {

extern EFI_HII_HANDLE         gHiiHandle;
extern FormDisplayPrivate     mPrivateData;
extern UserInputRecord        *gUserInput;
extern FormDisplayForm        *gShownForm;
extern LIST_ENTRY             gMenuOption;
extern HighlightMenuInfo      gHighligthMenuInfo;
extern LastFormInfo           gLastForm;
extern EFI_SCREEN_DESCRIPTOR  gStatementArea;
extern UINTN                  gHelpBlockWidth;
extern UINTN                  gOptionColumnWidth;
extern UINTN                  gPromptColumnWidth;
extern UINT16                 gModalIndent;
extern UINT16                 gAdjustDirection;
/// Set when the next display of the same form keeps the highlight.
extern BOOLEAN                gKeepHighlight;
/// Engine strings loaded at start, by id; the others are NULL.
extern CHAR16                 *gEngineStrings[FORMVIEW_LAST_STRING + 1];

//
// Protocol members and image entry.
//
EFI_STATUS
EFIAPI
FormviewEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

EFI_STATUS
EFIAPI
FormviewUnload (
  IN EFI_HANDLE  ImageHandle
  );

EFI_STATUS
EFIAPI
ShowForm (
  IN  FormDisplayForm  *FormData,
  OUT UserInputRecord  *UserInputData
  );

VOID
EFIAPI
ExitDisplay (
  VOID
  );

}  // extern "C"

//
// Engine strings.
//

/// A loaded engine string (never NULL while the engine runs).
CONST CHAR16 *
EngineString (
  UINTN  Id
  );

/// A string of the form's package, or a pool copy of "!" when it has none
/// (NULL only when no pool is left).
CHAR16 *
FormString (
  EFI_HII_HANDLE  HiiHandle,
  EFI_STRING_ID   Id
  );

//
// Screen layout and the menu option list.
//

/// Display width of a string in bytes: 2 per narrow and 4 per wide cell,
/// plus 2 for the terminator.
UINTN
GetStringWidth (
  CONST CHAR16  *String
  );

///
/// Cuts the next display line of String at Width columns starting at
/// *Index: a pool string that starts with the glyph-width mark in force,
/// and *Index moved past the line and one separator. NULL when nothing is
/// left (or no pool). Every call that returns a line advances *Index.
///
CHAR16 *
TakeLineByWidth (
  CONST CHAR16  *String,
  UINTN         Width,
  UINT16        *GlyphWidth,
  UINTN         *Index
  );

/// Lines String takes when cut at Width columns (at least 1).
UINTN
CountLines (
  CONST CHAR16  *String,
  UINTN         Width
  );

UINTN
GetStatementPromptWidth (
  MenuOptionRecord  *MenuOption
  );

/// TRUE when the statement shows a value beside its prompt.
BOOLEAN
HasOptionColumn (
  FormDisplayStatement  *Statement
  );

BOOLEAN
IsModalForm (
  VOID
  );

/// One menu option per statement of the shown form (three per date or
/// time), nested statements after their parent; GUID opcodes get none.
EFI_STATUS
BuildMenuOptionList (
  VOID
  );

VOID
FreeMenuOptionList (
  VOID
  );

//
// Opcode access: every read is bounded by the opcode's length.
//

/// The opcode byte of a statement.
UINT8
OpCodeOf (
  CONST FormDisplayStatement  *Statement
  );

/// The byte at Offset, or 0 when the opcode is shorter.
UINT8
OpCodeByte (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    Offset
  );

/// The 16-bit field at Offset, or 0 when the opcode is shorter.
UINT16
OpCodeWord (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    Offset
  );

/// The question id of a question opcode (at least 13 bytes long), else 0.
EFI_QUESTION_ID
QuestionIdOf (
  CONST EFI_IFR_OP_HEADER  *OpCode
  );

//
// Key loop and navigation.
//
EFI_STATUS
RunFormKeyLoop (
  VOID
  );

BOOLEAN
IsSelectable (
  MenuOptionRecord  *MenuOption
  );

/// The first part of a date or time option; any other option itself.
MenuOptionRecord *
FirstPartOf (
  MenuOptionRecord  *MenuOption
  );

/// The last part of a date or time option; any other option itself.
MenuOptionRecord *
LastPartOf (
  MenuOptionRecord  *MenuOption
  );

/// The option's rows with its own option text counted (computed once).
UINTN
RowCountOf (
  MenuOptionRecord  *MenuOption
  );

VOID
SaveHighlightInfo (
  UINTN             HiddenRows,
  MenuOptionRecord  *Top,
  MenuOptionRecord  *Highlight
  );


//
// Statement rendering and value processing.
//
EFI_STATUS
ProcessQuestionOption (
  MenuOptionRecord  *MenuOption,
  BOOLEAN           Selected,
  CHAR16            **OptionString,
  BOOLEAN           KeepMismatch
  );

EFI_STATUS
DrawMenuOption (
  MenuOptionRecord  *MenuOption,
  UINTN             SkipRows,
  UINTN             LastOptionRow,
  BOOLEAN           Highlight,
  BOOLEAN           FullRepaint
  );

EFI_STATUS
CompareQuestionValues (
  CONST ValueRecord  *Value1,
  CONST ValueRecord  *Value2,
  INTN               *Result,
  EFI_HII_HANDLE     HiiHandle
  );

/// The option's value as a value record (type byte 5, value from byte 6).
VOID
OptionValueOf (
  CONST QuestionOptionEntry  *Option,
  ValueRecord                *Value
  );

QuestionOptionEntry *
FindOptionForValue (
  FormDisplayStatement  *Statement,
  CONST ValueRecord     *Value
  );

/// The first option of a statement, or NULL.
QuestionOptionEntry *
FirstOptionOf (
  FormDisplayStatement  *Statement
  );

/// Bytes of one element of an ordered-list array of this value type (0 for
/// types that are not numbers).
UINTN
ArrayElementWidth (
  UINT8  Type
  );

UINT64
ReadArrayElement (
  CONST VOID  *Array,
  UINT8       Type,
  UINTN       Index
  );

VOID
WriteArrayElement (
  VOID    *Array,
  UINT8   Type,
  UINTN   Index,
  UINT64  Value
  );

///
/// Looks for Value (truncated to the element width) among the first Count
/// elements of an array, stopping at the first 0 element.
///
BOOLEAN
FindArrayElement (
  CONST VOID  *Array,
  UINT8       Type,
  UINTN       Count,
  UINT64      Value,
  UINTN       *Index
  );

/// Elements an ordered list's array holds before its first 0, within the
/// question's MaxContainers and BufferLen.
UINTN
OrderedListCount (
  FormDisplayStatement  *Statement,
  UINT8                 ElementType
  );

/// The MaxContainers an ordered list's array can hold (bounded by its buffer).
UINTN
OrderedListCapacity (
  FormDisplayStatement  *Statement,
  UINT8                 ElementType
  );

EFI_STATUS
FormatNumericValue (
  FormDisplayStatement  *Statement,
  CHAR16                *Buffer,
  UINTN                 BufferSize
  );

UINTN
WrapHelpText (
  CONST CHAR16  *String,
  CHAR16        **FormattedString,
  UINTN         *LongestLineWidth,
  UINTN         Rows
  );

//
// Input editors.
//
EFI_STATUS
RunStringEditor (
  MenuOptionRecord  *MenuOption,
  CONST CHAR16      *Prompt,
  CHAR16            *Text
  );

EFI_STATUS
RunNumericEditor (
  MenuOptionRecord  *MenuOption
  );

EFI_STATUS
RunSelectionPopUp (
  MenuOptionRecord  *MenuOption
  );

VOID
FixDayOfMonth (
  UINTN         Mode,
  EFI_HII_DATE  *DateValue
  );

/// Days of a month (1-based) of a year.
UINT8
DaysOfMonth (
  UINT8   Month,
  UINT16  Year
  );

/// Editor limits of a string (1-byte) or password (2-byte) question.
VOID
StringSizeLimits (
  FormDisplayStatement  *Statement,
  UINTN                 *MinSize,
  UINTN                 *MaxSize
  );

//
// Pop-ups.
//
VOID
ShowBrowserStatus (
  VOID
  );

BOOLEAN
ConfirmHotKeyAction (
  UINT32  Action
  );

/// Where a pop-up box of the engine stands: its left border column, its
/// top border row and the columns inside the borders.
struct PopUpBox {
  UINTN    Left;
  UINTN    Top;
  UINTN    Inside;
};

/// The box of ShowMultiLinePopUp for this width and number of lines.
PopUpBox
MultiLinePopUpBox (
  UINTN  Width,
  UINTN  LineCount
  );

VOID
ShowMultiLinePopUp (
  UINTN               Width,
  UINTN               LineCount,
  CONST CHAR16 *CONST *Lines
  );

/// The four-line notice with "Press ENTER to continue", until Enter.
VOID
ShowNotice (
  CONST CHAR16  *Message
  );

#endif // QUIL_FORMVIEW_H_
