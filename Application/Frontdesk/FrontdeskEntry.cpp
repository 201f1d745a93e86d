/** @file
  Frontdesk's entry: remember the console's boot mode, quiet the watchdog,
  clear the screen, register the application's font and strings, show the
  front page once in the setup mode and put the console back.
**/
#include "Frontdesk.h"

#include <Library/ConsoleModeSwitch.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// The console's mode when setup started, and the setup mode; filled once a load.
ConsoleModeSet  mBootModeSet;
ConsoleModeSet  mSetupModeSet;
BOOLEAN         mModeSetsFilled = FALSE;

EFI_STATUS
SwitchConsoleMode (
  IN BOOLEAN  IsSetupMode
  )
{
  return SwitchToConsoleMode (IsSetupMode ? &mSetupModeSet : &mBootModeSet);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI
FrontdeskEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HII_HANDLE  FontHandle;
  EFI_STATUS      Status;

  if (!mModeSetsFilled) {
    RememberConsoleModes (&mBootModeSet, &mSetupModeSet);
    mModeSetsFilled = TRUE;
  }

  gBS->SetWatchdogTimer (0, 0, 0, nullptr);
  gST->ConOut->ClearScreen (gST->ConOut);

  // Without its font or strings the application has no page to show.
  FontHandle = RegisterAppFont (ImageHandle);
  Status     = (FontHandle == nullptr) ? EFI_OUT_OF_RESOURCES : RegisterAppStrings (ImageHandle);
  if (!EFI_ERROR (Status)) {
    // A console that cannot take the setup mode shows the page in the mode it has.
    SwitchConsoleMode (TRUE);
    Status = RunFrontPageSession (FALSE);
    SwitchConsoleMode (FALSE);
  }

  UnregisterAppStrings ();
  if (FontHandle != nullptr) {
    HiiRemovePackages (FontHandle);
  }

  return Status;
}
