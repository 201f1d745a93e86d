/** @file
  The pages of the boot maintenance form set. Most forms of the static
  form set are empty: their content goes between a label with the form's
  own id and the label 0xFFFF when the user takes the goto to them, so each
  page shows the menus and the store as they are at that moment. Every
  dynamic page ends with a blank line and the commit and discard actions.

  The main page also lists the form sets of the boot-maintenance class,
  with this file's own copy of the form-set links and their list.
**/
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FormSetLinks.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "BootMaintenanceManagerUiLibHii.h"

namespace {

EFI_GUID  BootMaintenanceClassGuid = BOOT_MAINTENANCE_CLASS_GUID_VALUE;

// Start buffer of the page being built. The question helpers append to it through this global
// instead of a parameter, so two pages can't be under construction at once unless the pointer is
// swapped, as BuildBmmMainPage does.
VOID                *mStartOpCodeHandle = nullptr;
// Holds just the LABEL_END opcode. It is built once by CreatePageBuffers and reused by the page
// updates, whereas the start buffer is replaced for each page.
VOID                *mEndOpCodeHandle   = nullptr;
EFI_IFR_GUID_LABEL  *mStartLabel        = nullptr;

/// The main page's copy of the form-set links: "Missing String" of this
/// package, links without question ids, this package's blank line.
CHAR16 *
BmmMissingString (
  VOID
  )
{
  // Reads mBmmCallbackInfo when called, so that pointer must be set before the form-set links are
  // built. HiiGetString returns an allocated string, which the receiver has to free.
  return HiiGetString (mBmmCallbackInfo->BmmHiiHandle, STR_MISSING_STRING, nullptr);
}

CONST FormSetLinkStyle  mBmmLinkStyle = { BmmMissingString, FALSE, 0, STR_NULL_STRING };

// Handed by address to AddFormSetLinks when the main menu is built and released with FreePool in
// FreePageBuffers.
HiiDriverListEntry  *gHiiDriverList = nullptr;

/// A fresh start buffer whose first opcode is a label of the number.
BOOLEAN
RenewStartBuffer (
  UINT16  LabelNumber
  )
{
  // The old buffer can go because HiiUpdateForm has already put its opcodes into the form.
  // Anything appended but not yet sent is lost here.
  if (mStartOpCodeHandle != nullptr) {
    FreeOpCodeHandle (mStartOpCodeHandle);
  }

  mStartLabel        = nullptr;
  // The global is overwritten even when allocation fails, so it holds nullptr and not the freed
  // handle. If only the label fails, the new buffer stays in the global and the next renewal or
  // FreePageBuffers releases it.
  mStartOpCodeHandle = AllocateOpCodeHandle ();
  if (mStartOpCodeHandle == nullptr) {
    return FALSE;
  }

  mStartLabel = (EFI_IFR_GUID_LABEL *)CreateLabelOpCode (mStartOpCodeHandle, LabelNumber);
  return mStartLabel != nullptr;
}

// Starts a page whose label number is BmmCurrentPageId, so the caller must have set that field to
// the form being opened. FALSE means the start buffer or the end label is missing, and the
// builders then return without touching the form.
BOOLEAN
BeginPage (
  BmmCallbackData  *CallbackData
  )
{
  return RenewStartBuffer (CallbackData->BmmCurrentPageId) && (mEndOpCodeHandle != nullptr);
}

// Closes what BeginPage opened: it appends the shared footer and sends the buffer to the form.
// HiiUpdateForm replaces the opcodes between the two matching labels, so BmmCurrentPageId must not
// change between BeginPage and this call.
VOID
EndPage (
  BmmCallbackData  *CallbackData
  )
{
  CreateSubTitleOpCode (mStartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  CreateActionOpCode (mStartOpCodeHandle, KEY_VALUE_SAVE_AND_EXIT, STR_SAVE_AND_EXIT, STR_NULL_STRING,
                      EFI_IFR_FLAG_CALLBACK, 0);
  CreateActionOpCode (mStartOpCodeHandle, KEY_VALUE_NO_SAVE_AND_EXIT, STR_NO_SAVE_AND_EXIT, STR_NULL_STRING,
                      EFI_IFR_FLAG_CALLBACK, 0);
  HiiUpdateForm (CallbackData->BmmHiiHandle, &BootMaintenanceFormSetGuid, CallbackData->BmmCurrentPageId,
                 mStartOpCodeHandle, mEndOpCodeHandle);
}

/// One-of options of a table, the values their positions.
VOID *
TableOptions (
  CONST BmmValueString  *Table,
  UINTN                 Count,
  UINTN                 Default
  )
{
  VOID  *Options = AllocateOpCodeHandle ();
  // The option value is the position in the table and the table's own value field is not read, so
  // reordering a table changes the meaning of stored bytes. With Default 3, the fourth entry
  // carries the default flag. A failed option drops the whole list, so callers get either a
  // complete list or nullptr.
  for (UINTN Index = 0; (Options != nullptr) && (Index < Count); Index++) {
    if (CreateOneOfOptionOpCode (Options, Table[Index].StringToken, (Index == Default) ? EFI_IFR_OPTION_DEFAULT : 0,
                                 EFI_IFR_TYPE_NUM_SIZE_8, Index) == nullptr)
    {
      FreeOpCodeHandle (Options);
      Options = nullptr;
    }
  }

  return Options;
}

VOID
AddTableQuestion (
  UINTN                 Offset,
  EFI_STRING_ID         Prompt,
  CONST BmmValueString  *Table,
  UINTN                 Count,
  UINTN                 Default
  )
{
  // Without options the question is left out and the rest of the page is still built.
  VOID  *Options = TableOptions (Table, Count, Default);
  if (Options == nullptr) {
    return;
  }

  // The same offset gives both the question id and the place in the variable store, which is how a
  // callback can get from a question back to its field. The numeric size is one byte, matching the
  // 8-bit option values.
  CreateOneOfOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (Offset), BMM_VARSTORE_ID, (UINT16)Offset, Prompt,
                     Prompt, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  // CreateOneOfOpCode copies the options into the start buffer, so this temporary buffer is still
  // owned here and must be freed.
  FreeOpCodeHandle (Options);
}

VOID
AddBootNextQuestion (
  VOID
  )
{
  // With an empty boot menu there is nothing to choose, so the whole question is omitted,
  // including its "none" choice.
  if (BootOptionMenu.MenuNumber == 0) {
    return;
  }

  VOID  *Options = AllocateOpCodeHandle ();
  if (Options == nullptr) {
    return;
  }

  BOOLEAN  HasBootNext = FALSE;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (&BootOptionMenu, Index);
    if (Entry == nullptr) {
      break;
    }

    // Option values are menu positions, not boot option numbers. With three entries of which the
    // second is the next boot, the values are 0, 1 and 2, value 1 is the default, and the "none"
    // option below gets no default flag.
    BOOLEAN  IsBootNext = ((BmmLoadContext *)Entry->VariableContext)->IsBootNext;
    HasBootNext = HasBootNext || IsBootNext;
    CreateOneOfOptionOpCode (Options, Entry->DisplayStringToken, IsBootNext ? EFI_IFR_OPTION_DEFAULT : 0,
                             EFI_IFR_TYPE_NUM_SIZE_32, Index);
  }

  // "None" becomes the default when no listed entry is marked, so the question still has a default
  // in that case.
  CreateOneOfOptionOpCode (Options, STR_NONE, HasBootNext ? 0 : EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32,
                           NONE_BOOTNEXT_VALUE);
  CreateOneOfOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (BMM_NV_OFFSET (BootNextIndex)), BMM_VARSTORE_ID,
                     BMM_NV_OFFSET (BootNextIndex), STR_BOOT_NEXT, STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4,
                     Options, nullptr);
  FreeOpCodeHandle (Options);
}

VOID
AddTimeoutQuestion (
  VOID
  )
{
  // The range is the full 16 bits, 0 to 65535, shown in decimal. A step of 0 lets the user type
  // the number instead of stepping through values.
  CreateNumericOpCode (mStartOpCodeHandle, QUESTION_TIMEOUT_ID, BMM_VARSTORE_ID, BMM_NV_OFFSET (AutoBootTimeout),
                       STR_NUM_AUTO_BOOT, STR_HLP_AUTO_BOOT, EFI_IFR_FLAG_CALLBACK,
                       EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0xFFFF, 0, nullptr);
}

VOID
AddBmmMainMenu (
  EFI_HII_HANDLE  HiiHandle,
  VOID            *StartOpCodeHandle
  )
{
  // The first three gotos use the target form's id as their question id too, so the callback's key
  // names the form being opened.
  CreateGotoOpCode (StartOpCodeHandle, FORM_BOOT_SETUP_ID, STR_FORM_BOOT_SETUP_TITLE, STR_FORM_BOOT_SETUP_HELP,
                    EFI_IFR_FLAG_CALLBACK, FORM_BOOT_SETUP_ID);
  CreateGotoOpCode (StartOpCodeHandle, FORM_DRIVER_SETUP_ID, STR_FORM_DRIVER_SETUP_TITLE, STR_FORM_DRIVER_SETUP_HELP,
                    EFI_IFR_FLAG_CALLBACK, FORM_DRIVER_SETUP_ID);
  CreateGotoOpCode (StartOpCodeHandle, FORM_CON_MAIN_ID, STR_FORM_CON_MAIN_TITLE, STR_FORM_CON_MAIN_HELP,
                    EFI_IFR_FLAG_CALLBACK, FORM_CON_MAIN_ID);
  // This goto targets the main form itself, so the key is what sets it apart and the work has to
  // be done in the callback.
  CreateGotoOpCode (StartOpCodeHandle, FORM_MAIN_ID, STR_BOOT_FROM_FILE, STR_BOOT_FROM_FILE_HELP,
                    EFI_IFR_FLAG_CALLBACK, KEY_VALUE_BOOT_FROM_FILE);
  AddFormSetLinks (HiiHandle, &BootMaintenanceClassGuid, nullptr, StartOpCodeHandle, &mBmmLinkStyle, &gHiiDriverList);
  CreateSubTitleOpCode (StartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  // These two helpers write to mStartOpCodeHandle and not to the StartOpCodeHandle parameter. Both
  // must be the same buffer, otherwise the questions land on another page.
  AddBootNextQuestion ();
  AddTimeoutQuestion ();
}

/// The checkbox page of the delete marks of a menu.
VOID
BuildDeletePage (
  BmmCallbackData  *CallbackData,
  BmmMenuOption    *Menu,
  UINTN            MarksOffset,
  UINTN            TouchedOffset
  )
{
  if (!BeginPage (CallbackData)) {
    return;
  }

  // Marks and touched flags are byte arrays inside BmmNvData, addressed by offset so that one
  // builder serves boot and driver options. The saved copy is reached with the same offset.
  UINT8  *Marks        = (UINT8 *)&CallbackData->BmmFakeNvData + MarksOffset;
  UINT8  *SavedMarks   = (UINT8 *)&CallbackData->BmmSavedNvData + MarksOffset;
  UINT8  *Touched      = (UINT8 *)&CallbackData->BmmFakeNvData + TouchedOffset;
  for (UINTN Index = 0; (Index < Menu->MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmMenuEntry    *Entry   = BmmMenuEntryAt (Menu, Index);
    BmmLoadContext  *Context = (Entry == nullptr) ? nullptr : (BmmLoadContext *)Entry->VariableContext;
    // Skipped entries still use up their index, so a check box stays tied to its menu position. If
    // entry 1 is legacy, entry 2 still uses mark 2.
    if ((Context == nullptr) || Context->IsLegacy) {
      continue;
    }

    Context->Deleted = FALSE;
    // A mark that was set without its touched flag is dropped, in both copies so that they stay
    // equal at this position. A mark with the touched flag survives reopening the page.
    if ((Marks[Index] != 0) && (Touched[Index] == 0)) {
      Marks[Index]      = 0;
      SavedMarks[Index] = 0;
    }

    CreateCheckBoxOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (MarksOffset + Index), BMM_VARSTORE_ID,
                          (UINT16)(MarksOffset + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                          EFI_IFR_FLAG_CALLBACK, 0, nullptr);
  }

  EndPage (CallbackData);
}

/// The list of a menu's entries as gotos to their description page.
VOID
BuildChoiceListPage (
  BmmCallbackData  *CallbackData,
  BmmMenuOption    *Menu,
  EFI_FORM_ID      Target,
  EFI_QUESTION_ID  KeyBase,
  UINTN            Most
  )
{
  if (!BeginPage (CallbackData)) {
    return;
  }

  // Most is the highest allowed index, not a count, hence the <=. Callers pass last key minus
  // first key, so KeyBase + Index cannot run past the key range; entries beyond it are not listed.
  for (UINTN Index = 0; (Index < Menu->MenuNumber) && (Index <= Most); Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (Menu, Index);
    if (Entry != nullptr) {
      // The question id carries the menu position: entry 3 gets KeyBase + 3. Missing entries are
      // skipped without shifting the keys of later ones.
      CreateGotoOpCode (mStartOpCodeHandle, Target, Entry->DisplayStringToken, Entry->HelpStringToken,
                        EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID)(KeyBase + Index));
    }
  }

  EndPage (CallbackData);
}

/// The description page of a new option: its name, the description and
/// optional-data questions (and the reconnect check box of a driver), and
/// the commit and discard actions.
struct DescriptionPage {
  // Byte offsets into BmmNvData, narrowed to 16 bits when the questions are created. The ids below
  // are given separately because these questions don't derive theirs from the offset.
  UINTN              DescriptionOffset;
  UINTN              OptionalDataOffset;
  EFI_QUESTION_ID    Description;
  EFI_QUESTION_ID    OptionalData;
  EFI_QUESTION_ID    Reconnect;           ///< 0: none
  EFI_QUESTION_ID    Commit;
  EFI_QUESTION_ID    Discard;
};

// Appends to the current start buffer, after the subtitle that names the option. It adds its own
// commit and discard actions, so EndPage must not be used for these pages or the footer would
// appear twice.
VOID
AddDescriptionQuestions (
  CONST DescriptionPage  &Page
  )
{
  CreateSubTitleOpCode (mStartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  // The description must have 6 to 75 characters, while the optional data may be empty and goes up
  // to 120. The 75 matches the limit BuildChosenHandlePage uses when it fills in the description.
  CreateStringOpCode (mStartOpCodeHandle, Page.Description, BMM_VARSTORE_ID, (UINT16)Page.DescriptionOffset,
                      STR_LOAD_OPTION_DESC, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, 0, 6, 75, nullptr);
  CreateStringOpCode (mStartOpCodeHandle, Page.OptionalData, BMM_VARSTORE_ID, (UINT16)Page.OptionalDataOffset,
                      STR_OPTIONAL_DATA, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, 0, 0, 120, nullptr);
  if (Page.Reconnect != 0) {
    CreateCheckBoxOpCode (mStartOpCodeHandle, Page.Reconnect, BMM_VARSTORE_ID, BMM_NV_OFFSET (NewDriverReconnect),
                          STR_LOAD_OPTION_FORCE_RECON, STR_LOAD_OPTION_FORCE_RECON, 0, EFI_IFR_CHECKBOX_DEFAULT,
                          nullptr);
  }

  CreateSubTitleOpCode (mStartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  CreateActionOpCode (mStartOpCodeHandle, Page.Commit, STR_SAVE_AND_EXIT, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, 0);
  CreateActionOpCode (mStartOpCodeHandle, Page.Discard, STR_NO_SAVE_AND_EXIT, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK,
                      0);
}

CONST DescriptionPage  mDeviceDescriptionPage = {
  BMM_NV_OFFSET (NewBootDescription), BMM_NV_OFFSET (NewBootOptionalData), KEY_VALUE_DEVICE_DESCRIPTION,
  KEY_VALUE_DEVICE_OPTIONAL_DATA, 0, KEY_VALUE_SAVE_AND_EXIT_DEVICE, KEY_VALUE_NO_SAVE_AND_EXIT_DEVICE
};

CONST DescriptionPage  mHandleDescriptionPage = {
  BMM_NV_OFFSET (NewDriverDescription), BMM_NV_OFFSET (NewDriverOptionalData), KEY_VALUE_HANDLE_DESCRIPTION,
  KEY_VALUE_HANDLE_OPTIONAL_DATA, KEY_VALUE_HANDLE_RECONNECT, KEY_VALUE_SAVE_AND_EXIT_HANDLE,
  KEY_VALUE_NO_SAVE_AND_EXIT_HANDLE
};

/// The new option's fields in both copies, unless the user is editing them.
VOID
ForgetNewOptionFields (
  BmmCallbackData  *CallbackData,
  BOOLEAN          Boot
  )
{
  // The edited flags are not tested here; callers check them first. Clearing both copies keeps
  // them equal in these fields.
  BmmNvData  *Copies[] = { &CallbackData->BmmFakeNvData, &CallbackData->BmmSavedNvData };
  for (BmmNvData *Data : Copies) {
    if (Boot) {
      ZeroMem (Data->NewBootOptionalData, sizeof (Data->NewBootOptionalData));
      ZeroMem (Data->NewBootDescription, sizeof (Data->NewBootDescription));
    } else {
      ZeroMem (Data->NewDriverOptionalData, sizeof (Data->NewDriverOptionalData));
      ZeroMem (Data->NewDriverDescription, sizeof (Data->NewDriverDescription));
    }
  }
}

}  // namespace

// Must succeed before the pages other than the main one can be built, since they need the end
// label. Label 0 is a placeholder, because the start buffer is renewed with the page's own label.
// On failure whatever was allocated is released again.
EFI_STATUS
CreatePageBuffers (
  VOID
  )
{
  mEndOpCodeHandle = AllocateOpCodeHandle ();
  if ((mEndOpCodeHandle == nullptr) || (CreateLabelOpCode (mEndOpCodeHandle, LABEL_END) == nullptr) ||
      !RenewStartBuffer (0))
  {
    FreePageBuffers ();
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

VOID
FreePageBuffers (
  VOID
  )
{
  // Pointers to the globals are used so that they can be reset as well as freed. A second call, or
  // one after a partly failed CreatePageBuffers, then finds nothing left to free.
  VOID  **Handles[] = { &mStartOpCodeHandle, &mEndOpCodeHandle };
  for (VOID **Handle : Handles) {
    if (*Handle != nullptr) {
      FreeOpCodeHandle (*Handle);
      *Handle = nullptr;
    }
  }

  mStartLabel = nullptr;
  if (gHiiDriverList != nullptr) {
    FreePool (gHiiDriverList);
    gHiiDriverList = nullptr;
  }
}

VOID
ClearPage (
  EFI_FORM_ID      PageId,
  BmmCallbackData  *CallbackData
  )
{
  // Sending just the two labels empties the form between them. It takes the form id as a
  // parameter, so it does not depend on BmmCurrentPageId.
  if (RenewStartBuffer (PageId) && (mEndOpCodeHandle != nullptr)) {
    HiiUpdateForm (CallbackData->BmmHiiHandle, &BootMaintenanceFormSetGuid, PageId, mStartOpCodeHandle,
                   mEndOpCodeHandle);
  }
}

VOID
BuildBmmMainPage (
  BmmCallbackData  *CallbackData
  )
{
  // The main form has its own pair of labels, so it gets two private buffers and doesn't need
  // CreatePageBuffers. If any allocation or label fails, the form keeps its previous content.
  VOID  *Start = AllocateOpCodeHandle ();
  VOID  *End   = AllocateOpCodeHandle ();
  VOID  *Saved = mStartOpCodeHandle;
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, LABEL_FORM_MAIN_START) != nullptr) &&
      (CreateLabelOpCode (End, LABEL_FORM_MAIN_END) != nullptr))
  {
    //
    // The questions' builders add to the start buffer.
    //
    mStartOpCodeHandle = Start;
    AddBmmMainMenu (CallbackData->BmmHiiHandle, Start);
    // Start is freed at the end of this function, so the global must point back to the saved
    // buffer by then. Otherwise the next RenewStartBuffer would free Start a second time.
    mStartOpCodeHandle = Saved;
    HiiUpdateForm (CallbackData->BmmHiiHandle, &BootMaintenanceFormSetGuid, FORM_MAIN_ID, Start, End);
  }

  VOID  *Handles[] = { Start, End };
  for (VOID *Handle : Handles) {
    if (Handle != nullptr) {
      FreeOpCodeHandle (Handle);
    }
  }
}

VOID
BuildBootDeletePage (
  BmmCallbackData  *CallbackData
  )
{
  BuildDeletePage (CallbackData, &BootOptionMenu, BMM_NV_OFFSET (BootOptionDel), BMM_NV_OFFSET (BootDelTouched));
}

VOID
BuildDriverDeletePage (
  BmmCallbackData  *CallbackData
  )
{
  BuildDeletePage (CallbackData, &DriverOptionMenu, BMM_NV_OFFSET (DriverOptionDel), BMM_NV_OFFSET (DriverDelTouched));
}

VOID
BuildComListPage (
  BmmCallbackData  *CallbackData
  )
{
  BuildChoiceListPage (CallbackData, &ComTerminalMenu, FORM_CON_COM_SETUP_ID, TERMINAL_KEY_BASE,
                       TERMINAL_KEY_LAST - TERMINAL_KEY_BASE);
}

VOID
BuildComAttributePage (
  BmmCallbackData  *CallbackData
  )
{
  UINTN  Terminal = CallbackData->CurrentTerminal;
  // BeginPage comes last in the test, so an out-of-range terminal leaves the current start buffer
  // alone.
  if ((Terminal >= ComTerminalMenu.MenuNumber) || (Terminal >= BMM_MAX_MENU_NUMBER) || !BeginPage (CallbackData)) {
    return;
  }

  // The settings are arrays of one byte per terminal, so terminal 2 has its baud rate at the
  // array's offset plus 2. The last argument is the position of the default in the table, not its
  // value.
  AddTableQuestion (BMM_NV_OFFSET (COMBaudRate) + Terminal, STR_COM_BAUD_RATE, BaudRateList, BMM_BAUD_RATE_COUNT, 0);
  AddTableQuestion (BMM_NV_OFFSET (COMDataRate) + Terminal, STR_COM_DATA_BITS, DataBitsList, BMM_DATA_BITS_COUNT, 3);
  AddTableQuestion (BMM_NV_OFFSET (COMParity) + Terminal, STR_COM_PARITY, ParityList, BMM_PARITY_COUNT, 0);
  AddTableQuestion (BMM_NV_OFFSET (COMStopBits) + Terminal, STR_COM_STOP_BITS, StopBitsList, BMM_STOP_BITS_COUNT, 0);

  // TerminalTypeStrings holds bare string tokens, so a temporary table is built in the form
  // AddTableQuestion expects. It may live on the stack because the options are created before the
  // call returns.
  BmmValueString  Types[BMM_TERMINAL_TYPE_COUNT];
  for (UINTN Index = 0; Index < BMM_TERMINAL_TYPE_COUNT; Index++) {
    Types[Index] = { Index, TerminalTypeStrings[Index] };
  }

  AddTableQuestion (BMM_NV_OFFSET (COMTermType) + Terminal, STR_COM_TERMI_TYPE, Types, BMM_TERMINAL_TYPE_COUNT, 0);
  AddTableQuestion (BMM_NV_OFFSET (COMFlowCtrl) + Terminal, STR_COM_FLOWCONTROL, FlowControlOptions, 2, 0);
  EndPage (CallbackData);
}

VOID
BuildConsolePage (
  EFI_FORM_ID      PageId,
  BmmMenuOption    *ConsoleMenu,
  BmmCallbackData  *CallbackData
  )
{
  UINTN  Offset;
  // A pointer to member picks which of the terminal's three flags the page shows, so the loop over
  // terminals is the same for input, output and error. An unknown page id returns before any
  // buffer or check is changed.
  BOOLEAN BmmTerminalContext::*Member;
  switch (PageId) {
    case FORM_CON_IN_ID:
      Offset = BMM_NV_OFFSET (ConsoleInChecks);
      Member = &BmmTerminalContext::IsConIn;
      break;
    case FORM_CON_OUT_ID:
      Offset = BMM_NV_OFFSET (ConsoleOutChecks);
      Member = &BmmTerminalContext::IsConOut;
      break;
    case FORM_CON_ERR_ID:
      Offset = BMM_NV_OFFSET (ConsoleErrChecks);
      Member = &BmmTerminalContext::IsStdErr;
      break;
    default:
      return;
  }

  if (!BeginPage (CallbackData)) {
    return;
  }

  UINT8  *Checks = (UINT8 *)&CallbackData->BmmFakeNvData + Offset;
  UINTN  Index   = 0;
  for (; (Index < ConsoleMenu->MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (ConsoleMenu, Index);
    if (Entry == nullptr) {
      break;
    }

    BOOLEAN  Active = ((BmmConsoleContext *)Entry->VariableContext)->IsActive;
    // The checks are rewritten from the menu contexts each time the page is built, so a change has
    // to reach the context or reopening the page drops it.
    Checks[Index] = Active;
    CreateCheckBoxOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (Offset + Index), BMM_VARSTORE_ID,
                          (UINT16)(Offset + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                          EFI_IFR_FLAG_CALLBACK, Active ? EFI_IFR_CHECKBOX_DEFAULT : 0, nullptr);
  }

  // Index carries on from the console entries, so both groups share one array. With two consoles
  // and three terminals, the consoles use checks 0 and 1 and the terminals 2 to 4. Code that reads
  // the checks must split them the same way.
  for (UINTN Terminal = 0; (Terminal < ComTerminalMenu.MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Terminal++, Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (&ComTerminalMenu, Terminal);
    if (Entry == nullptr) {
      break;
    }

    BOOLEAN  Member_ = ((BmmTerminalContext *)Entry->VariableContext)->*Member;
    Checks[Index] = Member_;
    CreateCheckBoxOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (Offset + Index), BMM_VARSTORE_ID,
                          (UINT16)(Offset + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                          EFI_IFR_FLAG_CALLBACK, Member_ ? EFI_IFR_CHECKBOX_DEFAULT : 0, nullptr);
  }

  EndPage (CallbackData);
}

VOID
BuildOrderPage (
  EFI_FORM_ID      PageId,
  BmmMenuOption    *OptionMenu,
  BmmCallbackData  *CallbackData
  )
{
  // Any page id other than FORM_BOOT_CHG_ID is treated as the driver order. The id selects just
  // the data; the update goes to BmmCurrentPageId, so the two have to agree.
  BOOLEAN  Boot = (PageId == FORM_BOOT_CHG_ID);
  if (!BeginPage (CallbackData)) {
    return;
  }

  UINT32  *Order      = Boot ? CallbackData->BmmFakeNvData.BootOptionOrder : CallbackData->BmmFakeNvData.DriverOptionOrder;
  UINT32  *SavedOrder = Boot ? CallbackData->BmmSavedNvData.BootOptionOrder : CallbackData->BmmSavedNvData.DriverOptionOrder;
  //
  // The user's order stays until it is committed; otherwise the page shows
  // the menu as it is now.
  //
  if (CompareMem (Order, SavedOrder, BMM_MAX_MENU_NUMBER * sizeof (UINT32)) == 0) {
    if (Boot) {
      FillBootOptionOrder (CallbackData);
    } else {
      FillDriverOptionOrder (CallbackData);
    }
  }

  VOID  *Options = AllocateOpCodeHandle ();
  // Order holds option numbers plus one, which leaves 0 free to end the list. An order of 4, 1, 0
  // shows option 3, then option 0, and stops.
  for (UINTN Position = 0; (Options != nullptr) && (Position < BMM_MAX_MENU_NUMBER) && (Order[Position] != 0); Position++) {
    for (LIST_ENTRY *Link = OptionMenu->Head.ForwardLink; Link != &OptionMenu->Head; Link = Link->ForwardLink) {
      BmmMenuEntry  *Entry = BMM_MENU_ENTRY_FROM_LINK (Link);
      // The option keeps the plus-one value, so what the browser writes back has the same form as
      // Order. A number with no entry in the menu is left out of the list.
      if (Entry->OptionNumber == (UINTN)Order[Position] - 1) {
        CreateOneOfOptionOpCode (Options, Entry->DisplayStringToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, Order[Position]);
        break;
      }
    }
  }

  if ((Options != nullptr) && (OptionMenu->MenuNumber > 0)) {
    UINTN  Offset = Boot ? BMM_NV_OFFSET (BootOptionOrder) : BMM_NV_OFFSET (DriverOptionOrder);
    CreateOrderedListOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (Offset), BMM_VARSTORE_ID, (UINT16)Offset,
                             STR_CHANGE_ORDER, STR_CHANGE_ORDER, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, BMM_MAX_MENU_NUMBER,
                             Options, nullptr);
  }

  if (Options != nullptr) {
    FreeOpCodeHandle (Options);
  }

  EndPage (CallbackData);
}

VOID
BuildConModePage (
  BmmCallbackData  *CallbackData
  )
{
  if (!BeginPage (CallbackData)) {
    return;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Text    = gST->ConOut;
  VOID                             *Options = AllocateOpCodeHandle ();
  UINTN                            Offered  = 0;
  FindSetupTextMode (CallbackData);
  // The option value is the mode number and not the position in the list, so skipped modes don't
  // shift the others. If mode 1 can't be queried, the values are 0, 2 and so on. A text mode
  // number may be unsupported even below MaxMode, hence the skip on error.
  for (INT32 Mode = 0; (Options != nullptr) && (Text != nullptr) && (Mode < Text->Mode->MaxMode); Mode++) {
    UINTN  Columns = 0, Rows = 0;
    if (EFI_ERROR (Text->QueryMode (Text, (UINTN)Mode, &Columns, &Rows))) {
      continue;
    }

    CHAR16  Name[32];
    UnicodeBufferPrint (Name, sizeof (Name), u"%d x %d", (INT32)Columns, (INT32)Rows);
    EFI_STRING_ID  Id = BmmNewString (Name);
    if ((Id != 0) &&
        (CreateOneOfOptionOpCode (Options, Id, (Mode == CallbackData->BmmFakeNvData.ConOutModeIndex) ? EFI_IFR_OPTION_DEFAULT : 0,
                                  EFI_IFR_TYPE_NUM_SIZE_16, (UINT64)Mode) != nullptr))
    {
      Offered++;
    }
  }

  // Offered counts options that were really created. With none, the question is left out, since a
  // one-of needs something to choose, and the page shows just its footer.
  if (Offered > 0) {
    CreateOneOfOpCode (mStartOpCodeHandle, QUESTION_ID_OF_OFFSET (BMM_NV_OFFSET (ConOutModeIndex)), BMM_VARSTORE_ID,
                       BMM_NV_OFFSET (ConOutModeIndex), STR_CON_MODE_SETUP, STR_CON_MODE_SETUP,
                       EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options, nullptr);
  }

  if (Options != nullptr) {
    FreeOpCodeHandle (Options);
  }

  EndPage (CallbackData);
}

VOID
OpenDynamicPage (
  EFI_QUESTION_ID  QuestionId,
  BmmCallbackData  *CallbackData
  )
{
  // The goto's question id doubles as the form id here. Clearing first means that a builder which
  // gives up early leaves an empty form and not the content of an earlier visit.
  ClearPage (QuestionId, CallbackData);
  switch (QuestionId) {
    case FORM_BOOT_CHG_ID:
      BuildOrderPage (FORM_BOOT_CHG_ID, &BootOptionMenu, CallbackData);
      break;
    case FORM_DRV_CHG_ID:
      BuildOrderPage (FORM_DRV_CHG_ID, &DriverOptionMenu, CallbackData);
      break;
    case FORM_CON_IN_ID:
      BuildConsolePage (FORM_CON_IN_ID, &ConsoleInpMenu, CallbackData);
      break;
    case FORM_CON_OUT_ID:
      BuildConsolePage (FORM_CON_OUT_ID, &ConsoleOutMenu, CallbackData);
      break;
    case FORM_CON_ERR_ID:
      BuildConsolePage (FORM_CON_ERR_ID, &ConsoleErrMenu, CallbackData);
      break;
    default:
      break;
  }
}

VOID
ShowChosenFileName (
  BmmCallbackData           *CallbackData,
  EFI_FORM_ID               PageId,
  EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  CHAR16         *Name  = FileNameOfDevicePath (FilePath);
  // BmmNewString has its own copy in the string package, so Name can be freed right after. No
  // name, or a token of 0 from a failed string, ends up as the blank string.
  EFI_STRING_ID  Token  = (Name == nullptr) ? STR_NULL_STRING : BmmNewString (Name);
  if (Name != nullptr) {
    FreePool (Name);
  }

  // Text the user has already typed survives choosing another file. Without the edited flag, the
  // fields left from an earlier option are cleared, even if the form update below cannot be made.
  if ((PageId == FORM_BOOT_ADD_ID) && !CallbackData->BmmFakeNvData.NewBootEdited) {
    ForgetNewOptionFields (CallbackData, TRUE);
  } else if ((PageId == FORM_DRV_ADD_FILE_ID) && !CallbackData->BmmFakeNvData.NewDriverEdited) {
    ForgetNewOptionFields (CallbackData, FALSE);
  }

  if (RenewStartBuffer (PageId) && (mEndOpCodeHandle != nullptr)) {
    CreateSubTitleOpCode (mStartOpCodeHandle, (Token == 0) ? STR_NULL_STRING : Token, 0, 0, 0);
    HiiUpdateForm (CallbackData->BmmHiiHandle, &BootMaintenanceFormSetGuid, PageId, mStartOpCodeHandle,
                   mEndOpCodeHandle);
  }
}

VOID
BuildBootDeviceListPage (
  BmmCallbackData  *CallbackData
  )
{
  // The menu is reloaded before the list is built, so the keys match the entries now in
  // BootDeviceMenu. BuildChosenHandlePage looks its index up in that same menu, so it must not be
  // reloaded between showing the list and handling the choice.
  LoadBootDeviceMenu ();
  BuildChoiceListPage (CallbackData, &BootDeviceMenu, FORM_BOOT_DEVICE_DESC_ID, BOOT_DEVICE_KEY_BASE,
                       BOOT_DEVICE_KEY_LAST - BOOT_DEVICE_KEY_BASE);
}

VOID
BuildDriverHandleListPage (
  BmmCallbackData  *CallbackData
  )
{
  // As with the boot devices, the positions used as keys hold until DriverHandleMenu is loaded
  // again.
  LoadDriverHandleMenu ();
  BuildChoiceListPage (CallbackData, &DriverHandleMenu, FORM_DRV_ADD_HANDLE_DESC_ID, DRIVER_HANDLE_KEY_BASE,
                       DRIVER_HANDLE_KEY_LAST - DRIVER_HANDLE_KEY_BASE);
}

VOID
BuildChosenHandlePage (
  BmmCallbackData  *CallbackData,
  EFI_FORM_ID      PageId,
  UINTN            Index
  )
{
  BOOLEAN       Boot  = (PageId == FORM_BOOT_DEVICE_DESC_ID);
  BmmMenuEntry  *Entry = BmmMenuEntryAt (Boot ? &BootDeviceMenu : &DriverHandleMenu, Index);
  if (Entry == nullptr) {
    return;
  }

  // LoadContext owns its path and frees it when another one is chosen, so it gets a duplicate and
  // the menu entry keeps its own. Duplicating before freeing the old path leaves the previous
  // choice intact if memory runs out.
  EFI_DEVICE_PATH_PROTOCOL  *Copy = DuplicateDevicePath (((BmmHandleContext *)Entry->VariableContext)->DevicePath);
  if (Copy == nullptr) {
    return;
  }

  if (CallbackData->LoadContext->FilePathList != nullptr) {
    FreePool (CallbackData->LoadContext->FilePathList);
  }

  CallbackData->LoadContext->FilePathList = Copy;
  BmmNvData  &Edited = CallbackData->BmmFakeNvData;
  if (!(Boot ? Edited.NewBootEdited : Edited.NewDriverEdited)) {
    ForgetNewOptionFields (CallbackData, Boot);
    //
    // The device's own description is where the user starts from.
    //
    if (Boot) {
      // At most 75 characters are taken, the longest the description question accepts. The text
      // goes to the edited copy alone, so it differs from the cleared saved copy. Drivers get no
      // such start value.
      SafeStrnCpy (Edited.NewBootDescription, BMM_DESCRIPTION_CHARS, Entry->DisplayString, 75);
    }
  }

  if (RenewStartBuffer (PageId) && (mEndOpCodeHandle != nullptr)) {
    CreateSubTitleOpCode (mStartOpCodeHandle, Entry->DisplayStringToken, 0, 0, 0);
    // The page structure supplies ids and offsets for the chosen kind. The device page has a
    // Reconnect id of 0 and so shows no reconnect check box.
    AddDescriptionQuestions (Boot ? mDeviceDescriptionPage : mHandleDescriptionPage);
    HiiUpdateForm (CallbackData->BmmHiiHandle, &BootMaintenanceFormSetGuid, PageId, mStartOpCodeHandle,
                   mEndOpCodeHandle);
  }
}
