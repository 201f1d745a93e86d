/** @file
  The commits of a submitted "BmmData" store: each turns one group of
  fields into the UEFI variables it stands for and brings the menus up to
  date. Variables are of the global-variable vendor, non-volatile with
  boot-service and runtime access.

  An order or console variable is never deleted ahead of its new value: it
  is overwritten, or deleted only when nothing is left in it, so a failed
  write leaves the stored value as it was. Deletes change only the numbers
  they remove, so options the pages do not show (hidden or inactive ones)
  keep their place in the order.
**/
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr UINT32  kBmmVariableAttributes =
  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_STATUS
SetGlobalVariable (
  CONST CHAR16  *Name,
  UINTN         Size,
  CONST VOID    *Data
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, &gEfiGlobalVariableGuid, kBmmVariableAttributes, Size, (VOID *)Data);
}

/// A delete whose result does not matter (an absent variable is fine).
VOID
DeleteGlobalVariable (
  CONST CHAR16  *Name
  )
{
  gRT->SetVariable ((CHAR16 *)Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

/// An order variable's numbers (none when it is absent); FALSE when it
/// exists but cannot be read.
BOOLEAN
ReadOrder (
  CONST CHAR16  *Name,
  UINT16        **Order,
  UINTN         *Count
  )
{
  UINTN       Size   = 0;
  EFI_STATUS  Status = GetGlobalVariableAllocated (Name, (VOID **)Order, &Size);
  *Count = EFI_ERROR (Status) ? 0 : Size / sizeof (UINT16);
  if (EFI_ERROR (Status)) {
    *Order = nullptr;
  }

  return !EFI_ERROR (Status) || (Status == EFI_NOT_FOUND);
}

/// The order written with its numbers, or deleted when none is left.
EFI_STATUS
WriteOrder (
  CONST CHAR16  *Name,
  CONST UINT16  *Order,
  UINTN         Count
  )
{
  if (Count == 0) {
    DeleteGlobalVariable (Name);
    return EFI_SUCCESS;
  }

  return SetGlobalVariable (Name, Count * sizeof (UINT16), Order);
}

/// The order variable after the menu's deletes: the stored order without
/// the numbers of the entries marked Deleted, so that options the menu
/// does not hold keep their place; deleted when nothing is left.
EFI_STATUS
WriteOrderFromMenu (
  BmmMenuOption  *Menu,
  CONST CHAR16   *OrderName
  )
{
  UINT16  *Order = nullptr;
  UINTN   Count  = 0;
  if (!ReadOrder (OrderName, &Order, &Count)) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN  Kept = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOLEAN  Deleted = FALSE;
    for (LIST_ENTRY *Link = Menu->Head.ForwardLink; Link != &Menu->Head; Link = Link->ForwardLink) {
      BmmMenuEntry  *Entry = BMM_MENU_ENTRY_FROM_LINK (Link);
      Deleted = Deleted || (((BmmLoadContext *)Entry->VariableContext)->Deleted && (Entry->OptionNumber == Order[Index]));
    }

    if (!Deleted) {
      Order[Kept++] = Order[Index];
    }
  }

  EFI_STATUS  Status = WriteOrder (OrderName, Order, Kept);
  if (Order != nullptr) {
    FreePool (Order);
  }

  return Status;
}

EFI_STATUS
WriteBootOrderFromMenu (
  VOID
  )
{
  return WriteOrderFromMenu (&BootOptionMenu, u"BootOrder");
}

EFI_STATUS
WriteDriverOrderFromMenu (
  VOID
  )
{
  return WriteOrderFromMenu (&DriverOptionMenu, u"DriverOrder");
}

/// The delete marks of a menu: the marked options leave the order first
/// (a failed write deletes nothing), then their variables are deleted and
/// their entries go.
EFI_STATUS
CommitDeletes (
  BmmMenuOption  *Menu,
  EFI_STATUS     (*WriteOrderVariable)(VOID),
  CONST CHAR16   *Prefix,
  BOOLEAN        DeletesBootNext
  )
{
  EFI_STATUS  Status = WriteOrderVariable ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (LIST_ENTRY *Link = Menu->Head.ForwardLink; Link != &Menu->Head;) {
    BmmMenuEntry    *Entry   = BMM_MENU_ENTRY_FROM_LINK (Link);
    BmmLoadContext  *Context = (BmmLoadContext *)Entry->VariableContext;
    Link = Link->ForwardLink;
    if (!Context->Deleted) {
      continue;
    }

    CHAR16  Name[16];
    UnicodeBufferPrint (Name, sizeof (Name), u"%s%04x", Prefix, Entry->OptionNumber);
    DeleteGlobalVariable (Name);
    if (DeletesBootNext && Context->IsBootNext) {
      DeleteGlobalVariable (u"BootNext");
    }

    ListRemoveEntry (&Entry->Link);
    FreeBmmMenuEntry (Entry);
    Menu->MenuNumber--;
  }

  return EFI_SUCCESS;
}

/// The order variable rearranged as the store's order array says: the
/// numbers it names, in its order, first; the others (options the page
/// does not show) after them in their old order. The variable keeps its
/// size.
EFI_STATUS
CommitOrder (
  CONST CHAR16   *OrderName,
  BmmMenuOption  *Menu,
  CONST UINT32   *Wanted
  )
{
  UINT16  *Order = nullptr;
  UINTN   Count  = 0;
  if (!ReadOrder (OrderName, &Order, &Count) || (Order == nullptr)) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINTN Position = 0;
       (Position < Menu->MenuNumber) && (Position < BMM_MAX_MENU_NUMBER) && (Position < Count) && (Wanted[Position] != 0);
       Position++)
  {
    UINT16  Number = (UINT16)(Wanted[Position] - 1);
    if (Order[Position] == Number) {
      continue;
    }

    for (UINTN Found = Position + 1; Found < Count; Found++) {
      if (Order[Found] == Number) {
        CopyMem (&Order[Position + 1], &Order[Position], (Found - Position) * sizeof (UINT16));
        Order[Position] = Number;
        break;
      }
    }
  }

  EFI_STATUS  Status = SetGlobalVariable (OrderName, Count * sizeof (UINT16), Order);
  FreePool (Order);
  return Status;
}

/// Adds an instance to a multi-instance path of the pool (NULL: none yet).
EFI_STATUS
AppendInstance (
  EFI_DEVICE_PATH_PROTOCOL  **Multi,
  EFI_DEVICE_PATH_PROTOCOL  *Instance
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Grown = AppendDevicePathInstance (*Multi, Instance);
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (*Multi != nullptr) {
    FreePool (*Multi);
  }

  *Multi = Grown;
  return EFI_SUCCESS;
}

/// The console variable of the menu's active devices and the terminals
/// that belong to it (each with its line settings and terminal type).
EFI_STATUS
CommitConsoleVariable (
  CONST CHAR16   *Name,
  BmmMenuOption  *Menu,
  BOOLEAN BmmTerminalContext::*Member
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Console = nullptr;
  EFI_STATUS                Status   = EFI_SUCCESS;
  for (LIST_ENTRY *Link = Menu->Head.ForwardLink; !EFI_ERROR (Status) && (Link != &Menu->Head);
       Link = Link->ForwardLink)
  {
    BmmConsoleContext  *Context = (BmmConsoleContext *)BMM_MENU_ENTRY_FROM_LINK (Link)->VariableContext;
    if (!Context->IsActive) {
      continue;
    }

    Status = AppendInstance (&Console, Context->DevicePath);
  }

  for (LIST_ENTRY *Link = ComTerminalMenu.Head.ForwardLink; !EFI_ERROR (Status) && (Link != &ComTerminalMenu.Head);
       Link = Link->ForwardLink)
  {
    BmmTerminalContext  *Terminal = (BmmTerminalContext *)BMM_MENU_ENTRY_FROM_LINK (Link)->VariableContext;
    if (!(Terminal->*Member) || (Terminal->TerminalType >= BMM_TERMINAL_TYPE_COUNT)) {
      continue;
    }

    VENDOR_DEVICE_PATH  Node;
    Node.Header.Type    = MESSAGING_DEVICE_PATH;
    Node.Header.SubType = MSG_VENDOR_DP;
    SetDevicePathNodeLength (&Node.Header, sizeof (VENDOR_DEVICE_PATH));
    CopyMem (&Node.Guid, &TerminalTypeGuid[Terminal->TerminalType], sizeof (EFI_GUID));
    EFI_DEVICE_PATH_PROTOCOL  *Typed = AppendDevicePathNode (Terminal->DevicePath, &Node.Header);
    Status = EFI_OUT_OF_RESOURCES;
    if (Typed != nullptr) {
      ApplyUartAttributes (Typed, TRUE);
      Status = AppendInstance (&Console, Typed);
      FreePool (Typed);
    }
  }

  if (!EFI_ERROR (Status)) {
    if (Console != nullptr) {
      Status = SetGlobalVariable (Name, GetDevicePathSize (Console), Console);
    } else {
      DeleteGlobalVariable (Name);
    }
  }

  if (Console != nullptr) {
    FreePool (Console);
  }

  return Status;
}

/// Copies a text of the store into a terminated buffer of its size.
VOID
TerminatedCopy (
  CHAR16        *Destination,
  CONST CHAR16  *Source,
  UINTN         Characters
  )
{
  CopyMem (Destination, Source, Characters * sizeof (CHAR16));
  Destination[Characters - 1] = CHAR_NULL;
}

/// A new option from the description and optional data of the store and
/// the chosen path: its variable at the end of the order, and its entry.
EFI_STATUS
CommitNewOption (
  BmmCallbackData  *Private,
  LoadOptionType   Type,
  UINT16           Number,
  CONST CHAR16     *Prefix,
  CHAR16           *Description,
  CONST CHAR16     *OptionalData,
  UINT32           Attributes,
  BmmMenuOption    *Menu
  )
{
  //
  // The lowest number is 0xFFFF only when every lower one is taken.
  //
  CHAR16  Name[16];
  UnicodeBufferPrint (Name, sizeof (Name), u"%s%04x", Prefix, (UINTN)Number);
  UINTN   Size = 0;
  if (gRT->GetVariable (Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND) {
    return EFI_OUT_OF_RESOURCES;
  }

  CHAR16  Text[BMM_DESCRIPTION_CHARS];
  CHAR16  Data[BMM_OPTIONAL_DATA_CHARS];
  TerminatedCopy (Text, Description, BMM_DESCRIPTION_CHARS);
  TerminatedCopy (Data, OptionalData, BMM_OPTIONAL_DATA_CHARS);
  if (Text[0] == CHAR_NULL) {
    SafeStrCpy (Description, BMM_DESCRIPTION_CHARS, Name);
    SafeStrCpy (Text, BMM_DESCRIPTION_CHARS, Name);
  }

  BmmMenuEntry  *Entry = NewBmmMenuEntry (BM_LOAD_CONTEXT_SELECT);
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  LoadOptionRecord  Option;
  EFI_STATUS        Status = BmInitializeLoadOption (
                               &Option,
                               Number,
                               Type,
                               Attributes,
                               Text,
                               Private->LoadContext->FilePathList,
                               (Data[0] == CHAR_NULL) ? nullptr : (CONST UINT8 *)Data,
                               (Data[0] == CHAR_NULL) ? 0 : (UINT32)StrSize (Data)
                               );
  if (EFI_ERROR (Status)) {
    FreeBmmMenuEntry (Entry);
    return Status;
  }

  Status = BmAddLoadOptionVariable (&Option, LOAD_OPTION_ORDER_APPEND);
  if (!EFI_ERROR (Status)) {
    if (FillEntryFromOption (Entry, &Option)) {
      ListInsertTail (&Menu->Head, &Entry->Link);
      Menu->MenuNumber++;
      Entry = nullptr;
    } else {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (Entry != nullptr) {
    FreeBmmMenuEntry (Entry);
  }

  BmFreeLoadOption (&Option);
  return Status;
}

}  // namespace

EFI_STATUS
CommitBootNext (
  BmmCallbackData  *CallbackData
  )
{
  for (LIST_ENTRY *Link = BootOptionMenu.Head.ForwardLink; Link != &BootOptionMenu.Head; Link = Link->ForwardLink) {
    ((BmmLoadContext *)BMM_MENU_ENTRY_FROM_LINK (Link)->VariableContext)->IsBootNext = FALSE;
  }

  UINT32  Index = CallbackData->BmmFakeNvData.BootNextIndex;
  if (Index == NONE_BOOTNEXT_VALUE) {
    DeleteGlobalVariable (u"BootNext");
    return EFI_SUCCESS;
  }

  //
  // The index comes from the browser.
  //
  BmmMenuEntry  *Entry = BmmMenuEntryAt (&BootOptionMenu, Index);
  if (Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  UINT16      Number = (UINT16)Entry->OptionNumber;
  EFI_STATUS  Status = SetGlobalVariable (u"BootNext", sizeof (Number), &Number);
  ((BmmLoadContext *)Entry->VariableContext)->IsBootNext = TRUE;
  CallbackData->BmmSavedNvData.BootNextIndex            = Index;
  return Status;
}

EFI_STATUS
CommitBootOptionDeletes (
  BmmCallbackData  *CallbackData
  )
{
  return CommitDeletes (&BootOptionMenu, WriteBootOrderFromMenu, u"Boot", TRUE);
}

EFI_STATUS
CommitBootOrder (
  BmmCallbackData  *CallbackData
  )
{
  EFI_STATUS  Status = CommitOrder (u"BootOrder", &BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionOrder);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }

  EFI_STATUS  Reload = LoadBootOptionMenu (CallbackData);
  return EFI_ERROR (Status) ? Status : Reload;
}

EFI_STATUS
CommitTimeout (
  BmmCallbackData  *CallbackData
  )
{
  UINT16      Timeout = CallbackData->BmmFakeNvData.AutoBootTimeout;
  EFI_STATUS  Status  = SetGlobalVariable (u"Timeout", sizeof (Timeout), &Timeout);
  if (!EFI_ERROR (Status)) {
    CallbackData->BmmSavedNvData.AutoBootTimeout = Timeout;
  }

  return Status;
}

EFI_STATUS
CommitDriverOptionDeletes (
  BmmCallbackData  *CallbackData
  )
{
  return CommitDeletes (&DriverOptionMenu, WriteDriverOrderFromMenu, u"Driver", FALSE);
}

EFI_STATUS
CommitDriverOrder (
  BmmCallbackData  *CallbackData
  )
{
  UINTN  Size = 0;
  if (gRT->GetVariable ((CHAR16 *)u"DriverOrder", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
    return LoadDriverOptionMenu (CallbackData);
  }

  EFI_STATUS  Status = CommitOrder (u"DriverOrder", &DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionOrder);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return LoadDriverOptionMenu (CallbackData);
}

EFI_STATUS
CommitConIn (
  BmmCallbackData  *CallbackData
  )
{
  return CommitConsoleVariable (u"ConIn", &ConsoleInpMenu, &BmmTerminalContext::IsConIn);
}

EFI_STATUS
CommitConOut (
  BmmCallbackData  *CallbackData
  )
{
  return CommitConsoleVariable (u"ConOut", &ConsoleOutMenu, &BmmTerminalContext::IsConOut);
}

EFI_STATUS
CommitErrOut (
  BmmCallbackData  *CallbackData
  )
{
  return CommitConsoleVariable (u"ErrOut", &ConsoleErrMenu, &BmmTerminalContext::IsStdErr);
}

EFI_STATUS
CommitNewBootOption (
  BmmCallbackData  *CallbackData
  )
{
  BmmNvData  &Edited = CallbackData->BmmFakeNvData;
  return CommitNewOption (
           CallbackData,
           LoadOptionTypeBoot,
           FreeBootOptionNumber (),
           u"Boot",
           Edited.NewBootDescription,
           Edited.NewBootOptionalData,
           LOAD_OPTION_ACTIVE,
           &BootOptionMenu
           );
}

EFI_STATUS
CommitNewDriverOption (
  BmmCallbackData  *CallbackData
  )
{
  BmmNvData  &Edited = CallbackData->BmmFakeNvData;
  return CommitNewOption (
           CallbackData,
           LoadOptionTypeDriver,
           FreeDriverOptionNumber (),
           u"Driver",
           Edited.NewDriverDescription,
           Edited.NewDriverOptionalData,
           LOAD_OPTION_ACTIVE | (Edited.NewDriverReconnect ? LOAD_OPTION_FORCE_RECONNECT : 0),
           &DriverOptionMenu
           );
}
