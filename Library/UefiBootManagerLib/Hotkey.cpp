/** @file
  The boot hot-key service: its list of key sequences, the key callback
  that matches what is typed against them, and stopping the service before
  the boot-manager menu runs. Nothing in this system registers a sequence,
  so the list stays empty; the list is touched only under its lock
  (TPL_NOTIFY, the level key notifications run at).
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInEx.h>

LIST_ENTRY        mBmHotkeyList        = INITIALIZE_LIST_HEAD_VARIABLE (mBmHotkeyList);
TplLock           mBmHotkeyLock        = EFI_INITIALIZE_LOCK_VARIABLE (TPL_NOTIFY);
LoadOptionRecord  mBmHotkeyBootOption  = { OptionNumberUnassigned, 0, 0, nullptr, nullptr, nullptr, 0, {}, EFI_SUCCESS, nullptr, 0 };
EFI_EVENT         mBmHotkeyTriggered   = nullptr;

namespace {

// The console inputs to unregister from: the system table's when it has
// the extended protocol, else every handle that does.
EFI_HANDLE *
BmActiveConsoleInHandles (
  UINTN  *Count
  )
{
  EFI_HANDLE  *Handles = nullptr;
  VOID        *Interface = nullptr;
  *Count = 0;
  if ((gST->ConsoleInHandle != nullptr) &&
      !EFI_ERROR (gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, &Interface)))
  {
    Handles = (EFI_HANDLE *)AllocateCopyPool (sizeof (EFI_HANDLE), &gST->ConsoleInHandle);
    *Count  = (Handles == nullptr) ? 0 : 1;
    return Handles;
  }

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleTextInputExProtocolGuid, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }

  return Handles;
}

VOID
BmUnregisterHotkey (
  HotkeyEntry  *Hotkey
  )
{
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmActiveConsoleInHandles (&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *TextInEx = nullptr;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSimpleTextInputExProtocolGuid, (VOID **)&TextInEx))) {
      continue;
    }

    for (UINTN Key = 0; Key < Hotkey->KeyCount; Key++) {
      VOID        *NotifyHandle = nullptr;
      EFI_STATUS  Status        = TextInEx->RegisterKeyNotify (TextInEx, &Hotkey->KeyData[Key], BmHotkeyCallback,
                                                               &NotifyHandle);
      if (!EFI_ERROR (Status)) {
        Status = TextInEx->UnregisterKeyNotify (TextInEx, NotifyHandle);
      }

      DEBUG ((DEBUG_INFO, "[Bds]UnregisterKeyNotify: %04x/%04x %r\n", Hotkey->KeyData[Key].Key.ScanCode,
              Hotkey->KeyData[Key].Key.UnicodeChar, Status));
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }
}

BOOLEAN
BmKeyMatches (
  CONST EFI_KEY_DATA  *Expected,
  CONST EFI_KEY_DATA  *Typed
  )
{
  if ((Expected->Key.ScanCode != Typed->Key.ScanCode) || (Expected->Key.UnicodeChar != Typed->Key.UnicodeChar)) {
    return FALSE;
  }

  return ((Typed->KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) == 0) ||
         (Expected->KeyState.KeyShiftState == Typed->KeyState.KeyShiftState);
}

} // namespace

extern "C" EFI_STATUS
EFIAPI
BmHotkeyCallback (
  IN EFI_KEY_DATA  *KeyData
  )
{
  if ((KeyData == nullptr) || (mBmHotkeyBootOption.OptionNumber != OptionNumberUnassigned)) {
    return EFI_SUCCESS;
  }

  DEBUG ((DEBUG_INFO, "[Bds]BmHotkeyCallback: %04x:%04x\n", KeyData->Key.ScanCode, KeyData->Key.UnicodeChar));
  // The sequences are matched under the lock; the option is read after
  // it is released, since variables cannot be read at TPL_NOTIFY.
  BOOLEAN  Matched    = FALSE;
  BOOLEAN  IsContinue = FALSE;
  UINT16   Number     = 0;
  AcquireLock (&mBmHotkeyLock);
  for (LIST_ENTRY *Link = ListFirstNode (&mBmHotkeyList); !IsListEnd (&mBmHotkeyList, Link);
       Link = ListNextNode (&mBmHotkeyList, Link))
  {
    HotkeyEntry  *Hotkey = BM_HOTKEY_FROM_LINK (Link);
    if ((Hotkey->WaitingKey >= Hotkey->KeyCount) || !BmKeyMatches (&Hotkey->KeyData[Hotkey->WaitingKey], KeyData)) {
      // A wrong key starts the sequence over.
      Hotkey->WaitingKey = 0;
      continue;
    }

    Hotkey->WaitingKey++;
    if (Hotkey->WaitingKey < Hotkey->KeyCount) {
      continue;
    }

    Hotkey->WaitingKey = 0;
    Matched            = TRUE;
    IsContinue         = Hotkey->IsContinue;
    Number             = Hotkey->BootOption;
    break;
  }

  ReleaseLock (&mBmHotkeyLock);
  if (!Matched) {
    return EFI_SUCCESS;
  }

  if (mBmHotkeyTriggered != nullptr) {
    gBS->SignalEvent (mBmHotkeyTriggered);
  }

  if (IsContinue) {
    DEBUG ((DEBUG_INFO, "[Bds]Continue key pressed!\n"));
    return EFI_SUCCESS;
  }

  CHAR16  Name[BM_OPTION_NAME_LENGTH];
  BmMakeOptionName (Name, LoadOptionTypeBoot, Number);
  EFI_STATUS  Status = BmVariableToLoadOption (Name, &mBmHotkeyBootOption);
  DEBUG ((DEBUG_INFO, "[Bds]Hotkey for %s pressed - %r\n", Name, Status));
  if (EFI_ERROR (Status)) {
    mBmHotkeyBootOption.OptionNumber = OptionNumberUnassigned;
  }

  return EFI_SUCCESS;
}

extern "C" VOID
EFIAPI
BmStopHotkeyService (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  DEBUG ((DEBUG_INFO, "[Bds]Stop Hotkey Service!\n"));
  if (Event != nullptr) {
    gBS->CloseEvent (Event);
  }

  AcquireLock (&mBmHotkeyLock);
  while (!IsListEmpty (&mBmHotkeyList)) {
    HotkeyEntry  *Hotkey = BM_HOTKEY_FROM_LINK (ListFirstNode (&mBmHotkeyList));
    BmUnregisterHotkey (Hotkey);
    ListRemoveEntry (&Hotkey->Link);
    FreePool (Hotkey);
  }

  ReleaseLock (&mBmHotkeyLock);
}
