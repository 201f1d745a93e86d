/** @file
  The boot and driver option menus: one entry per Boot#### (active and not
  hidden) in BootOrder order and per Driver#### in DriverOrder order, with
  their display strings in the boot maintenance package; the numbers for
  new options; the order arrays of the store.

  A Boot#### or Driver#### is read again as raw bytes for the fields the
  pages and commits use; every length in it is checked against what remains
  before anything behind it is read, and an option that does not hold
  together gets no entry.
**/
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

// Keeps four global menus, each a linked list whose entries own their context, strings and device
// paths. A load routine empties its menu and fills it again, either from an order variable and the
// option variables it names or from enumerated boot options and driver handles. Entries are made
// by NewBmmMenuEntry, named through the HII handle in mBmmCallbackInfo, which must be set before a
// load, and released by FreeBmmMenuEntry even when half filled. The order arrays are derived from
// the option menus, so they reflect the last load.
BmmMenuOption  BootOptionMenu;
BmmMenuOption  DriverOptionMenu;
BmmMenuOption  BootDeviceMenu;
BmmMenuOption  DriverHandleMenu;

namespace {

/// The fields of an EFI_LOAD_OPTION, each inside the variable's bytes.
struct RawLoadOption {
  UINT32                          Attributes;
  UINT16                          FilePathListLength;
  CONST CHAR16                    *Description;        ///< unaligned, NUL-terminated inside the bytes
  UINTN                           DescriptionSize;     ///< bytes, terminator included
  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePathList;
  CONST UINT8                     *OptionalData;       ///< NULL when there is none
  UINTN                           OptionalDataSize;
};

/// Splits an EFI_LOAD_OPTION; FALSE when a length runs past the bytes or
/// the path is no device path of its stated length.
BOOLEAN
ParseLoadOption (
  CONST UINT8    *Bytes,
  UINTN          Size,
  RawLoadOption  *Option
  )
{
  // This also keeps the subtraction that sets Rest from wrapping below zero.
  if (Size < sizeof (EFI_LOAD_OPTION_HEADER)) {
    return FALSE;
  }

  EFI_LOAD_OPTION_HEADER  Header;
  CopyMem (&Header, Bytes, sizeof (Header));
  UINTN  Rest   = Size - sizeof (Header);
  UINTN  Length = 0;
  // Both bytes of a character are combined, so only a full 16-bit zero ends the text. The bytes
  // are read singly because the text need not be aligned. With "Hi" and 10 bytes left, Length
  // stops at 2 and the description takes 6 bytes.
  while ((2 * Length + 1 < Rest) && ((Bytes[sizeof (Header) + 2 * Length] | Bytes[sizeof (Header) + 2 * Length + 1]) != 0)) {
    Length++;
  }

  // True when the bytes ran out before a terminator. With 4 bytes and two nonzero characters,
  // Length is 2 and 5 >= 4 refuses the option; had the second been the terminator, Length would be
  // 1 and 3 < 4 passes.
  if (2 * Length + 1 >= Rest) {
    return FALSE;
  }

  // From here on the result points into Bytes, which must outlive it.
  Option->Attributes         = Header.Attributes;
  Option->FilePathListLength = Header.FilePathListLength;
  Option->Description        = (CONST CHAR16 *)(Bytes + sizeof (Header));
  Option->DescriptionSize    = 2 * (Length + 1);
  Rest                      -= Option->DescriptionSize;
  // Rest now counts what follows the description. An empty path list is refused as well, because
  // an entry needs a path.
  if ((Header.FilePathListLength == 0) || (Header.FilePathListLength > Rest)) {
    return FALSE;
  }

  Option->FilePathList = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Bytes + sizeof (Header) + Option->DescriptionSize);
  if (!IsDevicePathValid (Option->FilePathList, Header.FilePathListLength)) {
    return FALSE;
  }

  // The length check above keeps this from wrapping; whatever lies behind the path list is the
  // optional data.
  Option->OptionalDataSize = Rest - Header.FilePathListLength;
  Option->OptionalData     = (Option->OptionalDataSize == 0) ? nullptr
                                                             : (CONST UINT8 *)Option->FilePathList + Header.FilePathListLength;
  return TRUE;
}

BOOLEAN
IsLegacyPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  // The first node of the path alone decides.
  return (DevicePathType (Path) == BBS_DEVICE_PATH) && (DevicePathSubType (Path) == BBS_BBS_DP);
}

/// Fills a load entry; FALSE for want of memory (the entry then holds what
/// was made, which FreeBmmMenuEntry frees).
BOOLEAN
FillLoadEntry (
  BmmMenuEntry                    *Entry,
  UINTN                           Number,
  UINT32                          Attributes,
  CONST CHAR16                    *Description,
  UINTN                           DescriptionSize,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  UINTN                           PathLength,
  CONST UINT8                     *OptionalData,
  UINTN                           OptionalDataSize
  )
{
  // The cast holds only for an entry made with BM_LOAD_CONTEXT_SELECT.
  BmmLoadContext  *Context = (BmmLoadContext *)Entry->VariableContext;
  Entry->OptionNumber         = Number;
  Context->Deleted            = FALSE;
  Context->Attributes         = Attributes;
  Context->FilePathListLength = (UINT16)PathLength;
  Context->IsLegacy           = IsLegacyPath (Path);
  Context->Description        = (CHAR16 *)AllocateZeroPool (DescriptionSize);
  Context->FilePathList       = (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (PathLength, Path);
  // Both allocations are tested together: each pointer is by now either null or owned by the
  // context, so one FreeBmmMenuEntry by the caller covers every outcome.
  if ((Context->Description == nullptr) || (Context->FilePathList == nullptr)) {
    return FALSE;
  }

  CopyMem (Context->Description, Description, DescriptionSize);
  // The description buffer doubles as the display string. NameMenuEntry accepts a null help
  // string, so a path text that could not be made has to be caught by the separate test.
  if (!NameMenuEntry (Entry, Context->Description, BmmDevicePathText (Context->FilePathList)) ||
      (Entry->HelpString == nullptr))
  {
    return FALSE;
  }

  // With no optional data the pointer stays null from the zeroed context, and no empty allocation
  // can be mistaken for a failure.
  if (OptionalDataSize != 0) {
    Context->OptionalData = (UINT8 *)AllocateCopyPool (OptionalDataSize, OptionalData);
    if (Context->OptionalData == nullptr) {
      return FALSE;
    }
  }

  return TRUE;
}

/// An entry of the option variable "<Prefix><number>"; NULL when it is
/// absent or does not hold together, *OutOfMemory when memory ran out.
BmmMenuEntry *
EntryOfOptionVariable (
  CONST CHAR16  *Prefix,
  UINTN         Number,
  BOOLEAN       *OutOfMemory
  )
{
  // The longest name used here, "Driver" with four digits and the terminator, takes 11 of the 16
  // characters.
  CHAR16  Name[16];
  UnicodeBufferPrint (Name, sizeof (Name), u"%s%04x", Prefix, Number);
  VOID        *Bytes = nullptr;
  UINTN       Size   = 0;
  EFI_STATUS  Status = GetGlobalVariableAllocated (Name, &Bytes, &Size);
  // Only lack of memory is passed on; an absent or unreadable variable is simply no entry.
  if (EFI_ERROR (Status)) {
    *OutOfMemory = (Status == EFI_OUT_OF_RESOURCES);
    return nullptr;
  }

  RawLoadOption  Raw;
  BmmMenuEntry   *Entry = nullptr;
  if (ParseLoadOption ((CONST UINT8 *)Bytes, Size, &Raw)) {
    Entry = NewBmmMenuEntry (BM_LOAD_CONTEXT_SELECT);
    if ((Entry == nullptr) ||
        !FillLoadEntry (Entry, Number, Raw.Attributes, Raw.Description, Raw.DescriptionSize, Raw.FilePathList,
                        Raw.FilePathListLength, Raw.OptionalData, Raw.OptionalDataSize))
    {
      // Any failure after parsing counts as lack of memory, including a string the HII database
      // did not take.
      if (Entry != nullptr) {
        FreeBmmMenuEntry (Entry);
      }

      Entry        = nullptr;
      *OutOfMemory = TRUE;
    }
  } else {
    DEBUG ((DEBUG_ERROR, "[BMM] %s does not hold together and is not listed\n", Name));
  }

  // Raw points into these bytes, so they are freed only after FillLoadEntry has made its copies.
  FreePool (Bytes);
  return Entry;
}

/// The menu of the options the order variable names (in its order) whose
/// attributes pass the filter. The variables are read here rather than
/// through the boot manager's records so that a failed allocation is an
/// error of the menu; a number without a usable variable is passed over.
EFI_STATUS
LoadOptionMenu (
  BmmMenuOption  *Menu,
  CONST CHAR16   *OrderName,
  CONST CHAR16   *Prefix,
  BOOLEAN        ActiveAndShownOnly
  )
{
  // The old entries go before anything is read, so after a failure the menu holds only entries of
  // this call.
  FreeBmmMenu (Menu);
  UINT16      *Order    = nullptr;
  UINTN       OrderSize = 0;
  EFI_STATUS  Status    = GetGlobalVariableAllocated (OrderName, (VOID **)&Order, &OrderSize);
  if (EFI_ERROR (Status)) {
    // No order variable means an empty menu, not an error.
    return (Status == EFI_OUT_OF_RESOURCES) ? Status : EFI_SUCCESS;
  }

  //
  // BootNext counts only as one number of two bytes.
  //
  UINT16  *BootNext     = nullptr;
  UINTN   BootNextSize  = 0;
  BOOLEAN HasBootNext   = FALSE;
  Status = EFI_SUCCESS;
  if (ActiveAndShownOnly) {
    EFI_STATUS  Read = GetGlobalVariableAllocated (u"BootNext", (VOID **)&BootNext, &BootNextSize);
    HasBootNext = !EFI_ERROR (Read) && (BootNextSize == sizeof (UINT16));
    // A missing BootNext is normal. Lack of memory goes into Status, which keeps the loop from
    // starting but still lets the buffers below be freed.
    if (Read == EFI_OUT_OF_RESOURCES) {
      Status = Read;
    }
  }

  // The division drops an odd last byte: an order of 5 bytes names two options.
  for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < OrderSize / sizeof (UINT16)); Index++) {
    UINT16        Number      = ReadUnaligned16 (&Order[Index]);
    BOOLEAN       OutOfMemory = FALSE;
    BmmMenuEntry  *Entry      = EntryOfOptionVariable (Prefix, Number, &OutOfMemory);
    if (OutOfMemory) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    if (Entry == nullptr) {
      continue;
    }

    BmmLoadContext  *Context = (BmmLoadContext *)Entry->VariableContext;
    // One comparison tests both bits: active must be set and hidden clear, so an option that is
    // active but hidden is dropped.
    if (ActiveAndShownOnly &&
        ((Context->Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) != LOAD_OPTION_ACTIVE))
    {
      FreeBmmMenuEntry (Entry);
      continue;
    }

    // HasBootNext is tested first, because only then is BootNext known to point at two bytes.
    Context->IsBootNext = HasBootNext && (ReadUnaligned16 (BootNext) == Number);
    ListInsertTail (&Menu->Head, &Entry->Link);
    // The count must follow each insertion, since BmmMenuEntryAt uses it as its limit.
    Menu->MenuNumber++;
  }

  FreePool (Order);
  if (BootNext != nullptr) {
    FreePool (BootNext);
  }

  return Status;
}

/// The lowest number n of the kind neither in its order variable nor held
/// by a variable "<Kind><n>"; 0xFFFF when every lower one is taken.
UINT16
LowestFreeOptionNumber (
  CONST CHAR16  *Kind
  )
{
  CHAR16  Name[20];
  UnicodeBufferPrint (Name, sizeof (Name), u"%sOrder", Kind);
  UINT16  *Order    = nullptr;
  UINTN   OrderSize = 0;
  if (EFI_ERROR (GetGlobalVariableAllocated (Name, (VOID **)&Order, &OrderSize))) {
    // An order that cannot be read counts as empty; the probe of the variables themselves still
    // finds numbers in use.
    Order     = nullptr;
    OrderSize = 0;
  }

  UINTN  Number = 0;
  // With an order of {0, 2} and an unordered Boot0001, 0 and 2 fall to the order and 1 to the
  // variable probe, so the result is 3.
  for (; Number < MAX_UINT16; Number++) {
    BOOLEAN  Ordered = FALSE;
    for (UINTN Index = 0; Index < OrderSize / sizeof (UINT16); Index++) {
      Ordered = Ordered || (ReadUnaligned16 (&Order[Index]) == Number);
    }

    if (Ordered) {
      continue;
    }

    UnicodeBufferPrint (Name, sizeof (Name), u"%s%04x", Kind, Number);
    DEBUG ((DEBUG_ERROR, "Option = %s\n", Name));
    UINTN  Size = 0;
    // With size 0 and no buffer, an existing variable answers with "buffer too small". Only "not
    // found" frees the number; any other error counts as taken.
    if (gRT->GetVariable (Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      break;
    }
  }

  if (Order != nullptr) {
    FreePool (Order);
  }

  return (UINT16)Number;
}

/// The order array of the store from the menu: option number + 1 per
/// entry, a run of legacy entries of one device type once.
VOID
FillOptionOrder (
  BmmMenuOption  *Menu,
  UINT32         *Order
  )
{
  // Unused slots must read 0. Option 0 is stored as 1, so it cannot be confused with an empty
  // slot.
  ZeroMem (Order, BMM_MAX_MENU_NUMBER * sizeof (UINT32));
  UINTN    Written   = 0;
  BOOLEAN  HaveLast  = FALSE;
  UINT16   LastType  = 0;
  // Entries beyond the size of the array are left out rather than written past its end.
  for (LIST_ENTRY *Link = Menu->Head.ForwardLink; (Link != &Menu->Head) && (Written < BMM_MAX_MENU_NUMBER);
       Link = Link->ForwardLink)
  {
    BmmMenuEntry    *Entry   = BMM_MENU_ENTRY_FROM_LINK (Link);
    BmmLoadContext  *Context = (BmmLoadContext *)Entry->VariableContext;
    // Six bytes are the 4-byte node header and the 2-byte device type. A shorter node is not read
    // for a type and is written like any other entry.
    if (Context->IsLegacy && (DevicePathNodeLength (Context->FilePathList) >= 6)) {
      UINT16  DeviceType = ReadUnaligned16 ((CONST UINT16 *)((CONST UINT8 *)Context->FilePathList + 4));
      // Only the last type is remembered: legacy types 1, 1, 2, 1 write the first, third and
      // fourth entries. A non-legacy entry in between does not reset it.
      if (HaveLast && (DeviceType == LastType)) {
        continue;
      }

      HaveLast = TRUE;
      LastType = DeviceType;
    }

    Order[Written++] = (UINT32)(Entry->OptionNumber + 1);
  }
}

}  // namespace

// Id 0 asks HiiSetString for a new string instead of replacing one. It also returns 0 on failure,
// so callers see null text and a failed call alike.
EFI_STRING_ID
BmmNewString (
  CONST CHAR16  *Text
  )
{
  return (Text == nullptr) ? 0 : HiiSetString (mBmmCallbackInfo->BmmHiiHandle, 0, (EFI_STRING)Text, nullptr);
}

// Takes over both buffers even when it returns FALSE, because they are stored before any check;
// the caller then frees the entry, not the strings. A null display string fails, while a null help
// string reuses the display token.
BOOLEAN
NameMenuEntry (
  BmmMenuEntry  *Entry,
  CHAR16        *DisplayString,
  CHAR16        *HelpString
  )
{
  Entry->DisplayString = DisplayString;
  Entry->HelpString    = HelpString;
  if (DisplayString == nullptr) {
    return FALSE;
  }

  Entry->DisplayStringToken = BmmNewString (DisplayString);
  Entry->HelpStringToken    = (HelpString == nullptr) ? Entry->DisplayStringToken : BmmNewString (HelpString);
  return (Entry->DisplayStringToken != 0) && (Entry->HelpStringToken != 0);
}

// Makes the menu empty without freeing anything, so entries still linked would be lost. A menu in
// use is emptied with FreeBmmMenu.
VOID
InitializeBmmMenu (
  BmmMenuOption  *MenuOption
  )
{
  MenuOption->Signature  = BMM_MENU_OPTION_SIGNATURE;
  InitListHead (&MenuOption->Head);
  MenuOption->MenuNumber = 0;
}

// Returns an unlinked entry with a zeroed context sized for its kind, or null for an unknown kind
// or lack of memory. The zeros matter: FreeBmmMenuEntry skips null pointers, so an entry can be
// handed to it at any stage of filling.
BmmMenuEntry *
NewBmmMenuEntry (
  UINTN  MenuType
  )
{
  UINTN  ContextSize;
  switch (MenuType) {
    case BM_LOAD_CONTEXT_SELECT:
      ContextSize = sizeof (BmmLoadContext);
      break;
    case BM_CONSOLE_CONTEXT_SELECT:
      ContextSize = sizeof (BmmConsoleContext);
      break;
    // File and handle entries share one context type. FreeBmmMenuEntry pairs them the same way, so
    // the two switches have to change together.
    case BM_FILE_CONTEXT_SELECT:
    case BM_HANDLE_CONTEXT_SELECT:
      ContextSize = sizeof (BmmHandleContext);
      break;
    case BM_TERMINAL_CONTEXT_SELECT:
      ContextSize = sizeof (BmmTerminalContext);
      break;
    default:
      return nullptr;
  }

  BmmMenuEntry  *Entry = (BmmMenuEntry *)AllocateZeroPool (sizeof (BmmMenuEntry));
  if (Entry == nullptr) {
    return nullptr;
  }

  Entry->VariableContext = AllocateZeroPool (ContextSize);
  if (Entry->VariableContext == nullptr) {
    FreePool (Entry);
    return nullptr;
  }

  Entry->Signature   = BMM_MENU_ENTRY_SIGNATURE;
  // FreeBmmMenuEntry chooses its cast of the context by this value, so it must keep matching the
  // allocation above.
  Entry->ContextKind = MenuType;
  return Entry;
}

// Frees the entry and everything it owns but does not unlink it; an entry in a list has to be
// removed first, as FreeBmmMenu does.
VOID
FreeBmmMenuEntry (
  BmmMenuEntry  *MenuEntry
  )
{
  VOID  *Owned[2] = { nullptr, nullptr };
  switch (MenuEntry->ContextKind) {
    case BM_LOAD_CONTEXT_SELECT: {
      BmmLoadContext  *Context = (BmmLoadContext *)MenuEntry->VariableContext;
      Owned[0] = Context->FilePathList;
      Owned[1] = Context->OptionalData;
      //
      // The description is the display string.
      //
      if (MenuEntry->DisplayString == nullptr) {
        // Reached when filling stopped before the entry was named; the description would leak
        // otherwise. In a named entry both pointers share one buffer, which is freed once, as the
        // display string.
        MenuEntry->DisplayString = Context->Description;
      }

      break;
    }
    case BM_CONSOLE_CONTEXT_SELECT:
      Owned[0] = ((BmmConsoleContext *)MenuEntry->VariableContext)->DevicePath;
      break;
    case BM_FILE_CONTEXT_SELECT:
    case BM_HANDLE_CONTEXT_SELECT:
      Owned[0] = ((BmmHandleContext *)MenuEntry->VariableContext)->DevicePath;
      break;
    case BM_TERMINAL_CONTEXT_SELECT:
      Owned[0] = ((BmmTerminalContext *)MenuEntry->VariableContext)->DevicePath;
      break;
    default:
      break;
  }

  for (VOID *Buffer : Owned) {
    if (Buffer != nullptr) {
      FreePool (Buffer);
    }
  }

  // The pointers inside the context were collected above, so the context itself can go now.
  FreePool (MenuEntry->VariableContext);
  if (MenuEntry->DisplayString != nullptr) {
    FreePool (MenuEntry->DisplayString);
  }

  if (MenuEntry->HelpString != nullptr) {
    FreePool (MenuEntry->HelpString);
  }

  FreePool (MenuEntry);
}

VOID
FreeBmmMenu (
  BmmMenuOption  *MenuOption
  )
{
  // A zeroed global that was not initialized yet has a null link and no list to walk. The call at
  // the end then makes it a valid empty menu, so a first load needs no setup.
  if (MenuOption->Head.ForwardLink != nullptr) {
    while (!IsListEmpty (&MenuOption->Head)) {
      BmmMenuEntry  *Entry = BMM_MENU_ENTRY_FROM_LINK (MenuOption->Head.ForwardLink);
      // Unlinking comes before freeing, because the link is part of the entry.
      ListRemoveEntry (&Entry->Link);
      FreeBmmMenuEntry (Entry);
    }
  }

  InitializeBmmMenu (MenuOption);
}

BmmMenuEntry *
BmmMenuEntryAt (
  BmmMenuOption  *MenuOption,
  UINTN          MenuNumber
  )
{
  // MenuNumber is a position counted from 0, not an option number; a position past the end or a
  // menu not yet initialized gives null.
  if ((MenuOption->Head.ForwardLink == nullptr) || (MenuNumber >= MenuOption->MenuNumber)) {
    return nullptr;
  }

  LIST_ENTRY  *Link = MenuOption->Head.ForwardLink;
  for (UINTN Index = 0; (Index < MenuNumber) && (Link != &MenuOption->Head); Index++) {
    Link = Link->ForwardLink;
  }

  return (Link == &MenuOption->Head) ? nullptr : BMM_MENU_ENTRY_FROM_LINK (Link);
}

EFI_STATUS
LoadBootOptionMenu (
  BmmCallbackData  *CallbackData
  )
{
  return LoadOptionMenu (&BootOptionMenu, u"BootOrder", u"Boot", TRUE);
}

EFI_STATUS
LoadDriverOptionMenu (
  BmmCallbackData  *CallbackData
  )
{
  // FALSE lists inactive and hidden drivers too and leaves BootNext unread, so no driver entry is
  // marked as next.
  return LoadOptionMenu (&DriverOptionMenu, u"DriverOrder", u"Driver", FALSE);
}

UINT16
FreeBootOptionNumber (
  VOID
  )
{
  return LowestFreeOptionNumber (u"Boot");
}

UINT16
FreeDriverOptionNumber (
  VOID
  )
{
  return LowestFreeOptionNumber (u"Driver");
}

VOID
FillBootOptionOrder (
  BmmCallbackData  *CallbackData
  )
{
  // Uses the menu as it was last loaded, so a reload has to come before this call to show changed
  // variables.
  FillOptionOrder (&BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionOrder);
}

VOID
FillDriverOptionOrder (
  BmmCallbackData  *CallbackData
  )
{
  FillOptionOrder (&DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionOrder);
}

CHAR16 *
BmmDevicePathText (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  // The caller frees the text. The flags ask for the full form rather than the display-only one,
  // with shortcut nodes allowed.
  return (DevicePath == nullptr) ? nullptr : ConvertDevicePathToText (DevicePath, FALSE, TRUE);
}

CHAR16 *
FileNameOfDevicePath (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CHAR16  *Text = BmmDevicePathText (DevicePath);
  if (Text == nullptr) {
    return nullptr;
  }

  CHAR16  *Name = Text + ((Text[0] == CHAR_NULL) ? 0 : 1);
  for (CHAR16 *At = Text; *At != CHAR_NULL; At++) {
    // Each backslash moves the name on, so the part behind the last one remains: "\EFI\BOOT\A.EFI"
    // gives "A.EFI".
    if (*At == u'\\') {
      Name = At + 1;
    }
  }

  // Name points into Text, so it is copied before Text is freed. The caller owns the copy, which
  // is null when memory ran out.
  CHAR16  *Copy = (CHAR16 *)AllocateCopyPool (StrSize (Name), Name);
  FreePool (Text);
  return Copy;
}

BOOLEAN
FillEntryFromOption (
  BmmMenuEntry            *Entry,
  CONST LoadOptionRecord  *Option
  )
{
  // The description and path are measured here, as FillLoadEntry copies by size. On FALSE the
  // entry still belongs to the caller, who frees it.
  return FillLoadEntry (Entry, Option->OptionNumber, Option->Attributes, Option->Description,
                        StrSize (Option->Description), Option->FilePath, GetDevicePathSize (Option->FilePath),
                        Option->OptionalData, Option->OptionalDataSize);
}

EFI_STATUS
LoadBootDeviceMenu (
  VOID
  )
{
  FreeBmmMenu (&BootDeviceMenu);
  UINTN             Count    = 0;
  LoadOptionRecord  *Devices = BmEnumerateBootOptions (&Count);
  EFI_STATUS        Status   = EFI_SUCCESS;
  for (UINTN Index = 0; (Index < Count) && !EFI_ERROR (Status); Index++) {
    BmmMenuEntry  *Entry = NewBmmMenuEntry (BM_HANDLE_CONTEXT_SELECT);
    // Failure is assumed until the entry is linked: any way through the body other than the
    // continue below leaves this status, and the loop ends.
    Status = EFI_OUT_OF_RESOURCES;
    if (Entry != nullptr) {
      BmmHandleContext  *Context = (BmmHandleContext *)Entry->VariableContext;
      Context->DevicePath   = DuplicateDevicePath (Devices[Index].FilePath);
      // The position in the enumeration, not the number of a Boot#### variable.
      Entry->OptionNumber   = Index;
      // Naming comes first in the condition, so both strings already belong to the entry if the
      // path copy turns out to be missing, and one call frees them all.
      if (NameMenuEntry (Entry, (CHAR16 *)AllocateCopyPool (StrSize (Devices[Index].Description), Devices[Index].Description),
                         BmmDevicePathText (Devices[Index].FilePath)) &&
          (Context->DevicePath != nullptr))
      {
        ListInsertTail (&BootDeviceMenu.Head, &Entry->Link);
        BootDeviceMenu.MenuNumber++;
        Status = EFI_SUCCESS;
        continue;
      }

      FreeBmmMenuEntry (Entry);
    }
  }

  // The entries hold copies, so the records are freed whether or not the load succeeded.
  BmFreeLoadOptions (Devices, Count);
  return Status;
}

EFI_STATUS
LoadDriverHandleMenu (
  VOID
  )
{
  FreeBmmMenu (&DriverHandleMenu);
  UINTN       Count    = 0;
  EFI_HANDLE  *Drivers = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDriverBindingProtocolGuid, nullptr, &Count, &Drivers))) {
    // A failed lookup, including one that finds no driver handles, leaves an empty menu and counts
    // as success.
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = EFI_SUCCESS;
  for (UINTN Index = 0; (Index < Count) && !EFI_ERROR (Status); Index++) {
    //
    // A driver option names the driver's image file: the image's device
    // followed by its file path.
    //
    EFI_DRIVER_BINDING_PROTOCOL  *Binding = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL    *Image   = nullptr;
    if (EFI_ERROR (gBS->HandleProtocol (Drivers[Index], &gEfiDriverBindingProtocolGuid, (VOID **)&Binding)) ||
        (Binding == nullptr) ||
        EFI_ERROR (gBS->HandleProtocol (Binding->ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image)) ||
        (Image == nullptr) || (Image->FilePath == nullptr))
    {
      // Status is still success here, so a handle without a usable image is passed over. Index
      // moves on, which leaves a gap in the option numbers.
      continue;
    }

    EFI_DEVICE_PATH_PROTOCOL  *Device = (Image->DeviceHandle == nullptr) ? nullptr : DevicePathFromHandle (Image->DeviceHandle);
    BmmMenuEntry              *Entry  = NewBmmMenuEntry (BM_HANDLE_CONTEXT_SELECT);
    Status = EFI_OUT_OF_RESOURCES;
    if (Entry == nullptr) {
      // Leaves by break instead of return, so that the handle buffer below is still freed.
      break;
    }

    BmmHandleContext  *Context = (BmmHandleContext *)Entry->VariableContext;
    Context->Handle      = Drivers[Index];
    // An image without a device, or whose device has no path, is named by its file path alone.
    Context->DevicePath  = (Device == nullptr) ? DuplicateDevicePath (Image->FilePath)
                                               : AppendDevicePath (Device, Image->FilePath);
    Entry->OptionNumber  = Index;
    // A failed path copy needs no test of its own: its text is null, and NameMenuEntry refuses a
    // null display string. The null help string makes the help share the display token.
    if (!NameMenuEntry (Entry, BmmDevicePathText (Context->DevicePath), nullptr)) {
      FreeBmmMenuEntry (Entry);
      break;
    }

    ListInsertTail (&DriverHandleMenu.Head, &Entry->Link);
    DriverHandleMenu.MenuNumber++;
    Status = EFI_SUCCESS;
  }

  FreePool (Drivers);
  return Status;
}
