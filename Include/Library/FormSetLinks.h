/** @file
  Links to form sets by class: a setup page that does not know which form
  sets it offers lists, as gotos into other form sets, every HII package
  list that holds a form set of a given class GUID. Also the walk over a
  package list's form-set opcodes by class and the device-path text of a
  package list's owner.

  The front page and the boot maintenance page each keep their own copy of
  these routines and of their link list: everything here has internal
  linkage, so every file that includes this header gets a private copy. A
  page's copy differs only in its FormSetLinkStyle.
**/
#ifndef QUIL_FORM_SET_LINKS_H_
#define QUIL_FORM_SET_LINKS_H_

#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

struct HiiDriverListEntry {
  EFI_STRING_ID    PromptId;        ///< 0 ends the list
  EFI_STRING_ID    HelpId;
  EFI_STRING_ID    DevicePathId;    ///< 0 when the owner has no device-path text
  EFI_GUID         FormSetGuid;
  BOOLEAN          EmptyLineAfter;  ///< a blank line follows the link
};

/// Entries the link list starts with and grows by.
constexpr UINTN  FORM_SET_LINK_LIST_STEP = 8;

///
/// The customization point of a listed title: TRUE replaces it by
/// *NewString (a pool string the list takes) and takes *EmptyLineAfter.
///
typedef BOOLEAN (*FormSetTitleHandler)(
  CONST CHAR16  *String,
  CHAR16        **NewString,
  BOOLEAN       *EmptyLineAfter
  );

/// What one page's copy of the links differs in.
struct FormSetLinkStyle {
  CHAR16           *(*MissingString)(VOID);  ///< pool copy of the page's "Missing String"
  BOOLEAN          NumberQuestions;          ///< links get FirstQuestionId + i, else 0
  EFI_QUESTION_ID  FirstQuestionId;
  EFI_STRING_ID    BlankLine;                ///< the page's " " string
};

///
/// The form-set opcode at Offset of a buffer of concatenated form-set
/// opcodes (HiiGetFormSets), and its length; NULL past the end or at an
/// opcode that does not fit.
///
inline CONST EFI_IFR_FORM_SET *
FormSetOpCodeAt (
  IN  CONST UINT8  *Buffer,
  IN  UINTN        Size,
  IN  UINTN        Offset,
  OUT UINTN        *Length
  )
{
  if ((Offset >= Size) || (Size - Offset < sizeof (EFI_IFR_OP_HEADER))) {
    return nullptr;
  }

  *Length = ((CONST EFI_IFR_OP_HEADER *)(Buffer + Offset))->Length;
  if ((*Length < sizeof (EFI_IFR_OP_HEADER)) || (*Length > Size - Offset)) {
    return nullptr;
  }

  return (CONST EFI_IFR_FORM_SET *)(Buffer + Offset);
}

///
/// TRUE when one of the form set's class GUIDs (Flags & 3 of them, as far
/// as the opcode holds them) is ClassGuid. An opcode of 22 bytes or less
/// has no room for its flags and names no class.
///
inline BOOLEAN
FormSetHasClass (
  IN CONST EFI_IFR_FORM_SET  *FormSet,
  IN UINTN                   Length,
  IN CONST EFI_GUID          *ClassGuid
  )
{
  if (Length <= OFFSET_OF (EFI_IFR_FORM_SET, Flags)) {
    return FALSE;
  }

  UINTN  Count = FormSet->Flags & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN  At = sizeof (EFI_IFR_FORM_SET) + Index * sizeof (EFI_GUID);
    if (At + sizeof (EFI_GUID) > Length) {
      break;
    }

    if (CompareGuid ((CONST EFI_GUID *)((CONST UINT8 *)FormSet + At), ClassGuid)) {
      return TRUE;
    }
  }

  return FALSE;
}

///
/// The title, help and GUID of the handle's form set of ClassGuid (the
/// last one when several match); FALSE when it has none. *Status tells a
/// handle without form sets (EFI_SUCCESS) from one whose form sets could
/// not be read.
///
inline BOOLEAN
FindFormSetOfClass (
  IN  EFI_HII_HANDLE  Handle,
  IN  CONST EFI_GUID  *ClassGuid,
  OUT EFI_STRING_ID   *TitleId,
  OUT EFI_STRING_ID   *HelpId,
  OUT EFI_GUID        *FormSetGuid,
  OUT EFI_STATUS      *Status
  )
{
  EFI_IFR_FORM_SET  *Buffer;
  UINTN             Size;
  UINTN             Length;
  BOOLEAN           Found;

  Buffer  = nullptr;
  Size    = 0;
  *Status = HiiGetFormSets (Handle, &Buffer, &Size);
  if (EFI_ERROR (*Status) || (Buffer == nullptr)) {
    *Status = (*Status == EFI_NOT_FOUND) ? EFI_SUCCESS : *Status;
    return FALSE;
  }

  Found = FALSE;
  for (UINTN Offset = 0; ; Offset += Length) {
    CONST EFI_IFR_FORM_SET  *FormSet = FormSetOpCodeAt ((CONST UINT8 *)Buffer, Size, Offset, &Length);
    if (FormSet == nullptr) {
      break;
    }

    if (FormSetHasClass (FormSet, Length, ClassGuid)) {
      *TitleId = FormSet->FormSetTitle;
      *HelpId  = FormSet->Help;
      CopyGuid (FormSetGuid, &FormSet->Guid);
      Found = TRUE;
    }
  }

  FreePool (Buffer);
  return Found;
}

///
/// The text of the device path of the handle that owns the package list
/// (not the display form, no shortcuts) in *Text; NULL when the owner has
/// none. EFI_OUT_OF_RESOURCES when the text cannot be made.
///
inline EFI_STATUS
DriverPathText (
  IN  EFI_HII_HANDLE  Handle,
  OUT CHAR16          **Text
  )
{
  EFI_HANDLE                DriverHandle;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  *Text = nullptr;
  if ((Handle == nullptr) ||
      EFI_ERROR (gHiiDatabase->GetPackageListHandle (gHiiDatabase, Handle, &DriverHandle)))
  {
    return EFI_SUCCESS;
  }

  Path = DevicePathFromHandle (DriverHandle);
  if (Path == nullptr) {
    return EFI_SUCCESS;
  }

  *Text = ConvertDevicePathToText (Path, FALSE, FALSE);
  return *Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// DriverPathText's text, NULL for none (or when it cannot be made).
inline CHAR16 *
DriverPathTextOfHiiHandle (
  IN EFI_HII_HANDLE  Handle
  )
{
  CHAR16  *Text;

  DriverPathText (Handle, &Text);
  return Text;
}

/// The listed handle's string Id; NULL when it has none (string 0 names none).
inline CHAR16 *
ListedString (
  IN EFI_HII_HANDLE  Handle,
  IN EFI_STRING_ID   Id
  )
{
  return Id == 0 ? nullptr : HiiGetString (Handle, Id, nullptr);
}

/// The handle's string Id, or the page's "Missing String" when it has none.
inline CHAR16 *
StringOrMissing (
  IN EFI_HII_HANDLE          Handle,
  IN EFI_STRING_ID           Id,
  IN CONST FormSetLinkStyle  *Style
  )
{
  CHAR16  *Text = ListedString (Handle, Id);

  return Text != nullptr ? Text : Style->MissingString ();
}

///
/// One entry for a form set of another package list: title (through the
/// handler), help and device-path text as new strings of HiiHandle. FALSE
/// when a string cannot be had.
///
inline BOOLEAN
FillFormSetLink (
  IN  EFI_HII_HANDLE          HiiHandle,
  IN  EFI_HII_HANDLE          Listed,
  IN  EFI_STRING_ID           TitleId,
  IN  EFI_STRING_ID           HelpId,
  IN  FormSetTitleHandler     SpecialHandler,
  IN  CONST FormSetLinkStyle  *Style,
  OUT HiiDriverListEntry      *Entry
  )
{
  CHAR16  *Title = ListedString (Listed, TitleId);
  CHAR16  *NewTitle;
  CHAR16  *Help;
  CHAR16  *PathText;

  if (Title == nullptr) {
    Title = Style->MissingString ();
  } else if ((SpecialHandler != nullptr) && SpecialHandler (Title, &NewTitle, &Entry->EmptyLineAfter)) {
    FreePool (Title);
    Title = NewTitle;
  }

  Help = StringOrMissing (Listed, HelpId, Style);
  if ((Title != nullptr) && (Help != nullptr)) {
    Entry->PromptId = HiiSetString (HiiHandle, 0, Title, nullptr);
    Entry->HelpId   = HiiSetString (HiiHandle, 0, Help, nullptr);
  }

  EFI_STATUS  PathStatus = DriverPathText (Listed, &PathText);
  if (PathText != nullptr) {
    Entry->DevicePathId = HiiSetString (HiiHandle, 0, PathText, nullptr);
    FreePool (PathText);
  }

  if (Title != nullptr) {
    FreePool (Title);
  }

  if (Help != nullptr) {
    FreePool (Help);
  }

  return !EFI_ERROR (PathStatus) && (Entry->PromptId != 0) && (Entry->HelpId != 0) &&
         ((PathText == nullptr) || (Entry->DevicePathId != 0));
}

/// The list with room for FORM_SET_LINK_LIST_STEP more zeroed entries; NULL (the list untouched) when it cannot grow.
inline HiiDriverListEntry *
GrowFormSetLinkList (
  IN HiiDriverListEntry  *List,
  IN UINTN               Count
  )
{
  return (HiiDriverListEntry *)ReallocatePool (
                                 Count * sizeof (HiiDriverListEntry),
                                 (Count + FORM_SET_LINK_LIST_STEP) * sizeof (HiiDriverListEntry),
                                 List
                                 );
}

///
/// Adds to StartOpCodeHandle a goto into every form set of ClassGuid that
/// the HII database holds, in handle order, each followed by a blank line
/// when its entry asks for one. *List (the page's link list, ended by an
/// entry whose PromptId is 0) is freed and built again. A form set whose
/// link cannot be made, or a package list that cannot be read, for want
/// of memory is left out and the listing answers EFI_OUT_OF_RESOURCES.
///
inline EFI_STATUS
AddFormSetLinks (
  IN     EFI_HII_HANDLE          HiiHandle,
  IN     CONST EFI_GUID          *ClassGuid,
  IN     FormSetTitleHandler     SpecialHandler,
  IN     VOID                    *StartOpCodeHandle,
  IN     CONST FormSetLinkStyle  *Style,
  IN OUT HiiDriverListEntry      **List
  )
{
  EFI_HII_HANDLE  *Handles;
  UINTN           Count;
  EFI_STRING_ID   TitleId;
  EFI_STRING_ID   HelpId;
  EFI_STATUS      Status;

  if (*List != nullptr) {
    FreePool (*List);
  }

  *List   = (HiiDriverListEntry *)AllocateZeroPool (FORM_SET_LINK_LIST_STEP * sizeof (HiiDriverListEntry));
  Handles = HiiGetHiiHandles (nullptr);
  if ((*List == nullptr) || (Handles == nullptr)) {
    if (Handles != nullptr) {
      FreePool (Handles);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  Status = EFI_SUCCESS;
  Count  = 0;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    HiiDriverListEntry  *Entry = &(*List)[Count];
    EFI_STATUS          Read;
    if (!FindFormSetOfClass (Handles[Index], ClassGuid, &TitleId, &HelpId, &Entry->FormSetGuid, &Read)) {
      Status = EFI_ERROR (Read) ? Read : Status;
      continue;
    }

    if (!FillFormSetLink (HiiHandle, Handles[Index], TitleId, HelpId, SpecialHandler, Style, Entry)) {
      *Entry = {};
      Status = EFI_OUT_OF_RESOURCES;
      continue;
    }

    Count++;
    // A full list grows, so that an entry with PromptId 0 always ends it;
    // when it cannot, the last link goes to end it.
    if (Count % FORM_SET_LINK_LIST_STEP == 0) {
      HiiDriverListEntry  *Grown = GrowFormSetLinkList (*List, Count);
      if (Grown == nullptr) {
        (*List)[--Count] = {};
        Status           = EFI_OUT_OF_RESOURCES;
        break;
      }

      *List = Grown;
    }
  }

  FreePool (Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST HiiDriverListEntry  *Entry = &(*List)[Index];
    CreateGotoExOpCode (
      StartOpCodeHandle,
      0,
      Entry->PromptId,
      Entry->HelpId,
      0,
      Style->NumberQuestions ? (EFI_QUESTION_ID)(Style->FirstQuestionId + Index) : 0,
      0,
      (EFI_GUID *)&Entry->FormSetGuid,
      Entry->DevicePathId
      );
    if (Entry->EmptyLineAfter) {
      CreateSubTitleOpCode (StartOpCodeHandle, Style->BlankLine, 0, 0, 0);
    }
  }

  return Status;
}

}  // namespace

#endif // QUIL_FORM_SET_LINKS_H_
