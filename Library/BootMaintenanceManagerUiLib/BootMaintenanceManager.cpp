/** @file
  The boot maintenance form set: its "BmmData" store and configuration
  access, the page-id bookkeeping, the discard of a page, and the library's
  construction.

  All edits go into the edit buffer, which the browser keeps a copy of; a
  callback reads the browser's copy first and writes the buffer back last.
  Nothing reaches a variable before the browser submits the store: then
  RouteConfig commits each group of fields that differs from the saved copy,
  in a fixed order, and stops at the first that fails.

  Question ids, indexes and positions arrive from the browser; each is
  checked against the menu or array it names before it is used.
**/
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigRouting.h>

#include "BootMaintenanceManagerUiLibHii.h"

// Names the form set and, together with BMM_STORE_NAME, the store: configuration headers are
// matched against this pair, and the browser's copy of the store is read and written under it.
EFI_GUID  BootMaintenanceFormSetGuid    = BOOT_MAINTENANCE_FORMSET_GUID_VALUE;
/// The vendor node of the path on the library's handle.
EFI_GUID  BootMaintenanceDevicePathGuid = BOOT_MAINTENANCE_DEVICE_PATH_GUID_VALUE;

namespace {

/// The token of the boot manager's time-out.
constexpr UINTN  kBootTimeoutToken = 0x0F;

// This object itself is installed on the library's handle by the constructor, and the destructor
// passes the same address to take it off again, so it has to stay in static storage.
SetupPageDevicePath  mBmmDevicePath = SETUP_PAGE_DEVICE_PATH (BOOT_MAINTENANCE_DEVICE_PATH_GUID_VALUE);

// The initializer goes by position, so a member added to BmmCallbackData needs its value here in
// the same place. The three functions are filled in statically because the constructor publishes
// the address of BmmConfigAccess without setting it up first.
BmmCallbackData  mBmmCallbackData = {
  BMM_CALLBACK_DATA_SIGNATURE,
  nullptr,
  nullptr,
  { BmmExtractConfig, BmmRouteConfig, BmmCallback },
  nullptr,
  nullptr,
  0,
  FORM_MAIN_ID,
  FORM_MAIN_ID,
  {},
  {}
};

/// The main page is built at the first opening of the form set.
BOOLEAN  mMainPageBuilt = FALSE;
/// Whether the constructor got as far as the menus (the destructor frees
/// only what was made).
BOOLEAN  mMenusBuilt = FALSE;

/// The hexadecimal letters of the value of an "&OFFSET=" search text in
/// lower case.
VOID
LowerHexInConfig (
  CHAR16  *Search
  )
{
  // Conversion starts behind the "=", because the letters of "OFFSET" include E and F and would be
  // changed too: "&OFFSET=001A" becomes "&OFFSET=001a", not "&offset=001a" or a mix of both.
  CHAR16  *Value = StrStr (Search, u"=");
  for (CHAR16 *Digit = (Value == nullptr) ? Search : Value + 1; *Digit != CHAR_NULL; Digit++) {
    if ((*Digit >= u'A') && (*Digit <= u'F')) {
      *Digit = (CHAR16)(*Digit - u'A' + u'a');
    }
  }
}

// Gate for both configuration functions: a header has to match in GUID and in store name before
// the edit buffer is read or written on its behalf.
BOOLEAN
NamesBmmStore (
  CONST EFI_STRING  ConfigHeader
  )
{
  return ConfigHeaderMatches (ConfigHeader, &BootMaintenanceFormSetGuid, BMM_STORE_NAME);
}

BOOLEAN
Differs (
  CONST VOID  *First,
  CONST VOID  *Second,
  UINTN       Size
  )
{
  return CompareMem (First, Second, Size) != 0;
}

/// The COM settings of any terminal differ: the offset of the first of the
/// six arrays (in the order they are listed) in which one does, or 0.
UINTN
ChangedComField (
  CONST BmmNvData  &Edited,
  CONST BmmNvData  &Saved
  )
{
  // The listing order decides which offset is reported when several settings differ: with a
  // changed parity and a changed stop bits value, the stop bits offset is returned. Since 0 means
  // "no difference", none of these arrays may sit at offset 0 of BmmNvData.
  CONST UINTN  Fields[] = {
    BMM_NV_OFFSET (COMBaudRate), BMM_NV_OFFSET (COMDataRate), BMM_NV_OFFSET (COMStopBits),
    BMM_NV_OFFSET (COMParity),   BMM_NV_OFFSET (COMTermType), BMM_NV_OFFSET (COMFlowCtrl)
  };
  // Each array holds one byte per terminal, so the number of terminals is also the number of bytes
  // to compare. The cap keeps the comparison inside the arrays when there are more terminals than
  // the store has room for.
  UINTN        Terminals = MIN (ComTerminalMenu.MenuNumber, (UINTN)BMM_MAX_MENU_NUMBER);
  for (UINTN Field : Fields) {
    if (Differs ((CONST UINT8 *)&Edited + Field, (CONST UINT8 *)&Saved + Field, Terminals)) {
      return Field;
    }
  }

  return 0;
}

/// The place of the BootNext option in the boot menu, or "none".
UINT32
BootNextPosition (
  VOID
  )
{
  // The result is a position in the menu, not an option number, so it goes stale as soon as the
  // menu is reordered or loaded again. The first marked entry wins; an empty menu gives
  // NONE_BOOTNEXT_VALUE.
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (&BootOptionMenu, Index);
    if ((Entry != nullptr) && ((BmmLoadContext *)Entry->VariableContext)->IsBootNext) {
      return (UINT32)Index;
    }
  }

  return NONE_BOOTNEXT_VALUE;
}

/// Moves the delete marks of the store into the menu's entries and clears
/// them (and their touched marks) in the store.
VOID
MoveDeleteMarks (
  BmmMenuOption  *Menu,
  UINT8          *Marks,
  UINT8          *Touched
  )
{
  // Marks belong to entries by position, so this has to run while the menu still has the order the
  // user saw. Entries beyond the store's arrays have no mark and keep the Deleted value they had.
  for (UINTN Index = 0; (Index < Menu->MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (Menu, Index);
    if (Entry != nullptr) {
      ((BmmLoadContext *)Entry->VariableContext)->Deleted = Marks[Index];
    }

    // With the marks back at 0 here, the copy made at the end of a complete commit holds zeros as
    // well. A mark set later therefore shows up as a difference again, even at the same position.
    Marks[Index]   = 0;
    Touched[Index] = 0;
  }
}

/// The commits of a submitted store, in their order; the offset of the
/// field group that failed goes to *FailedField.
EFI_STATUS
CommitChangedGroups (
  BmmCallbackData  *Private,
  UINTN            *FailedField
  )
{
  BmmNvData   &Edited = Private->BmmFakeNvData;
  BmmNvData   &Saved  = Private->BmmSavedNvData;
  EFI_STATUS  Status;

// Relies on the Status and FailedField of the enclosing function and returns from it on failure.
// Commit is evaluated only when Changed holds, so an unchanged group causes no call at all.
#define BMM_COMMIT_IF(Changed, Offset, Commit) \
  if (Changed) {                               \
    Status = (Commit);                         \
    if (EFI_ERROR (Status)) {                  \
      *FailedField = (Offset);                 \
      return Status;                           \
    }                                          \
  }

#define BMM_FIELD_CHANGED(Field)  Differs (&Edited.Field, &Saved.Field, sizeof (Edited.Field))

  // BootNextIndex is a menu position, so it is resolved first, before the deletes below can shift
  // the entries. If the user picked position 3 and position 1 were deleted earlier, 3 would name a
  // different option.
  BMM_COMMIT_IF (BMM_FIELD_CHANGED (BootNextIndex), BMM_NV_OFFSET (BootNextIndex), CommitBootNext (Private));
  if (BMM_FIELD_CHANGED (BootOptionDel)) {
    // The delete commit receives only Private, and by then the marks in the store are cleared; it
    // has to find its work in the Deleted flags of the menu entries.
    MoveDeleteMarks (&BootOptionMenu, Edited.BootOptionDel, Edited.BootDelTouched);
    BMM_COMMIT_IF (TRUE, BMM_NV_OFFSET (BootOptionDel), CommitBootOptionDeletes (Private));
  }

  BMM_COMMIT_IF (BMM_FIELD_CHANGED (BootOptionOrder), BMM_NV_OFFSET (BootOptionOrder), CommitBootOrder (Private));
  BMM_COMMIT_IF (BMM_FIELD_CHANGED (AutoBootTimeout), BMM_NV_OFFSET (AutoBootTimeout), CommitTimeout (Private));
  if (BMM_FIELD_CHANGED (DriverOptionDel)) {
    MoveDeleteMarks (&DriverOptionMenu, Edited.DriverOptionDel, Edited.DriverDelTouched);
    BMM_COMMIT_IF (TRUE, BMM_NV_OFFSET (DriverOptionDel), CommitDriverOptionDeletes (Private));
  }

  BMM_COMMIT_IF (BMM_FIELD_CHANGED (DriverOptionOrder), BMM_NV_OFFSET (DriverOptionOrder), CommitDriverOrder (Private));
  BMM_COMMIT_IF (BMM_FIELD_CHANGED (ConOutModeIndex), BMM_NV_OFFSET (ConOutModeIndex), CommitConsoleMode (Private));

  // Terminal settings have no commit of their own: one changed setting runs all three console
  // commits, and each reports the same field on failure. The check boxes are compared separately
  // below, so a console can be committed twice in one submit.
  UINTN  ComField = ChangedComField (Edited, Saved);
  BMM_COMMIT_IF (ComField != 0, ComField, CommitConIn (Private));
  BMM_COMMIT_IF (ComField != 0, ComField, CommitConOut (Private));
  BMM_COMMIT_IF (ComField != 0, ComField, CommitErrOut (Private));

  BMM_COMMIT_IF (BMM_FIELD_CHANGED (ConsoleInChecks), BMM_NV_OFFSET (ConsoleInChecks), CommitConIn (Private));
  BMM_COMMIT_IF (BMM_FIELD_CHANGED (ConsoleOutChecks), BMM_NV_OFFSET (ConsoleOutChecks), CommitConOut (Private));
  BMM_COMMIT_IF (BMM_FIELD_CHANGED (ConsoleErrChecks), BMM_NV_OFFSET (ConsoleErrChecks), CommitErrOut (Private));

  if (BMM_FIELD_CHANGED (NewBootDescription) || BMM_FIELD_CHANGED (NewBootOptionalData)) {
    // Description and optional data are committed together as one new option, so either one
    // differing is enough. The description is the field blamed when both differ.
    UINTN  Field = BMM_FIELD_CHANGED (NewBootDescription) ? BMM_NV_OFFSET (NewBootDescription)
                                                          : BMM_NV_OFFSET (NewBootOptionalData);
    // Commit and menu reload are run by hand so that the edited flag is cleared whatever the
    // outcome, and so that the reload is skipped after a failed commit. The macro then only has to
    // examine the combined Status.
    Status               = CommitNewBootOption (Private);
    Edited.NewBootEdited = FALSE;
    if (!EFI_ERROR (Status)) {
      Status = LoadBootOptionMenu (Private);
    }

    BMM_COMMIT_IF (TRUE, Field, Status);
  }

  if (BMM_FIELD_CHANGED (NewDriverDescription) || BMM_FIELD_CHANGED (NewDriverOptionalData)) {
    UINTN  Field = BMM_FIELD_CHANGED (NewDriverDescription) ? BMM_NV_OFFSET (NewDriverDescription)
                                                            : BMM_NV_OFFSET (NewDriverOptionalData);
    // Same sequence as for a new boot option, with the reconnect choice put back to TRUE, the
    // value LoadBmmNvData also starts with.
    Status                    = CommitNewDriverOption (Private);
    Edited.NewDriverEdited    = FALSE;
    Edited.NewDriverReconnect = TRUE;
    if (!EFI_ERROR (Status)) {
      Status = LoadDriverOptionMenu (Private);
    }

    BMM_COMMIT_IF (TRUE, Field, Status);
  }

#undef BMM_FIELD_CHANGED
#undef BMM_COMMIT_IF

  //
  // Deletes, a new order or a new option move the options in the menu:
  // BootNext's place follows its option.
  //
  Edited.BootNextIndex = BootNextPosition ();
  // Reached only when every changed group was committed. An earlier return leaves the saved copy
  // alone, so the next submit is still compared with the last complete commit.
  CopyMem (&Saved, &Edited, sizeof (BmmNvData));
  return EFI_SUCCESS;
}

/// Question ids of a terminal's attribute page: TRUE for one of the six of
/// the terminal whose page is open.
BOOLEAN
IsCurrentTerminalQuestion (
  EFI_QUESTION_ID  QuestionId,
  UINTN            Terminal
  )
{
  CONST UINTN  Fields[] = {
    BMM_NV_OFFSET (COMBaudRate), BMM_NV_OFFSET (COMDataRate), BMM_NV_OFFSET (COMParity),
    BMM_NV_OFFSET (COMStopBits), BMM_NV_OFFSET (COMTermType), BMM_NV_OFFSET (COMFlowCtrl)
  };
  // CurrentTerminal comes from a question id and is not checked where it is stored, so it is
  // checked against the menu here, before it is added to a field offset.
  if (Terminal >= MIN (ComTerminalMenu.MenuNumber, (UINTN)BMM_MAX_MENU_NUMBER)) {
    return FALSE;
  }

  for (UINTN Field : Fields) {
    // One byte per terminal means that the question of terminal n is the n-th after the field's
    // first: for terminal 2 it is the id belonging to Field + 2.
    if (QuestionId == QUESTION_ID_OF_OFFSET (Field + Terminal)) {
      return TRUE;
    }
  }

  return FALSE;
}

/// The index of a question among the questions of an array of the store
/// (QUESTION_ID_OF_OFFSET (Offset) + index, index below 100), or -1.
INTN
ArrayIndexOf (
  EFI_QUESTION_ID  QuestionId,
  UINTN            Offset
  )
{
  // The arithmetic is done in UINTN, so the end of the range cannot wrap around in the 16 bits of
  // a question id. With F as the first id, F + 5 gives 5, while F - 1 and F + BMM_MAX_MENU_NUMBER
  // give -1.
  UINTN  First = QUESTION_ID_OF_OFFSET (Offset);
  return ((QuestionId >= First) && (QuestionId < First + BMM_MAX_MENU_NUMBER)) ? (INTN)(QuestionId - First) : -1;
}

// Runs before the browser moves on, which is the moment to build a page that is about to open: the
// questions leading to a page mostly carry that page's form id, so the id selects the builder. Ids
// of 0x8000 and above pass through TrackPageId, which ignores them, and do nothing more.
VOID
Changing (
  BmmCallbackData  *Private,
  EFI_QUESTION_ID  QuestionId
  )
{
  TrackPageId (Private, QuestionId);
  if (QuestionId >= 0x8000) {
    return;
  }

  switch (QuestionId) {
    //
    // The chooser runs the browser again; what the user does there is
    // committed from its own pages.
    //
    case FORM_BOOT_ADD_ID:
      FileExplorerChooseFile (nullptr, (CHAR16 *)u".efi", CreateBootOptionFromChosenFile, nullptr);
      break;
    case FORM_DRV_ADD_FILE_ID:
      FileExplorerChooseFile (nullptr, (CHAR16 *)u".efi", CreateDriverOptionFromChosenFile, nullptr);
      break;
    case KEY_VALUE_BOOT_FROM_FILE:
      FileExplorerChooseFile (nullptr, (CHAR16 *)u".efi", BootFromChosenFile, nullptr);
      break;
    case FORM_BOOT_DEL_ID:
      ClearPage (FORM_BOOT_DEL_ID, Private);
      BuildBootDeletePage (Private);
      break;
    case FORM_DRV_DEL_ID:
      ClearPage (FORM_DRV_DEL_ID, Private);
      BuildDriverDeletePage (Private);
      break;
    case FORM_CON_MODE_ID:
      ClearPage (FORM_CON_MODE_ID, Private);
      BuildConModePage (Private);
      break;
    case FORM_CON_COM_ID:
      ClearPage (FORM_CON_COM_ID, Private);
      BuildComListPage (Private);
      break;
    case FORM_BOOT_DEVICE_LIST_ID:
      ClearPage (FORM_BOOT_DEVICE_LIST_ID, Private);
      BuildBootDeviceListPage (Private);
      break;
    case FORM_DRV_ADD_HANDLE_ID:
      ClearPage (FORM_DRV_ADD_HANDLE_ID, Private);
      BuildDriverHandleListPage (Private);
      break;
    case FORM_BOOT_CHG_ID:
    case FORM_DRV_CHG_ID:
    case FORM_CON_IN_ID:
    case FORM_CON_OUT_ID:
    case FORM_CON_ERR_ID:
      OpenDynamicPage (QuestionId, Private);
      break;
    default:
      if ((QuestionId >= TERMINAL_KEY_BASE) && (QuestionId <= TERMINAL_KEY_LAST)) {
        // Must be set before the page is built: BuildComAttributePage receives only Private. It
        // also stays in force afterwards, as Changed uses it to recognise the questions of the
        // open terminal page.
        Private->CurrentTerminal = QuestionId - TERMINAL_KEY_BASE;
        ClearPage (FORM_CON_COM_SETUP_ID, Private);
        BuildComAttributePage (Private);
      } else if ((QuestionId >= BOOT_DEVICE_KEY_BASE) && (QuestionId <= BOOT_DEVICE_KEY_LAST)) {
        // The distance from the key base is the index of the chosen handle: BOOT_DEVICE_KEY_BASE +
        // 2 asks for index 2. The range test before it keeps the subtraction from going below
        // zero.
        BuildChosenHandlePage (Private, FORM_BOOT_DEVICE_DESC_ID, QuestionId - BOOT_DEVICE_KEY_BASE);
      } else if ((QuestionId >= DRIVER_HANDLE_KEY_BASE) && (QuestionId <= DRIVER_HANDLE_KEY_LAST)) {
        BuildChosenHandlePage (Private, FORM_DRV_ADD_HANDLE_DESC_ID, QuestionId - DRIVER_HANDLE_KEY_BASE);
      }

      break;
  }
}

// Clears the fields in both copies, so that they compare equal. Clearing only the edit buffer
// would leave a difference whenever the saved copy holds text, and the next submit would take it
// for a new boot option.
VOID
ForgetNewBootOption (
  BmmCallbackData  *Private
  )
{
  BmmNvData  *Copies[] = { &Private->BmmFakeNvData, &Private->BmmSavedNvData };
  for (BmmNvData *Data : Copies) {
    ZeroMem (Data->NewBootOptionalData, sizeof (Data->NewBootOptionalData));
    ZeroMem (Data->NewBootDescription, sizeof (Data->NewBootDescription));
  }

  Private->BmmFakeNvData.NewBootEdited = FALSE;
}

// The driver counterpart of ForgetNewBootOption: both copies are emptied so that no difference is
// left to commit, and the reconnect choice returns to its default of TRUE.
VOID
ForgetNewDriverOption (
  BmmCallbackData  *Private
  )
{
  BmmNvData  *Copies[] = { &Private->BmmFakeNvData, &Private->BmmSavedNvData };
  for (BmmNvData *Data : Copies) {
    ZeroMem (Data->NewDriverOptionalData, sizeof (Data->NewDriverOptionalData));
    ZeroMem (Data->NewDriverDescription, sizeof (Data->NewDriverDescription));
  }

  Private->BmmFakeNvData.NewDriverEdited    = FALSE;
  Private->BmmFakeNvData.NewDriverReconnect = TRUE;
}

// Runs after a value was changed, on a buffer that already holds the browser's values. It does
// three things in turn: answers the save and discard questions with a request to the browser,
// notes touched delete marks, and carries terminal and console choices into the menus. Nothing is
// committed here; a submit request makes the browser call BmmRouteConfig.
VOID
Changed (
  BmmCallbackData             *Private,
  EFI_QUESTION_ID             QuestionId,
  EFI_IFR_TYPE_VALUE          *Value,
  EFI_BROWSER_ACTION_REQUEST  *ActionRequest
  )
{
  BmmNvData  &Edited = Private->BmmFakeNvData;
  switch (QuestionId) {
    case KEY_VALUE_SAVE_AND_EXIT_BOOT:
    case KEY_VALUE_SAVE_AND_EXIT_DEVICE:
      Edited.NewBootEdited = FALSE;
      *ActionRequest       = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case KEY_VALUE_SAVE_AND_EXIT_DRIVER:
    case KEY_VALUE_SAVE_AND_EXIT_HANDLE:
      Edited.NewDriverEdited = FALSE;
      *ActionRequest         = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case KEY_VALUE_NO_SAVE_AND_EXIT_BOOT:
    case KEY_VALUE_NO_SAVE_AND_EXIT_DEVICE:
      ForgetNewBootOption (Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    case KEY_VALUE_NO_SAVE_AND_EXIT_DRIVER:
    case KEY_VALUE_NO_SAVE_AND_EXIT_HANDLE:
      ForgetNewDriverOption (Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    case KEY_VALUE_BOOT_DESCRIPTION:
    case KEY_VALUE_BOOT_OPTIONAL_DATA:
    case KEY_VALUE_DEVICE_DESCRIPTION:
    case KEY_VALUE_DEVICE_OPTIONAL_DATA:
      Edited.NewBootEdited = TRUE;
      break;
    case KEY_VALUE_DRIVER_DESCRIPTION:
    case KEY_VALUE_DRIVER_OPTIONAL_DATA:
    case KEY_VALUE_HANDLE_DESCRIPTION:
    case KEY_VALUE_HANDLE_OPTIONAL_DATA:
      Edited.NewDriverEdited = TRUE;
      break;
    case KEY_VALUE_SAVE_AND_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case KEY_VALUE_NO_SAVE_AND_EXIT:
      // Must run before the buffer goes back to the browser at the end of BmmCallback, so that the
      // browser's copy receives the restored values too.
      DiscardPageChanges (Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    default:
      break;
  }

  // Any id outside the array gives -1 and is skipped, so the index is within the store's arrays
  // when it is used.
  INTN  Index = ArrayIndexOf (QuestionId, BMM_NV_OFFSET (BootOptionDel));
  if (Index >= 0) {
    Edited.BootDelTouched[Index] = (Value->b != 0);
  }

  Index = ArrayIndexOf (QuestionId, BMM_NV_OFFSET (DriverOptionDel));
  if (Index >= 0) {
    Edited.DriverDelTouched[Index] = (Value->b != 0);
  }

  // The console commits work from the menus' contexts, so a new choice is taken over into them at
  // once instead of waiting for the submit. DiscardPageChanges has to undo this for the same
  // pages.
  if (IsCurrentTerminalQuestion (QuestionId, Private->CurrentTerminal)) {
    ApplyTerminalAttributes (&Edited);
  } else if (ArrayIndexOf (QuestionId, BMM_NV_OFFSET (ConsoleInChecks)) >= 0) {
    ApplyConsoleChecks (u"ConIn", &Edited);
  } else if (ArrayIndexOf (QuestionId, BMM_NV_OFFSET (ConsoleOutChecks)) >= 0) {
    ApplyConsoleChecks (u"ConOut", &Edited);
  } else if (ArrayIndexOf (QuestionId, BMM_NV_OFFSET (ConsoleErrChecks)) >= 0) {
    ApplyConsoleChecks (u"ErrOut", &Edited);
  }
}

// Also runs after BuildAllMenus stopped halfway, so each menu has to be freeable even if it was
// never loaded. The boot device and driver handle menus are freed here although BuildAllMenus does
// not load them.
VOID
FreeAllMenus (
  VOID
  )
{
  FreeBmmMenu (&BootOptionMenu);
  FreeBmmMenu (&DriverOptionMenu);
  FreeConsoleMenus ();
  FreeBmmMenu (&BootDeviceMenu);
  FreeBmmMenu (&DriverHandleMenu);
}

// Stops at the first failure and leaves what was loaded so far in place; the constructor then
// calls the destructor, which frees it. Only EFI_NOT_FOUND from the terminal menu is forgiven.
EFI_STATUS
BuildAllMenus (
  BmmCallbackData  *Private
  )
{
  EFI_STATUS  Status = LoadBootOptionMenu (Private);
  if (!EFI_ERROR (Status)) {
    Status = LoadDriverOptionMenu (Private);
  }

  if (!EFI_ERROR (Status)) {
    Status = LoadTerminalMenu ();
    //
    // A machine without serial ports has an empty terminal menu.
    //
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = LoadConsoleMenus ();
  }

  return Status;
}

}  // namespace

// The library has a single instance of its data. The configuration functions reach it through this
// pointer and do not derive it from their This argument.
BmmCallbackData  *mBmmCallbackInfo = &mBmmCallbackData;

// Keeps the last two pages. Opening the boot delete page makes it the current one; pressing
// discard there then counts as going to the main page, so the delete page becomes the previous
// one, which is where DiscardPageChanges looks for it. Ids that lead to no page leave both values
// untouched.
VOID
TrackPageId (
  BmmCallbackData  *Private,
  EFI_QUESTION_ID  QuestionId
  )
{
  UINTN  Page = QuestionId;
  if ((QuestionId == KEY_VALUE_SAVE_AND_EXIT) || (QuestionId == KEY_VALUE_NO_SAVE_AND_EXIT)) {
    Page = FORM_MAIN_ID;
  } else if ((QuestionId >= TERMINAL_KEY_BASE) && (QuestionId <= TERMINAL_KEY_LAST)) {
    // Every terminal has its own key, but they all open the same attribute page; which terminal it
    // shows is kept in CurrentTerminal.
    Page = FORM_CON_COM_SETUP_ID;
  }

  if ((Page >= 1) && (Page <= 0x10FE)) {
    Private->BmmPreviousPageId = Private->BmmCurrentPageId;
    Private->BmmCurrentPageId  = (EFI_FORM_ID)Page;
  }
}

// Undoes only the page being left. That is the previous page, not the current one, because
// TrackPageId has already run for the discard question and made the main page current. Edits made
// on other pages stay in the buffer.
VOID
DiscardPageChanges (
  BmmCallbackData  *Private
  )
{
  BmmNvData        &Edited = Private->BmmFakeNvData;
  CONST BmmNvData  &Saved  = Private->BmmSavedNvData;
  switch (Private->BmmPreviousPageId) {
    case FORM_BOOT_DEL_ID:
      for (UINTN Index = 0; (Index < BootOptionMenu.MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
        // Clearing the store is enough: the Deleted flags of the menu entries are set only during
        // a submit, by MoveDeleteMarks.
        Edited.BootOptionDel[Index] = 0;
      }

      break;
    case FORM_DRV_DEL_ID:
      for (UINTN Index = 0; (Index < DriverOptionMenu.MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
        Edited.DriverOptionDel[Index] = 0;
      }

      break;
    case FORM_BOOT_CHG_ID:
      // The edited order lives only in the store until it is committed, so copying the saved array
      // back is a full undo and no menu has to be touched.
      CopyMem (Edited.BootOptionOrder, Saved.BootOptionOrder, sizeof (Edited.BootOptionOrder));
      break;
    case FORM_DRV_CHG_ID:
      CopyMem (Edited.DriverOptionOrder, Saved.DriverOptionOrder, sizeof (Edited.DriverOptionOrder));
      break;
    //
    // The console and terminal pages changed the menus' contexts as the
    // user went; a discard takes the saved values back into them, or a
    // later commit would write the discarded choices.
    //
    case FORM_CON_IN_ID:
      CopyMem (Edited.ConsoleInChecks, Saved.ConsoleInChecks, sizeof (Edited.ConsoleInChecks));
      ApplyConsoleChecks (u"ConIn", &Edited);
      break;
    case FORM_CON_OUT_ID:
      CopyMem (Edited.ConsoleOutChecks, Saved.ConsoleOutChecks, sizeof (Edited.ConsoleOutChecks));
      ApplyConsoleChecks (u"ConOut", &Edited);
      break;
    case FORM_CON_ERR_ID:
      CopyMem (Edited.ConsoleErrChecks, Saved.ConsoleErrChecks, sizeof (Edited.ConsoleErrChecks));
      ApplyConsoleChecks (u"ErrOut", &Edited);
      break;
    case FORM_CON_COM_SETUP_ID:
      // All terminals are restored, not just the one whose page was open, and
      // ApplyTerminalAttributes then takes the six arrays back into the menu in one go.
      CopyMem (Edited.COMBaudRate, Saved.COMBaudRate, sizeof (Edited.COMBaudRate));
      CopyMem (Edited.COMDataRate, Saved.COMDataRate, sizeof (Edited.COMDataRate));
      CopyMem (Edited.COMStopBits, Saved.COMStopBits, sizeof (Edited.COMStopBits));
      CopyMem (Edited.COMParity, Saved.COMParity, sizeof (Edited.COMParity));
      CopyMem (Edited.COMTermType, Saved.COMTermType, sizeof (Edited.COMTermType));
      CopyMem (Edited.COMFlowCtrl, Saved.COMFlowCtrl, sizeof (Edited.COMFlowCtrl));
      ApplyTerminalAttributes (&Edited);
      break;
    default:
      break;
  }
}

// Finds the element of the configuration string that starts at the failed field, for the caller's
// Progress. It tries the exact text with upper case digits, then with lower case digits, then
// compares by value. Returns null when no element starts at that offset, for instance when the
// field lies inside a larger block.
CHAR16 *
ProgressOfField (
  UINTN             Offset,
  CONST EFI_STRING  Configuration
  )
{
  CHAR16  Search[16];
  UnicodeBufferPrint (Search, sizeof (Search), u"&OFFSET=%04x", (UINT32)Offset);
  CHAR16  *Found = StrStr (Configuration, Search);
  if (Found == nullptr) {
    //
    // The digits may be written in lower case.
    //
    LowerHexInConfig (Search);
    Found = StrStr (Configuration, Search);
  }

  //
  // Browsers also write the offset without leading zeros: the element
  // whose offset has that value.
  //
  for (CHAR16 *At = Configuration; (Found == nullptr) && (At != nullptr);) {
    At = StrStr (At, u"&OFFSET=");
    if (At != nullptr) {
      // Compares numbers, not text: for offset 0x1A, "&OFFSET=1A" matches although "001A" was
      // searched before. The conversion ends at the first character that is no hexadecimal digit,
      // such as the "&" of the next part.
      if (StrHexToUintn (At + StrLen (u"&OFFSET=")) == Offset) {
        Found = At;
      }

      // Steps past the "&" just found; otherwise the next search would return the same element
      // forever.
      At++;
    }
  }

  return Found;
}

// Takes the starting values from the menus and the platform settings, so the menus have to be
// loaded first. Copying the result to the saved copy at the end makes the two equal: nothing
// counts as changed until the user edits something.
VOID
LoadBmmNvData (
  BmmCallbackData  *Private
  )
{
  BmmNvData  &Edited = Private->BmmFakeNvData;
  Edited.BootNextIndex = BootNextPosition ();

  Edited.AutoBootTimeout = LibPcdGet16 (kBootTimeoutToken);
  FillBootOptionOrder (Private);
  FillDriverOptionOrder (Private);
  FindSetupTextMode (Private);
  FillConsoleInChecks (Private);
  FillConsoleOutChecks (Private);
  FillConsoleErrChecks (Private);
  FillTerminalAttributes (Private);
  Edited.NewDriverReconnect = TRUE;
  CopyMem (&Private->BmmSavedNvData, &Edited, sizeof (BmmNvData));
}

extern "C" {

// Answers from the edit buffer, not from the variables, so the browser sees edits that have not
// been committed. Progress points to the start of the request until the header is accepted, which
// marks the whole request as unprocessed on failure.
EFI_STATUS
EFIAPI
BmmExtractConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Request,
  OUT EFI_STRING                           *Progress,
  OUT EFI_STRING                           *Results
  )
{
  if ((Progress == nullptr) || (Results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Request;
  if ((Request != nullptr) && !NamesBmmStore (Request)) {
    return EFI_NOT_FOUND;
  }

  //
  // A request without fields asks for every field of the store.
  //
  BmmCallbackData  *Private = mBmmCallbackInfo;
  return ExtractBufferStore (Request, &BootMaintenanceFormSetGuid, BMM_STORE_NAME, Private->BmmDriverHandle,
                             (CONST UINT8 *)&Private->BmmFakeNvData, sizeof (BmmNvData), Progress, Results);
}

// Converts the submitted text into the edit buffer and then commits what differs from the saved
// copy. The checks come first, so a string for another store never reaches the buffer.
EFI_STATUS
EFIAPI
BmmRouteConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                           *Progress
  )
{
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (!NamesBmmStore (Configuration)) {
    return EFI_NOT_FOUND;
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing = nullptr;
  EFI_STATUS                       Status   = gBS->LocateProtocol (&gEfiHiiConfigRoutingProtocolGuid, nullptr,
                                                                   (VOID **)&Routing);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  BmmCallbackData  *Private = mBmmCallbackInfo;
  // Tells ConfigToBlock how large the buffer is, so that an offset beyond the store is refused
  // instead of written.
  UINTN            Size     = sizeof (BmmNvData);
  Status = Routing->ConfigToBlock (Routing, Configuration, (UINT8 *)&Private->BmmFakeNvData, &Size, Progress);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINTN  FailedField = 0;
  Status = CommitChangedGroups (Private, &FailedField);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "BmmRouteConfig: the field at %d was not committed: %r\n", (INT32)FailedField, Status));
    *Progress = ProgressOfField (FailedField, Configuration);
    // Callers see only two kinds of commit failure; the real status appears in the debug output
    // alone.
    return (Status == EFI_OUT_OF_RESOURCES) ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

// Wraps every accepted action in the same frame: read the browser's copy into the edit buffer,
// handle the action, write the buffer back. Handlers may therefore change Private->BmmFakeNvData
// freely, and their changes reach the browser. Other actions are refused before anything is
// touched.
EFI_STATUS
EFIAPI
BmmCallback (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN EFI_BROWSER_ACTION                    Action,
  IN EFI_QUESTION_ID                       QuestionId,
  IN UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                *Value,
  OUT EFI_BROWSER_ACTION_REQUEST           *ActionRequest
  )
{
  if ((Action != EFI_BROWSER_ACTION_CHANGING) && (Action != EFI_BROWSER_ACTION_CHANGED) &&
      (Action != EFI_BROWSER_ACTION_FORM_OPEN))
  {
    return EFI_UNSUPPORTED;
  }

  //
  // Missing arguments change nothing, not even the edit buffer.
  //
  if (((Action == EFI_BROWSER_ACTION_CHANGING) && (Value == nullptr)) ||
      ((Action == EFI_BROWSER_ACTION_CHANGED) && ((Value == nullptr) || (ActionRequest == nullptr))))
  {
    return EFI_INVALID_PARAMETER;
  }

  BmmCallbackData  *Private = mBmmCallbackInfo;
  //
  // The main page is built again whenever it opens: its BootNext question
  // lists the boot options by their place in the menu, which commits change.
  //
  if ((Action == EFI_BROWSER_ACTION_FORM_OPEN) && (QuestionId == KEY_VALUE_TRIGGER_FORM_OPEN_ACTION)) {
    // The flag guards only the reload of the boot options, which happens once after construction;
    // the page itself is built at each opening.
    if (!mMainPageBuilt) {
      mMainPageBuilt = TRUE;
      LoadBootOptionMenu (Private);
    }

    BuildBmmMainPage (Private);
  }

  GetBrowserData (&BootMaintenanceFormSetGuid, BMM_STORE_NAME, sizeof (BmmNvData), (UINT8 *)&Private->BmmFakeNvData);

  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    Changing (Private, QuestionId);
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    Changed (Private, QuestionId, Value, ActionRequest);
  }

  SetBrowserData (
    &BootMaintenanceFormSetGuid,
    BMM_STORE_NAME,
    sizeof (BmmNvData),
    (CONST UINT8 *)&Private->BmmFakeNvData,
    nullptr
    );
  return EFI_SUCCESS;
}

// Sets up in dependency order: form set and handle, browser protocol, load context, menus, page
// buffers, and last the store, which is filled from the menus. If publishing fails it returns at
// once; any later failure is undone by calling the destructor, which copes with a partial setup.
EFI_STATUS
EFIAPI
BootMaintenanceManagerUiLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BmmCallbackData  *Private = mBmmCallbackInfo;
  mMainPageBuilt = FALSE;
  mMenusBuilt    = FALSE;
  //
  // The automatic boot options first: the refresh depends on nothing of
  // this library, and a refresh that cannot run changes nothing.
  //
  BmRefreshBootOptions ();
  EFI_STATUS  Status = PublishSetupPageFormSet (
                         &mBmmDevicePath,
                         &Private->BmmConfigAccess,
                         &BootMaintenanceFormSetGuid,
                         BootMaintenanceManagerUiLibBin,
                         BootMaintenanceManagerUiLibStrings,
                         &Private->BmmDriverHandle,
                         &Private->BmmHiiHandle
                         );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Private->FormBrowser2);
  if (!EFI_ERROR (Status)) {
    // Zeroed memory matters here: the destructor frees FilePathList whenever it is not null, even
    // if nothing was ever stored in it.
    Private->LoadContext = (BmmLoadContext *)AllocateZeroPool (sizeof (BmmLoadContext));
    if (Private->LoadContext == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (!EFI_ERROR (Status)) {
    Private->BmmCurrentPageId  = FORM_MAIN_ID;
    Private->BmmPreviousPageId = FORM_MAIN_ID;
    // Set before the menus are built, not after, so that the destructor also frees them when
    // BuildAllMenus fails partway.
    mMenusBuilt                = TRUE;
    Status                     = BuildAllMenus (Private);
  }

  if (!EFI_ERROR (Status)) {
    Status = CreatePageBuffers ();
  }

  if (EFI_ERROR (Status)) {
    BootMaintenanceManagerUiLibDestructor (ImageHandle, SystemTable);
    return Status;
  }

  LoadBmmNvData (Private);
  RememberBmmModes ();
  return EFI_SUCCESS;
}

// Tests each resource before releasing it and resets it afterwards, so the function works after a
// partly failed constructor and does not release those resources twice if it runs again.
EFI_STATUS
EFIAPI
BootMaintenanceManagerUiLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BmmCallbackData  *Private = mBmmCallbackInfo;
  FreePageBuffers ();
  if (mMenusBuilt) {
    FreeAllMenus ();
    mMenusBuilt = FALSE;
  }

  if (Private->BmmHiiHandle != nullptr) {
    HiiRemovePackages (Private->BmmHiiHandle);
    Private->BmmHiiHandle = nullptr;
  }

  if (Private->BmmDriverHandle != nullptr) {
    // The interface pointers have to be the very ones that were installed, since the protocol
    // database matches by address as well as by GUID.
    gBS->UninstallMultipleProtocolInterfaces (
           Private->BmmDriverHandle,
           &gEfiDevicePathProtocolGuid,
           &mBmmDevicePath,
           &gEfiHiiConfigAccessProtocolGuid,
           &Private->BmmConfigAccess,
           nullptr
           );
    Private->BmmDriverHandle = nullptr;
  }

  if (Private->LoadContext != nullptr) {
    if (Private->LoadContext->FilePathList != nullptr) {
      FreePool (Private->LoadContext->FilePathList);
    }

    FreePool (Private->LoadContext);
    Private->LoadContext = nullptr;
  }

  // Only the pointer is dropped: the protocol was located, not created here, so there is nothing
  // to free.
  Private->FormBrowser2 = nullptr;
  ForgetBmmModes ();
  ZeroMem (&Private->BmmFakeNvData, sizeof (BmmNvData));
  ZeroMem (&Private->BmmSavedNvData, sizeof (BmmNvData));
  return EFI_SUCCESS;
}

}  // extern "C"
