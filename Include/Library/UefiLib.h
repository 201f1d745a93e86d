/** @file
  The UEFI helper library: task-priority locks, event-group and protocol
  notify events, configuration tables, variables read into pool, language
  selection, component-name string tables, console output and pop-ups, and
  the driver-model installers.
**/
#ifndef QUIL_UEFI_LIB_H_
#define QUIL_UEFI_LIB_H_

#include <Uefi.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

//
// A task-priority lock: acquiring raises the TPL to Tpl, releasing restores
// the level the acquire found. Locks do not nest on one record.
//
typedef enum {
  EfiLockUninitialized = 0,
  EfiLockReleased      = 1,
  EfiLockAcquired      = 2
} EFI_LOCK_STATE;

typedef struct {
  EFI_TPL           Tpl;
  EFI_TPL           OwnerTpl;
  EFI_LOCK_STATE    Lock;
} TplLock;

typedef TplLock EFI_LOCK;

#define EFI_INITIALIZE_LOCK_VARIABLE(Priority)  { Priority, TPL_APPLICATION, EfiLockReleased }

///
/// One entry of a component-name string table: the languages (codes
/// separated by ';') and the name in them. A NULL Language ends the table.
///
typedef struct {
  CHAR8     *Language;
  CHAR16    *UnicodeString;
} UnicodeStringTableEntry;

typedef UnicodeStringTableEntry EFI_UNICODE_STRING_TABLE;

/// Characters of formatted console output (the buffer holds one more: the 0).
#define MAX_CONSOLE_PRINT_CHARACTERS  320

extern "C" {
EFI_STATUS EFIAPI UefiLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Locks and levels.
//
TplLock *  EFIAPI InitializeLock (TplLock *Lock, EFI_TPL Priority);
VOID       EFIAPI AcquireLock (TplLock *Lock);
EFI_STATUS EFIAPI AcquireLockOrFail (TplLock *Lock);
VOID       EFIAPI ReleaseLock (TplLock *Lock);
EFI_TPL    EFIAPI GetCurrentTpl (VOID);

//
// Events.
//
VOID       EFIAPI EmptyEventNotify (EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI CreateLegacyBootEventEx (EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                           EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateReadyToBootEventEx (EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                            EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateReadyToBootEvent (EFI_EVENT *Event);
VOID       EFIAPI SignalReadyToBoot (VOID);
EFI_EVENT  EFIAPI CreateProtocolNotifyEvent (EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                             VOID **Registration);

//
// Tables and variables. The variable readers refuse (EFI_UNSUPPORTED) above
// TPL_CALLBACK, where the variable services may not be called.
//
EFI_STATUS EFIAPI GetConfigurationTable (EFI_GUID *TableGuid, VOID **Table);
EFI_STATUS EFIAPI GetVariableAllocated (CONST CHAR16 *Name, CONST EFI_GUID *Guid, VOID **Value, UINTN *Size);
EFI_STATUS EFIAPI GetGlobalVariableAllocated (CONST CHAR16 *Name, VOID **Value, UINTN *Size);

//
// Languages and string tables.
//
CHAR8 *    EFIAPI SelectBestLanguage (CONST CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);
BOOLEAN    EFIAPI Iso639CodesMatch (CONST CHAR8 *Language1, CONST CHAR8 *Language2);
EFI_STATUS EFIAPI LookupUnicodeString (CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                       CONST UnicodeStringTableEntry *UnicodeStringTable, CHAR16 **UnicodeString,
                                       BOOLEAN Iso639Language);
EFI_STATUS EFIAPI AddUnicodeString (CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                    UnicodeStringTableEntry **UnicodeStringTable, CONST CHAR16 *UnicodeString,
                                    BOOLEAN Iso639Language);
EFI_STATUS EFIAPI FreeUnicodeStringTable (UnicodeStringTableEntry *UnicodeStringTable);

//
// Console.
//
UINTN EFIAPI PrintToConsole (CONST CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker);
UINTN EFIAPI ConsolePrint (CONST CHAR16 *Format, ...);
UINTN EFIAPI AsciiPrintToConsole (CONST CHAR8 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker);
UINTN EFIAPI AsciiConsolePrint (CONST CHAR8 *Format, ...);
UINTN EFIAPI ConsoleStringWidth (CONST CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);
///
/// A framed box of the NULL-ended UCS-2 lines, centred on gST->ConOut; with
/// a Key pointer waits for a key stroke and returns it there.
///
VOID  EFIAPI CreatePopUp (UINTN Attribute, EFI_INPUT_KEY *Key, ...);

//
// Driver model and handles.
//
EFI_STATUS EFIAPI InstallDriverModelProtocols (EFI_HANDLE ImageHandle, CONST EFI_SYSTEM_TABLE *SystemTable,
                                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                               EFI_HANDLE DriverBindingHandle,
                                               CONST EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                               CONST EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
EFI_STATUS EFIAPI TestChildHandle (EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, EFI_GUID *ProtocolGuid);

//
// Firmware-volume file nodes.
//
EFI_GUID * EFIAPI GetFvFileNodeName (CONST EFI_DEVICE_PATH_PROTOCOL *FvFileNode);
}

#endif // QUIL_UEFI_LIB_H_
