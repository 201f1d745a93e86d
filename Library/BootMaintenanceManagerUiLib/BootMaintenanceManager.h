/** @file
  The boot maintenance manager of the setup application: its edit buffer
  ("BmmData"), the menus it keeps of the boot and driver options, consoles
  and serial terminals, and the operations of its parts (the form set and
  callback, the menus, the consoles, the commits and the pages).

  Everything here lives for one run of the application: the constructor
  builds it, the destructor frees it. Names the front page shares with this
  library (the console-mode switch, the form-set links) are kept inside the
  files that use them.
**/
#ifndef QUIL_BOOT_MAINTENANCE_MANAGER_H_
#define QUIL_BOOT_MAINTENANCE_MANAGER_H_

#include <Uefi.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/DebugLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>

//
// Form set, store and device path.
//
#define BOOT_MAINTENANCE_FORMSET_GUID_VALUE \
  { 0x642237C7, 0x35D4, 0x472D, { 0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22 } }
#define BOOT_MAINTENANCE_DEVICE_PATH_GUID_VALUE \
  { 0x165A028F, 0x0BB2, 0x4B5F, { 0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99 } }
#define BOOT_MAINTENANCE_CLASS_GUID_VALUE \
  { 0xB2DEDC91, 0xD59F, 0x48D2, { 0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0 } }

#define BMM_VARSTORE_ID         0x1000
#define BMM_STORE_NAME          u"BmmData"

//
// Forms.
//
#define FORM_MAIN_ID                  0x1001
// CreateBootOptionFromChosenFile sends this page after the chosen path has been copied into
// LoadContext. Page ids double as start labels, so new ones must stay clear of the fixed labels
// from 0xFFFC up.
#define FORM_BOOT_ADD_ID              0x1002
#define FORM_BOOT_DEL_ID              0x1003
#define FORM_BOOT_CHG_ID              0x1004
#define FORM_DRV_ADD_ID               0x1005
#define FORM_DRV_DEL_ID               0x1006
#define FORM_DRV_CHG_ID               0x1007
#define FORM_CON_MAIN_ID              0x1008
#define FORM_CON_IN_ID                0x1009
#define FORM_CON_OUT_ID               0x100A
#define FORM_CON_ERR_ID               0x100B
#define FORM_BOOT_DEVICE_LIST_ID      0x100C
#define FORM_BOOT_DEVICE_DESC_ID      0x100D
// The driver counterpart of FORM_BOOT_ADD_ID: CreateDriverOptionFromChosenFile sends it through
// the same helper, so both pages take their path from the one LoadContext.
#define FORM_DRV_ADD_FILE_ID          0x100E
#define FORM_DRV_ADD_HANDLE_ID        0x100F
#define FORM_DRV_ADD_HANDLE_DESC_ID   0x1010
#define FORM_BOOT_SETUP_ID            0x1014
#define FORM_DRIVER_SETUP_ID          0x1015
#define FORM_CON_COM_ID               0x1017
#define FORM_CON_COM_SETUP_ID         0x1018
#define FORM_CON_MODE_ID              0x1021

/// The main page's labels.
#define LABEL_FORM_MAIN_START   0xFFFC
#define LABEL_FORM_MAIN_END     0xFFFD
/// The end label of every dynamic page (the start label is the page's id).
#define LABEL_END               0xFFFF

//
// Question ids the callback knows.
//
#define KEY_VALUE_SAVE_AND_EXIT               0x110B
#define KEY_VALUE_NO_SAVE_AND_EXIT            0x110C
#define KEY_VALUE_BOOT_FROM_FILE              0x110D
#define KEY_VALUE_BOOT_DESCRIPTION            0x110F
#define KEY_VALUE_BOOT_OPTIONAL_DATA          0x1110
#define KEY_VALUE_DRIVER_DESCRIPTION          0x1111
#define KEY_VALUE_DRIVER_OPTIONAL_DATA        0x1112
#define KEY_VALUE_SAVE_AND_EXIT_BOOT          0x1113
#define KEY_VALUE_NO_SAVE_AND_EXIT_BOOT       0x1114
#define KEY_VALUE_SAVE_AND_EXIT_DRIVER        0x1115
#define KEY_VALUE_NO_SAVE_AND_EXIT_DRIVER     0x1116
#define KEY_VALUE_TRIGGER_FORM_OPEN_ACTION    0x1117
/// The pages of a device or a driver handle chosen from a list: their
/// description questions and actions.
#define KEY_VALUE_DEVICE_DESCRIPTION          0x1118
#define KEY_VALUE_DEVICE_OPTIONAL_DATA        0x1119
#define KEY_VALUE_SAVE_AND_EXIT_DEVICE        0x111A
#define KEY_VALUE_NO_SAVE_AND_EXIT_DEVICE     0x111B
#define KEY_VALUE_HANDLE_DESCRIPTION          0x111C
#define KEY_VALUE_HANDLE_OPTIONAL_DATA        0x111D
#define KEY_VALUE_HANDLE_RECONNECT            0x111E
#define KEY_VALUE_SAVE_AND_EXIT_HANDLE        0x111F
#define KEY_VALUE_NO_SAVE_AND_EXIT_HANDLE     0x1120
#define QUESTION_TIMEOUT_ID                   0x1012
#define QUESTION_DRIVER_RECONNECT_ID          0x0004
/// Store questions: 0x1200 + their offset.
#define QUESTION_ID_OF_OFFSET(Offset)         ((EFI_QUESTION_ID)(0x1200 + (Offset)))
/// Terminal t's attribute page, bootable device d's and driver handle h's
/// description pages.
#define TERMINAL_KEY_BASE                     0x5000
// The id bands must not overlap, because a question id alone tells the callback what was touched.
// Store questions end at 0x1200 + 3575 = 0x1FF7, well below the first terminal key at 0x5000.
#define TERMINAL_KEY_LAST                     0x5FFF
#define BOOT_DEVICE_KEY_BASE                  0x6000
// Leaves room for 1024 devices, 0x6000 + 0 to 0x6000 + 1023. The next key, 0x6400, already belongs
// to driver handle 0.
#define BOOT_DEVICE_KEY_LAST                  0x63FF
#define DRIVER_HANDLE_KEY_BASE                0x6400
#define DRIVER_HANDLE_KEY_LAST                0x67FF

/// Entries of the console, terminal and option arrays of the store.
#define BMM_MAX_MENU_NUMBER   100
// Counts the terminator: TerminatedCopy forces the last element to null, so at most 99 characters
// of a description survive the commit. A new value moves the later store fields and breaks the
// layout asserts.
#define BMM_DESCRIPTION_CHARS  100
// Also includes the terminator, leaving 126 usable characters.
#define BMM_OPTIONAL_DATA_CHARS  127

/// "no BootNext" in BootNextIndex.
#define NONE_BOOTNEXT_VALUE   0x10000

#pragma pack(1)
///
/// The "BmmData" store, as the configuration strings address it.
///
typedef struct {
  // CommitTimeout writes this to the Timeout variable and copies it to the saved store only if the
  // write succeeded.
  UINT16     AutoBootTimeout;
  // Filler that puts the 32-bit field after it at offset 4; the structure is packed, so the
  // compiler adds no padding of its own.
  UINT8      Reserved0[2];
  // A position in BootOptionMenu, not a Boot#### number; CommitBootNext looks up the entry and
  // writes that entry's OptionNumber. The field is 32 bits wide because the "none" value, 0x10000,
  // does not fit in 16. A position without an entry gives EFI_INVALID_PARAMETER.
  UINT32     BootNextIndex;
  UINT8      Reserved1[518];
  UINT8      ConsoleInChecks[BMM_MAX_MENU_NUMBER];
  UINT8      ConsoleOutChecks[BMM_MAX_MENU_NUMBER];
  UINT8      ConsoleErrChecks[BMM_MAX_MENU_NUMBER];
  // The three check arrays end at 826; these two bytes bring the order arrays to 828, a multiple
  // of four.
  UINT8      Reserved2[2];
  // Each element is an option number plus one, so that zero can end the list and option 0 can
  // still be named. With a stored order of 0, 1, 2 and the values 3, 1, 0 here, CommitOrder moves
  // 2 to the front, finds 0 already in second place and stops at the zero, leaving 2, 0, 1.
  UINT32     BootOptionOrder[BMM_MAX_MENU_NUMBER];
  // Coded like BootOptionOrder. CommitDriverOrder uses it only when a DriverOrder variable exists;
  // otherwise it just reloads the driver menu.
  UINT32     DriverOptionOrder[BMM_MAX_MENU_NUMBER];
  // The delete commits do not read these bytes; they act on the Deleted marks of the menu entries,
  // which therefore have to be set before CommitBootOptionDeletes or CommitDriverOptionDeletes
  // runs.
  UINT8      BootOptionDel[BMM_MAX_MENU_NUMBER];
  UINT8      DriverOptionDel[BMM_MAX_MENU_NUMBER];
  UINT8      BootDelTouched[BMM_MAX_MENU_NUMBER];
  UINT8      DriverDelTouched[BMM_MAX_MENU_NUMBER];
  UINT8      COMBaudRate[BMM_MAX_MENU_NUMBER];
  UINT8      COMDataRate[BMM_MAX_MENU_NUMBER];
  UINT8      COMStopBits[BMM_MAX_MENU_NUMBER];
  UINT8      COMParity[BMM_MAX_MENU_NUMBER];
  // CommitConsoleVariable takes the terminal type from the contexts in ComTerminalMenu, not from
  // this array, so an edit here has to reach the context before a console commit can use it.
  UINT8      COMTermType[BMM_MAX_MENU_NUMBER];
  UINT8      COMFlowCtrl[BMM_MAX_MENU_NUMBER];
  UINT8      Reserved3[32];
  // A text mode number of ConOut. FindSetupTextMode sets it to the first mode whose size equals
  // the setup text size, and CommitConsoleMode turns it back into columns and rows.
  UINT16     ConOutModeIndex;
  // May arrive without a terminator, so the commit works on a terminated copy. When it is empty,
  // CommitNewOption writes the variable's name here, for example Boot0003, and uses that as the
  // description.
  CHAR16     NewBootDescription[BMM_DESCRIPTION_CHARS];
  // Stored as text with its terminator: "abc" becomes 8 bytes of optional data. An empty string
  // gives the option no optional data at all.
  CHAR16     NewBootOptionalData[BMM_OPTIONAL_DATA_CHARS];
  CHAR16     NewDriverDescription[BMM_DESCRIPTION_CHARS];
  CHAR16     NewDriverOptionalData[BMM_OPTIONAL_DATA_CHARS];
  BOOLEAN    NewBootEdited;
  BOOLEAN    NewDriverEdited;
  UINT8      Reserved4;
  // Adds LOAD_OPTION_FORCE_RECONNECT to the attributes of the new driver option; boot options have
  // no such choice.
  BOOLEAN    NewDriverReconnect;
  UINT8      Reserved5[2];
} BmmNvData;
#pragma pack()

#define BMM_NV_OFFSET(Field)  ((UINT16)OFFSET_OF (BmmNvData, Field))

// Question ids and configuration strings are built from field offsets, so a field that moved would
// silently bind a question to other bytes. These asserts turn such a change into a build error;
// when adding a field, take its space from a reserved one.
static_assert (sizeof (BmmNvData) == 3576, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, AutoBootTimeout) == 0, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, BootNextIndex) == 4, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, ConsoleInChecks) == 526, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, ConsoleOutChecks) == 626, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, ConsoleErrChecks) == 726, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, BootOptionOrder) == 828, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, DriverOptionOrder) == 1228, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, BootOptionDel) == 1628, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, DriverOptionDel) == 1728, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, BootDelTouched) == 1828, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, DriverDelTouched) == 1928, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMBaudRate) == 2028, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMDataRate) == 2128, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMStopBits) == 2228, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMParity) == 2328, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMTermType) == 2428, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, COMFlowCtrl) == 2528, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, ConOutModeIndex) == 2660, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewBootDescription) == 2662, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewBootOptionalData) == 2862, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewDriverDescription) == 3116, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewDriverOptionalData) == 3316, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewBootEdited) == 3570, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewDriverEdited) == 3571, "BmmData layout");
static_assert (OFFSET_OF (BmmNvData, NewDriverReconnect) == 3573, "BmmData layout");

//
// Menus.
//
#define BMM_MENU_OPTION_SIGNATURE  SIGNATURE_32 ('m', 'e', 'n', 'u')
#define BMM_MENU_ENTRY_SIGNATURE   SIGNATURE_32 ('e', 'n', 't', 'r')

// These values go into NewBmmMenuEntry and name the structure behind VariableContext. The commits
// cast that pointer without checking the kind, so a menu must hold entries of one kind only.
#define BM_LOAD_CONTEXT_SELECT      0x0
#define BM_CONSOLE_CONTEXT_SELECT   0x1
#define BM_FILE_CONTEXT_SELECT      0x2
#define BM_HANDLE_CONTEXT_SELECT    0x3
#define BM_TERMINAL_CONTEXT_SELECT  0x5

// One boot or driver option as its menu entry holds it. The same type serves as LoadContext in the
// callback data, where it carries a chosen file path instead of a stored option.
typedef struct {
  // CommitBootNext clears this on every boot entry before setting it on one, so at most one has it
  // afterwards. Deleting the option that has it also deletes the BootNext variable.
  BOOLEAN                     IsBootNext;
  // Only a mark until the commit. With a stored order of 0, 5, 2 and entry 2 marked, the order
  // becomes 0, 5, even if the menu holds no entry for 5; then the variable is deleted and the
  // entry freed.
  BOOLEAN                     Deleted;
  BOOLEAN                     IsLegacy;
  UINT32                      Attributes;
  UINT16                      FilePathListLength;
  CHAR16                      *Description;
  EFI_DEVICE_PATH_PROTOCOL    *FilePathList;
  UINT8                       *OptionalData;
} BmmLoadContext;

typedef struct {
  // CommitConsoleVariable adds just the active devices to the console variable. If none is active
  // and no terminal belongs to that console, the variable is deleted.
  BOOLEAN                     IsActive;
  BOOLEAN                     IsTerminal;
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath;
} BmmConsoleContext;

typedef struct {
  UINT64                      BaudRate;
  UINT8                       DataBits;
  UINT8                       Parity;
  UINT8                       StopBits;
  UINT8                       BaudRateIndex;
  UINT8                       DataBitsIndex;
  UINT8                       ParityIndex;
  UINT8                       StopBitsIndex;
  UINT8                       FlowControl;
  // The three flags are independent, so one terminal can serve several consoles. Each console
  // commit passes a pointer to its own flag, which lets one routine write ConIn, ConOut and
  // ErrOut.
  BOOLEAN                     IsConIn;
  BOOLEAN                     IsConOut;
  BOOLEAN                     IsStdErr;
  // Index into TerminalTypeGuid. A terminal whose value is 5 or more is left out of the console
  // variables, as it would read past that table.
  UINT8                       TerminalType;
  // Holds no terminal type for the commit to rely on: it appends a vendor node with the type's
  // GUID to a new path and leaves this one unchanged.
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath;
} BmmTerminalContext;

/// A bootable device or a driver image offered by the lists of the
/// add-by-device and add-by-handle pages.
typedef struct {
  EFI_HANDLE                  Handle;
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath;
} BmmHandleContext;

typedef struct {
  UINTN            Signature;
  // Embedded in the entry, so freeing an entry frees its link too. A loop that removes entries
  // must fetch the next link first, as CommitDeletes does.
  LIST_ENTRY       Link;
  // For boot and driver options, the number in the variable's name and in the order variable,
  // unlike the entry's position in the menu, which changes when the order does.
  UINTN            OptionNumber;
  CHAR16           *DisplayString;
  CHAR16           *HelpString;
  EFI_STRING_ID    DisplayStringToken;
  EFI_STRING_ID    HelpStringToken;
  UINTN            ContextKind;
  VOID             *VariableContext;
} BmmMenuEntry;

// Head is a sentinel and not an entry; an empty menu's Head points to itself.
typedef struct {
  UINTN         Signature;
  LIST_ENTRY    Head;
  // Must change along with the list: CommitNewOption raises it, CommitDeletes lowers it, and
  // CommitOrder uses it to limit how many store elements it reads.
  UINTN         MenuNumber;
} BmmMenuOption;

// Steps back from the embedded Link to its entry. It must not be given the menu's Head, which lies
// in no entry.
#define BMM_MENU_ENTRY_FROM_LINK(a)  CR (a, BmmMenuEntry, Link, BMM_MENU_ENTRY_SIGNATURE)

extern BmmMenuOption  BootOptionMenu;
extern BmmMenuOption  DriverOptionMenu;
extern BmmMenuOption  ConsoleInpMenu;
extern BmmMenuOption  ConsoleOutMenu;
extern BmmMenuOption  ConsoleErrMenu;
// Shared by all three console commits, each of which picks the terminals carrying its own flag.
extern BmmMenuOption  ComTerminalMenu;
extern BmmMenuOption  BootDeviceMenu;
extern BmmMenuOption  DriverHandleMenu;

//
// The callback data.
//
#define BMM_CALLBACK_DATA_SIGNATURE  SIGNATURE_32 ('C', 'b', 'c', 'k')

typedef struct {
  UINTN                             Signature;
  EFI_HII_HANDLE                    BmmHiiHandle;
  EFI_HANDLE                        BmmDriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    BmmConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL        *FormBrowser2;
  // Hands the chosen path from the file chooser to CommitNewOption. It must exist before a chooser
  // opens, since ShowChosenFilePage uses it unchecked, frees the path held there and stores its
  // own copy.
  BmmLoadContext                    *LoadContext;
  UINTN                             CurrentTerminal;
  EFI_FORM_ID                       BmmCurrentPageId;
  EFI_FORM_ID                       BmmPreviousPageId;
  // The values being edited, which the commits read.
  BmmNvData                         BmmFakeNvData;
  // The values last committed; CommitTimeout and CommitBootNext update their fields here.
  BmmNvData                         BmmSavedNvData;
} BmmCallbackData;

// The chooser handlers receive nothing but a file path, so they reach the form browser, the
// package handle and LoadContext through this pointer. It must be set before a chooser runs.
extern BmmCallbackData  *mBmmCallbackInfo;
extern EFI_GUID         BootMaintenanceFormSetGuid;
extern EFI_GUID         BootMaintenanceDevicePathGuid;

//
// The tables of the terminal settings.
//
typedef struct {
  UINT64           Value;
  EFI_STRING_ID    StringToken;
} BmmValueString;

#define BMM_BAUD_RATE_COUNT      19
#define BMM_DATA_BITS_COUNT      4
#define BMM_PARITY_COUNT         5
#define BMM_STOP_BITS_COUNT      3
// Bounds two parallel tables, the type GUIDs and their names; a new type needs a row at the same
// index in both.
#define BMM_TERMINAL_TYPE_COUNT  5

extern CONST BmmValueString  BaudRateList[BMM_BAUD_RATE_COUNT];
extern CONST BmmValueString  DataBitsList[BMM_DATA_BITS_COUNT];
extern CONST BmmValueString  ParityList[BMM_PARITY_COUNT];
extern CONST BmmValueString  StopBitsList[BMM_STOP_BITS_COUNT];
extern CONST BmmValueString  FlowControlOptions[2];
extern EFI_GUID              TerminalTypeGuid[BMM_TERMINAL_TYPE_COUNT];
extern CONST EFI_STRING_ID   TerminalTypeStrings[BMM_TERMINAL_TYPE_COUNT];

extern "C" {
EFI_STATUS EFIAPI BmmExtractConfig (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                    EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI BmmRouteConfig (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                  EFI_STRING *Progress);
EFI_STATUS EFIAPI BmmCallback (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The file-chooser handlers (ChosenFile.cpp).
BOOLEAN EFIAPI CreateBootOptionFromChosenFile (EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Returns TRUE even when the path cannot be copied; in that case no page is sent and the earlier
// path stays in LoadContext.
BOOLEAN EFIAPI CreateDriverOptionFromChosenFile (EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Boots from a temporary option that is not written to any variable. The console goes to the boot
// mode before the start and back to the setup mode after it, whatever the boot returns.
BOOLEAN EFIAPI BootFromChosenFile (EFI_DEVICE_PATH_PROTOCOL *FilePath);
}

//
// The form set and callback (BootMaintenanceManager.cpp).
//
VOID LoadBmmNvData (BmmCallbackData *CallbackData);
VOID DiscardPageChanges (BmmCallbackData *CallbackData);
VOID TrackPageId (BmmCallbackData *CallbackData, EFI_QUESTION_ID QuestionId);
CHAR16 *ProgressOfField (UINTN Offset, CONST EFI_STRING Configuration);

//
// The boot and driver option menus (BmmMenu.cpp).
//
BmmMenuEntry *NewBmmMenuEntry (UINTN MenuType);
VOID FreeBmmMenuEntry (BmmMenuEntry *MenuEntry);
VOID FreeBmmMenu (BmmMenuOption *MenuOption);
BmmMenuEntry *BmmMenuEntryAt (BmmMenuOption *MenuOption, UINTN MenuNumber);
VOID InitializeBmmMenu (BmmMenuOption *MenuOption);
EFI_STATUS LoadBootOptionMenu (BmmCallbackData *CallbackData);
EFI_STATUS LoadDriverOptionMenu (BmmCallbackData *CallbackData);
UINT16 FreeBootOptionNumber (VOID);
// CommitNewOption probes the returned number with a zero-size read and goes on only for
// EFI_NOT_FOUND, so an existing option is not overwritten when the numbers run out.
UINT16 FreeDriverOptionNumber (VOID);
VOID FillBootOptionOrder (BmmCallbackData *CallbackData);
VOID FillDriverOptionOrder (BmmCallbackData *CallbackData);
CHAR16 *BmmDevicePathText (EFI_DEVICE_PATH_PROTOCOL *DevicePath);
CHAR16 *FileNameOfDevicePath (EFI_DEVICE_PATH_PROTOCOL *DevicePath);
/// Gives an entry its display and help strings (pool strings it takes;
/// without a help string the display string serves as help) and their
/// tokens; FALSE when a string or token could not be made.
BOOLEAN NameMenuEntry (BmmMenuEntry *Entry, CHAR16 *DisplayString, CHAR16 *HelpString);
/// A new string of the boot maintenance package (0 when it cannot be made).
EFI_STRING_ID BmmNewString (CONST CHAR16 *Text);
/// Fills a new load entry from a record (the entry's strings, path and
/// optional data are copies); FALSE for want of memory.
BOOLEAN FillEntryFromOption (BmmMenuEntry *Entry, CONST LoadOptionRecord *Option);
/// The lists of the add-by-device and add-by-handle pages.
EFI_STATUS LoadBootDeviceMenu (VOID);
EFI_STATUS LoadDriverHandleMenu (VOID);

//
// Consoles and terminals (ConsoleMenus.cpp).
//
EFI_STATUS LoadTerminalMenu (VOID);
EFI_STATUS LoadConsoleMenus (VOID);
EFI_STATUS LoadConsoleMenu (UINTN ConsoleKind);
VOID FreeConsoleMenus (VOID);
VOID FillConsoleInChecks (BmmCallbackData *CallbackData);
VOID FillConsoleOutChecks (BmmCallbackData *CallbackData);
VOID FillConsoleErrChecks (BmmCallbackData *CallbackData);
VOID FillTerminalAttributes (BmmCallbackData *CallbackData);
VOID ApplyConsoleChecks (CONST CHAR16 *ConsoleName, BmmNvData *NvData);
VOID ApplyTerminalAttributes (BmmNvData *NvData);
EFI_STATUS ApplyUartAttributes (EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN AlsoTerminalPath);
BOOLEAN TerminalTypeOfPath (EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT8 *Type);
BOOLEAN DevicePathsContain (EFI_DEVICE_PATH_PROTOCOL *Multi, EFI_DEVICE_PATH_PROTOCOL *Single);
BOOLEAN IsIsaSerialNode (CONST EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN UartUidOfHandle (EFI_HANDLE Handle, UINT32 *Uid);
VOID SortSerialHandles (UINTN Count, EFI_HANDLE *Handles);
BmmMenuEntry *TerminalAtUid (UINTN Uid);

#define BM_CONSOLE_IN_KIND   6
#define BM_CONSOLE_OUT_KIND  7
#define BM_CONSOLE_ERR_KIND  8

//
// Console modes and the chosen-file handlers (ChosenFile.cpp).
//
VOID RememberBmmModes (VOID);
/// Back to the state before the first RememberBmmModes (the destructor's).
VOID ForgetBmmModes (VOID);
// Leaves ConOutModeIndex as it was when there is no console output or no mode matches the setup
// size.
VOID FindSetupTextMode (BmmCallbackData *CallbackData);
// Changes the setup text size only if the mode can be queried; it does not switch the console
// itself.
EFI_STATUS CommitConsoleMode (BmmCallbackData *CallbackData);

//
// The commits (CommitVariables.cpp).
//
EFI_STATUS CommitBootNext (BmmCallbackData *CallbackData);
EFI_STATUS CommitBootOptionDeletes (BmmCallbackData *CallbackData);
// Reloads the menu even after a failed write, so that it shows the stored order again, and still
// returns the write's error. Running out of resources skips the reload.
EFI_STATUS CommitBootOrder (BmmCallbackData *CallbackData);
EFI_STATUS CommitTimeout (BmmCallbackData *CallbackData);
EFI_STATUS CommitDriverOptionDeletes (BmmCallbackData *CallbackData);
EFI_STATUS CommitDriverOrder (BmmCallbackData *CallbackData);
EFI_STATUS CommitConIn (BmmCallbackData *CallbackData);
EFI_STATUS CommitConOut (BmmCallbackData *CallbackData);
EFI_STATUS CommitErrOut (BmmCallbackData *CallbackData);
// Needs the chosen path in LoadContext. The menu entry is allocated before the variable is
// written, so a failure there leaves no option behind; the entry joins the menu only after the
// write and the copying of its strings succeed.
EFI_STATUS CommitNewBootOption (BmmCallbackData *CallbackData);
EFI_STATUS CommitNewDriverOption (BmmCallbackData *CallbackData);

//
// The pages (BmmPages.cpp).
//
EFI_STATUS CreatePageBuffers (VOID);
VOID FreePageBuffers (VOID);
VOID BuildBmmMainPage (BmmCallbackData *CallbackData);
VOID ClearPage (EFI_FORM_ID PageId, BmmCallbackData *CallbackData);
VOID BuildBootDeletePage (BmmCallbackData *CallbackData);
VOID BuildDriverDeletePage (BmmCallbackData *CallbackData);
VOID BuildComListPage (BmmCallbackData *CallbackData);
VOID BuildComAttributePage (BmmCallbackData *CallbackData);
VOID BuildConModePage (BmmCallbackData *CallbackData);
VOID BuildConsolePage (EFI_FORM_ID PageId, BmmMenuOption *ConsoleMenu, BmmCallbackData *CallbackData);
VOID BuildOrderPage (EFI_FORM_ID PageId, BmmMenuOption *OptionMenu, BmmCallbackData *CallbackData);
VOID OpenDynamicPage (EFI_QUESTION_ID QuestionId, BmmCallbackData *CallbackData);
// Called before SendForm, so the name is in place when the browser opens the page.
VOID ShowChosenFileName (BmmCallbackData *CallbackData, EFI_FORM_ID PageId, EFI_DEVICE_PATH_PROTOCOL *FilePath);
VOID BuildBootDeviceListPage (BmmCallbackData *CallbackData);
VOID BuildDriverHandleListPage (BmmCallbackData *CallbackData);
VOID BuildChosenHandlePage (BmmCallbackData *CallbackData, EFI_FORM_ID PageId, UINTN Index);

#endif // QUIL_BOOT_MAINTENANCE_MANAGER_H_
