/** @file
  The page around a form's statements: the screen area, the front-page
  detection and banner, the title and footer boxes, and the status bar.

  The statements, their opcodes and the form's screen area come from the
  form browser; every opcode field is read only within the opcode's length
  and banner positions only within the banner grid.
**/
#include "DisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

EFI_SCREEN_DESCRIPTOR  gScreenDimensions;
UINTN                  gFooterHeight;
UINT8                  gFormClass = FORM_CLASS_NORMAL;

}

namespace {

/// Byte of an extension opcode that names its kind, and the opcode's
/// shortest lengths for each kind that is read here.
constexpr UINTN  kExtendOpCodeOffset = 18;
constexpr UINTN  kSubClassLength     = 21;  // 16-bit class at byte 19
constexpr UINTN  kBannerLength       = 24;  // title 19, line 21, alignment 23

/// The GUID of the IFR extension opcodes (labels, banners, class, subclass).
CONST EFI_GUID  IfrExtensionGuid = IFR_EXTENSION_GUID;

UINTN
CountHotKeys (
  FormDisplayForm  *FormData
  )
{
  LIST_ENTRY  *Link;
  UINTN       Count;

  Count = 0;
  for (Link = ListFirstNode (&FormData->HotKeyList); !IsListEnd (&FormData->HotKeyList, Link);
       Link = ListNextNode (&FormData->HotKeyList, Link)) {
    if (BASE_CR (Link, BrowserHotKeyEntry, Link)->Signature == BROWSER_HOT_KEY_SIGNATURE) {
      Count++;
    }
  }

  return Count;
}

/// The extension opcode kind of an IFR extension GUID opcode of at least
/// MinimumLength bytes, or -1.
INTN
ExtensionKind (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    MinimumLength
  )
{
  CONST UINT8  *Bytes;

  if ((OpCode == nullptr) || (OpCode->OpCode != EFI_IFR_GUID_OP) || (OpCode->Length < MinimumLength) ||
      (OpCode->Length <= kExtendOpCodeOffset))
  {
    return -1;
  }

  Bytes = (CONST UINT8 *)OpCode;
  if (!CompareGuid ((CONST EFI_GUID *)(Bytes + sizeof (EFI_IFR_OP_HEADER)), &IfrExtensionGuid)) {
    return -1;
  }

  return Bytes[kExtendOpCodeOffset];
}

BOOLEAN
MarksFrontPage (
  CONST EFI_IFR_OP_HEADER  *OpCode
  )
{
  return ExtensionKind (OpCode, kSubClassLength) == EFI_IFR_EXTEND_OP_SUBCLASS &&
         ReadUnaligned16 ((CONST UINT16 *)((CONST UINT8 *)OpCode + 19)) == EFI_FRONT_PAGE_SUBCLASS;
}

VOID
RecordBanner (
  CONST EFI_IFR_OP_HEADER  *OpCode
  )
{
  CONST UINT8  *Bytes;
  UINT16       Title;
  UINT16       Line;
  UINT8        Alignment;

  if (ExtensionKind (OpCode, kBannerLength) != EFI_IFR_EXTEND_OP_BANNER) {
    return;
  }

  Bytes     = (CONST UINT8 *)OpCode;
  Title     = ReadUnaligned16 ((CONST UINT16 *)(Bytes + 19));
  Line      = ReadUnaligned16 ((CONST UINT16 *)(Bytes + 21));
  Alignment = Bytes[23];
  // A position outside the grid is the form's mistake; it is not shown.
  if ((Line < BANNER_ROWS) && (Alignment < BANNER_COLUMNS)) {
    gBannerData[Line][Alignment] = Title;
  }
}

/// Calls Visit for each statement of a list and, depth first, for the
/// statements nested in it. Records without the statement signature are
/// skipped with what they hold.
template <typename Visitor>
VOID
ForEachStatement (
  LIST_ENTRY  *List,
  Visitor     Visit
  )
{
  LIST_ENTRY  *Link;

  for (Link = ListFirstNode (List); !IsListEnd (List, Link); Link = ListNextNode (List, Link)) {
    FormDisplayStatement  *Statement = BASE_CR (Link, FormDisplayStatement, Link);
    if (Statement->Signature != FORM_DISPLAY_STATEMENT_SIGNATURE) {
      continue;
    }

    Visit (Statement);
    ForEachStatement (&Statement->NestedStatements, Visit);
  }
}

/// TRUE when a class GUID of the form set's own opcode is the front page's.
BOOLEAN
HasFrontPageClass (
  FormDisplayForm  *FormData
  )
{
  EFI_IFR_FORM_SET  *FormSets;
  UINTN             Size;
  UINTN             Offset;
  BOOLEAN           Found;

  FormSets = nullptr;
  Size     = 0;
  if (EFI_ERROR (HiiGetFormSets (FormData->HiiHandle, &FormSets, &Size)) || (FormSets == nullptr)) {
    return FALSE;
  }

  Found = FALSE;
  for (Offset = 0; !Found && (Size - Offset >= sizeof (EFI_IFR_FORM_SET)); ) {
    EFI_IFR_FORM_SET  *FormSet = (EFI_IFR_FORM_SET *)((UINT8 *)FormSets + Offset);
    UINTN             Length   = FormSet->Header.Length;
    if ((Length < sizeof (EFI_IFR_FORM_SET)) || (Length > Size - Offset)) {
      break;
    }

    if (CompareGuid (&FormSet->Guid, &FormData->FormSetGuid)) {
      UINTN  Count = FormSet->Flags & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
      for (UINTN Index = 0; Index < Count; Index++) {
        UINTN  At = sizeof (EFI_IFR_FORM_SET) + Index * sizeof (EFI_GUID);
        if ((At + sizeof (EFI_GUID) <= Length) &&
            CompareGuid ((EFI_GUID *)((UINT8 *)FormSet + At), &FrontPageFormSetGuid))
        {
          Found = TRUE;
        }
      }
    }

    Offset += Length;
  }

  FreePool (FormSets);
  return Found;
}

VOID
DetectFormClass (
  FormDisplayForm  *FormData
  )
{
  BOOLEAN  FrontPage;

  gFormClass = FORM_CLASS_NORMAL;
  FrontPage  = CompareGuid (&FormData->FormSetGuid, &FrontPageFormSetGuid) || HasFrontPageClass (FormData);
  auto  Check = [&FrontPage](FormDisplayStatement *Statement) {
                  FrontPage = FrontPage || MarksFrontPage (Statement->OpCode);
                };
  ForEachStatement (&FormData->OutsideStatementList, Check);
  ForEachStatement (&FormData->StatementList, Check);
  if (!FrontPage) {
    return;
  }

  gFormClass = FORM_CLASS_FRONT_PAGE;
  ZeroMem (gBannerData, BANNER_ROWS * BANNER_COLUMNS * sizeof (UINT16));
  auto  Record = [](FormDisplayStatement *Statement) {
                   RecordBanner (Statement->OpCode);
                 };
  ForEachStatement (&FormData->OutsideStatementList, Record);
  ForEachStatement (&FormData->StatementList, Record);
}

VOID
PrintBanner (
  FormDisplayForm  *FormData
  )
{
  UINTN  Row;
  UINTN  Column;
  UINTN  Left;
  UINTN  Width;

  Left  = gScreenDimensions.LeftColumn;
  Width = gScreenDimensions.RightColumn - Left;
  ClearLines (Left, gScreenDimensions.RightColumn, gScreenDimensions.TopRow, gScreenDimensions.TopRow + BANNER_ROWS - 1,
    BANNER_COLOR);
  for (Row = 0; Row < BANNER_ROWS; Row++) {
    for (Column = 0; Column < BANNER_COLUMNS; Column++) {
      if (gBannerData[Row][Column] == 0) {
        continue;
      }

      CHAR16  *Text = HiiGetString (FormData->HiiHandle, gBannerData[Row][Column], nullptr);
      if (Text == nullptr) {
        continue;
      }

      UINTN  At = Column == 0 ? Left + 1 : Left + Column * Width / 3;
      PrintStringAtWithWidth (At, gScreenDimensions.TopRow + Row, Text, gScreenDimensions.RightColumn - At);
      FreePool (Text);
    }
  }
}

VOID
PrintFrames (
  FormDisplayForm  *FormData
  )
{
  UINTN   Left;
  UINTN   Right;
  UINTN   Top;
  UINTN   Bottom;
  UINTN   Inside;
  UINTN   Row;
  CHAR16  *Title;

  Left   = gScreenDimensions.LeftColumn;
  Right  = gScreenDimensions.RightColumn;
  Top    = gScreenDimensions.TopRow;
  Bottom = gScreenDimensions.BottomRow;
  Inside = Right - Left - 2;

  if (gFormClass == FORM_CLASS_FRONT_PAGE) {
    ClearLines (Left, Right, Bottom - gFooterHeight - 1, Bottom - 2, KEY_HELP_COLOR);
    return;
  }

  gST->ConOut->SetAttribute (gST->ConOut, FRAME_COLOR);
  PrintBorderRow (Left, Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, Inside);
  PrintCharAt (Left, Top + 1, BOXDRAW_VERTICAL);
  PrintCharAt (Right - 1, Top + 1, BOXDRAW_VERTICAL);
  PrintBorderRow (Left, Top + 2, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT, Inside);

  // The title centred between the side bars; a title wider than the box is
  // cut at the right bar.
  Title = HiiGetString (FormData->HiiHandle, FormData->TitleId, nullptr);
  if (Title != nullptr) {
    UINTN  TitleWidth = DisplayWidth (Title) + 1;
    UINTN  At         = TitleWidth < Right - Left ? (Left + Right - TitleWidth) / 2 : Left + 1;
    if (At < Left + 1) {
      At = Left + 1;
    }

    PrintStringAtWithWidth (Left + 1, Top + 1, u"", At - (Left + 1));
    PrintStringAtWithWidth (At, Top + 1, Title, Right - 1 - At);
    FreePool (Title);
  } else {
    PrintStringAtWithWidth (Left + 1, Top + 1, u"", Inside);
  }

  PrintBorderRow (Left, Bottom - gFooterHeight - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, Inside);
  for (Row = Bottom - gFooterHeight; Row <= Bottom - 3; Row++) {
    PrintCharAt (Left, Row, BOXDRAW_VERTICAL);
    PrintCharAt (Right - 1, Row, BOXDRAW_VERTICAL);
  }

  PrintBorderRow (Left, Bottom - 2, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT, Inside);
}

}  // namespace

extern "C" {

EFI_STATUS
EFIAPI
DisplayPageFrame (
  IN  FormDisplayForm        *FormData,
  OUT EFI_SCREEN_DESCRIPTOR  *ScreenForStatement
  )
{
  UINTN  Columns;
  UINTN  Rows;

  if ((FormData == nullptr) || (ScreenForStatement == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  gFooterHeight = CountHotKeys (FormData) / 3 + 4;
  ConsoleSize (&Columns, &Rows);
  gScreenDimensions.LeftColumn  = 0;
  gScreenDimensions.RightColumn = Columns;
  gScreenDimensions.TopRow      = 0;
  gScreenDimensions.BottomRow   = Rows;
  if (FormData->ScreenArea != nullptr) {
    EFI_SCREEN_DESCRIPTOR  *Area = FormData->ScreenArea;
    if ((Area->RightColumn > Columns) || (Area->BottomRow > Rows) ||
        (Area->RightColumn <= Area->LeftColumn) || (Area->BottomRow <= Area->TopRow) ||
        (Area->RightColumn - Area->LeftColumn <= 2) || (Area->BottomRow - Area->TopRow <= gFooterHeight + 10))
    {
      return EFI_INVALID_PARAMETER;
    }

    gScreenDimensions = *Area;
  }

  // The console itself may be smaller than any page: the title, the
  // footer and one statement row need this much.
  if ((gScreenDimensions.RightColumn - gScreenDimensions.LeftColumn <= 2) ||
      (gScreenDimensions.BottomRow - gScreenDimensions.TopRow <= gFooterHeight + 10))
  {
    return EFI_UNSUPPORTED;
  }

  DetectFormClass (FormData);

  ScreenForStatement->LeftColumn  = gScreenDimensions.LeftColumn;
  ScreenForStatement->RightColumn = gScreenDimensions.RightColumn;
  ScreenForStatement->TopRow      = gScreenDimensions.TopRow + (gFormClass == FORM_CLASS_FRONT_PAGE ? BANNER_ROWS : 3);
  ScreenForStatement->BottomRow   = gScreenDimensions.BottomRow - 1 - gFooterHeight;

  if (mRedrawAll || ((FormData->FormAttributes & FORM_DISPLAY_FORM_MODAL) != 0)) {
    gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    ClearLines (0, gScreenDimensions.RightColumn, 0, gScreenDimensions.BottomRow - 1, 0);
    mRedrawAll = FALSE;
  }

  if ((FormData->FormAttributes & FORM_DISPLAY_FORM_MODAL) != 0) {
    return EFI_SUCCESS;
  }

  if (gFormClass == FORM_CLASS_FRONT_PAGE) {
    PrintBanner (FormData);
  }

  PrintFrames (FormData);
  UpdateStatusBar (NV_UPDATE_REQUIRED, FormData->SettingChanged);
  return EFI_SUCCESS;
}

BOOLEAN
EFIAPI
FormExitPolicy (
  VOID
  )
{
  return gFormClass != FORM_CLASS_FRONT_PAGE;
}

UINT64
EFIAPI
FormExitTimeout (
  IN FormDisplayForm  *FormData
  )
{
  return 0;
}

}  // extern "C"
