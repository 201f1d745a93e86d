/** @file
  The platform configuration form: its "MainFormState" store, built from the
  stored preference and the graphics modes on every request; the list of the
  modes, put into the form once for the first graphics output device whose
  modes can be listed; and the save of the chosen mode into
  "PlatformConfig".
**/
#include "Boardsetup.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/GraphicsOutput.h>

#include "BoardsetupHii.h"

// Serves the setup form from two sources, the stored variable and the mode list in mGopModes. The
// graphics output notification fills that list, inserts the matching question into the form and
// closes its own event, so the list stays fixed until unload. Extracting renders a fresh store
// from both sources; routing lays the submitted text over such a store, turns the chosen index
// back into a pair of numbers and writes the variable. Option value, store index and array
// position are the same number, so mGopModes must keep its order once the form is built.
EFI_GUID        PlatformConfigFormSetGuid = PLATFORM_CONFIG_FORMSET_GUID;
EFI_GUID        PlatformFormsFileGuid     = PLATFORM_FORMS_FILE_GUID;
EFI_HII_HANDLE  mPlatformHiiHandle = nullptr;
// Null with a count of 0 until a device's modes are taken; array and count change together, so a
// loop over the count never touches a null array.
GopModeRecord   *mGopModes         = nullptr;
UINTN           mGopModeCount      = 0;
// Open while the driver still waits for a usable device. The notification sets it to null after
// listing one, which also tells the unload that mGopModes has to be freed.
EFI_EVENT       mGopEvent          = nullptr;
VOID            *mGopRegistration  = nullptr;
BOOLEAN         mGopExistingSeen   = FALSE;

namespace {


/// "%Ldx%Ld" fits in 15 characters and the terminator for any two 32-bit
/// numbers below 10^7; longer ones are cut.
constexpr UINTN  kResolutionTextChars = 16;

VOID
ResolutionText (
  CHAR16  Text[kResolutionTextChars],
  UINT32  Horizontal,
  UINT32  Vertical
  )
{
  // The buffer size is in bytes, and Text is only a pointer here, so the size comes from the
  // constant. The casts supply the 64-bit arguments that %Ld reads.
  UnicodeBufferPrint (Text, kResolutionTextChars * sizeof (CHAR16), u"%Ldx%Ld", (INT64)Horizontal, (INT64)Vertical);
}

/// The one-of question of the modes after label 1 of the form.
EFI_STATUS
PopulateResolutionList (
  VOID
  )
{
  // Start collects the label and then the question, and Options collects the answers that are
  // nested into the question. Both handles are freed at the end on success and failure alike.
  VOID        *Start   = AllocateOpCodeHandle ();
  VOID        *Options = AllocateOpCodeHandle ();
  EFI_STATUS  Status   = EFI_OUT_OF_RESOURCES;
  if ((Start != nullptr) && (Options != nullptr) && (CreateLabelOpCode (Start, LABEL_RES_NEXT) != nullptr)) {
    Status = EFI_SUCCESS;
    for (UINTN Mode = 0; !EFI_ERROR (Status) && (Mode < mGopModeCount); Mode++) {
      CHAR16  Text[kResolutionTextChars];
      ResolutionText (Text, mGopModes[Mode].HorizontalResolution, mGopModes[Mode].VerticalResolution);
      EFI_STRING_ID  Id = HiiSetString (mPlatformHiiHandle, 0, Text, nullptr);
      // The option's value is the mode's index, so the number the browser puts into the store can
      // be used directly on mGopModes. For modes 640x480, 800x600 and 1024x768, choosing the last
      // stores 2.
      if ((Id == 0) || (CreateOneOfOptionOpCode (Options, Id, 0, EFI_IFR_TYPE_NUM_SIZE_32, Mode) == nullptr)) {
        Status = EFI_OUT_OF_RESOURCES;
      }
    }

    if (!EFI_ERROR (Status) &&
        (CreateOneOfOpCode (
           Start,
           QUESTION_RES_NEXT,
           MAIN_FORM_STATE_ID,
           OFFSET_OF (MainFormStateRecord, NextPreferredResolution),
           STR_RES_NEXT,
           STR_RES_NEXT_HELP,
           0,
           EFI_IFR_NUMERIC_SIZE_4,
           Options,
           nullptr
           ) == nullptr))
    {
      Status = EFI_OUT_OF_RESOURCES;
    }

    if (!EFI_ERROR (Status)) {
      // The form is touched only when every option and the question were made, so a failure before
      // this point leaves it without a partial list.
      Status = HiiUpdateForm (mPlatformHiiHandle, &PlatformConfigFormSetGuid, MAIN_FORM_ID, Start, nullptr);
    }
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (Options != nullptr) {
    FreeOpCodeHandle (Options);
  }

  return Status;
}

/// The modes of one device into mGopModes; FALSE (and nothing kept) when
/// it has none or one cannot be queried.
BOOLEAN
TakeModes (
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop
  )
{
  UINT32  Count = (Gop->Mode == nullptr) ? 0 : Gop->Mode->MaxMode;
  if (Count == 0) {
    return FALSE;
  }

  // The modes are gathered in a local array and handed to the globals only after the last query,
  // so a failed query has just this array to free.
  GopModeRecord  *Modes = (GopModeRecord *)AllocatePool (Count * sizeof (GopModeRecord));
  if (Modes == nullptr) {
    return FALSE;
  }

  for (UINT32 Mode = 0; Mode < Count; Mode++) {
    UINTN                                 Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info = nullptr;
    if (EFI_ERROR (Gop->QueryMode (Gop, Mode, &Size, &Info)) || (Info == nullptr)) {
      FreePool (Modes);
      return FALSE;
    }

    Modes[Mode].HorizontalResolution = Info->HorizontalResolution;
    Modes[Mode].VerticalResolution   = Info->VerticalResolution;
    // QueryMode allocates a new information block on each call and leaves it to the caller to
    // free.
    FreePool (Info);
  }

  mGopModes     = Modes;
  mGopModeCount = Count;
  return TRUE;
}

/// The modes of one device into the form; FALSE (nothing kept) when the
/// list cannot be built.
BOOLEAN
ListModesOf (
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop
  )
{
  if (!TakeModes (Gop)) {
    return FALSE;
  }

  // PopulateResolutionList reads the globals that TakeModes has just set, so on failure they are
  // taken back here; the next device then starts from an empty list.
  if (EFI_ERROR (PopulateResolutionList ())) {
    FreePool (mGopModes);
    mGopModes     = nullptr;
    mGopModeCount = 0;
    return FALSE;
  }

  return TRUE;
}

/// "MainFormState" when the request names it (a NULL request names the
/// whole store).
BOOLEAN
NamesTheStore (
  CONST EFI_STRING  Text
  )
{
  return (Text == nullptr) || ConfigHeaderMatches (Text, &PlatformConfigFormSetGuid, u"MainFormState");
}

EFI_STATUS
EFIAPI
PlatformExtractConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Request,
  OUT EFI_STRING                           *Progress,
  OUT EFI_STRING                           *Results
  )
{
  if ((Progress == nullptr) || (Results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  DEBUG ((DEBUG_VERBOSE, "%a: Request=\"%s\"\n", __func__, (Request == nullptr) ? u"" : Request));
  *Progress = Request;
  if (!NamesTheStore (Request)) {
    return EFI_NOT_FOUND;
  }

  MainFormStateRecord  State;
  EFI_STATUS           Status = BuildMainFormState (&State);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // Without a request the whole store is given.
  //
  EFI_STRING  Whole = nullptr;
  if (Request == nullptr) {
    EFI_HANDLE  Handle = nullptr;
    gHiiDatabase->GetPackageListHandle (gHiiDatabase, mPlatformHiiHandle, &Handle);
    EFI_STRING  Header = BuildConfigHeader (&PlatformConfigFormSetGuid, u"MainFormState", Handle);
    if (Header != nullptr) {
      // The added 32 characters have to hold the suffix and the terminator: for the 36-byte store
      // the suffix is "&OFFSET=0&WIDTH=24", 18 characters, with the width in hexadecimal.
      UINTN  Length = StrLen (Header) + 32;
      Whole = (EFI_STRING)AllocateZeroPool (Length * sizeof (CHAR16));
      if (Whole != nullptr) {
        UnicodeBufferPrint (Whole, Length * sizeof (CHAR16), u"%s&OFFSET=0&WIDTH=%x", Header, sizeof (State));
      }

      FreePool (Header);
    }

    if (Whole == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  Status = gHiiConfigRouting->BlockToConfig (
                                gHiiConfigRouting,
                                (Whole != nullptr) ? Whole : Request,
                                (UINT8 *)&State,
                                sizeof (State),
                                Results,
                                Progress
                                );
  // BlockToConfig leaves Progress pointing into the request it was given. Here that was the local
  // string, so the pointer must not outlive it.
  if (Whole != nullptr) {
    FreePool (Whole);
    *Progress = nullptr;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", __func__, Status,
            (*Progress == nullptr) ? u"" : *Progress));
  } else {
    DEBUG ((DEBUG_VERBOSE, "%a: Results=\"%s\"\n", __func__, *Results));
  }

  return Status;
}

EFI_STATUS
EFIAPI
PlatformRouteConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                           *Progress
  )
{
  if ((Configuration == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  DEBUG ((DEBUG_VERBOSE, "%a: Configuration=\"%s\"\n", __func__, Configuration));
  *Progress = Configuration;
  if (!NamesTheStore (Configuration)) {
    return EFI_NOT_FOUND;
  }

  //
  // The current values are the base the configuration changes.
  //
  MainFormStateRecord  State;
  EFI_STATUS           Status = BuildMainFormState (&State);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINTN  Size = sizeof (State);
  Status = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Configuration, (UINT8 *)&State, &Size, Progress);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", __func__, Status,
            (*Progress == nullptr) ? u"" : *Progress));
    return Status;
  }

  // The index comes from the submitted text, so it is checked before it selects a mode. With three
  // modes 0 to 2 pass; before any device is listed the count is 0 and even index 0 is refused.
  if (State.NextPreferredResolution >= mGopModeCount) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    PlatformConfigRecord  Record;
    Record.HorizontalResolution = mGopModes[State.NextPreferredResolution].HorizontalResolution;
    Record.VerticalResolution   = mGopModes[State.NextPreferredResolution].VerticalResolution;
    Status                      = WritePlatformConfig (&Record);
  }

  // ConfigToBlock has moved Progress past the text it accepted; pointing it back to the start
  // reports that nothing of the configuration was saved.
  if (EFI_ERROR (Status)) {
    *Progress = Configuration;
  }

  return Status;
}

EFI_STATUS
EFIAPI
PlatformCallback (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN EFI_BROWSER_ACTION                    Action,
  IN EFI_QUESTION_ID                       QuestionId,
  IN UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                *Value,
  OUT EFI_BROWSER_ACTION_REQUEST           *ActionRequest
  )
{
  DEBUG ((DEBUG_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", __func__, (UINT64)Action, QuestionId, Type));
  // The action is checked before ActionRequest, so other actions get EFI_UNSUPPORTED even with a
  // null pointer.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }

  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // The callback only asks the browser to submit or discard; the variable is written later, when a
  // submit reaches PlatformRouteConfig. For other questions ActionRequest stays as the caller set
  // it.
  if (QuestionId == QUESTION_SAVE_EXIT) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == QUESTION_DISCARD_EXIT) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }

  return EFI_SUCCESS;
}

}  // namespace

EFI_HII_CONFIG_ACCESS_PROTOCOL  mPlatformConfigAccess = {
  PlatformExtractConfig,
  PlatformRouteConfig,
  PlatformCallback
};

EFI_STATUS
BuildMainFormState (
  MainFormStateRecord  *State
  )
{
  ZeroMem (State, sizeof (*State));
  PlatformConfigRecord  Record;
  PlatformConfigFlags   Flags  = 0;
  EFI_STATUS            Status = ReadPlatformConfig (&Record, &Flags);
  // A missing variable is the normal state before the first save and goes on as "Unset"; other
  // read errors are returned to the caller.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
    return Status;
  }

  if (EFI_ERROR (Status) || ((Flags & ResolutionPresent) == 0)) {
    SafeStrCpy (State->CurrentPreferredResolution, ARRAY_SIZE (State->CurrentPreferredResolution), u"Unset");
    return EFI_SUCCESS;
  }

  ResolutionText (State->CurrentPreferredResolution, Record.HorizontalResolution, Record.VerticalResolution);
  // The first mode with the same pair wins when a device reports duplicates. Without a match the
  // index keeps the 0 from ZeroMem, while the text still shows the stored pair.
  for (UINTN Mode = 0; Mode < mGopModeCount; Mode++) {
    if ((mGopModes[Mode].HorizontalResolution == Record.HorizontalResolution) &&
        (mGopModes[Mode].VerticalResolution == Record.VerticalResolution))
    {
      State->NextPreferredResolution = (UINT32)Mode;
      break;
    }
  }

  return EFI_SUCCESS;
}

VOID
EFIAPI
OnGraphicsOutputInstalled (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  // A notification that was already queued when the event was closed must not build a second list.
  if ((Event != mGopEvent) || (mGopEvent == nullptr)) {
    return;
  }

  //
  // The first time (the entry's own signal) the devices that are there
  // already: a registration finds only those installed after it.
  //
  BOOLEAN  Listed = FALSE;
  if (!mGopExistingSeen) {
    mGopExistingSeen = TRUE;
    UINTN       Count    = 0;
    EFI_HANDLE  *Handles = nullptr;
    if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; !Listed && (Index < Count); Index++) {
        EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop = nullptr;
        // A device that cannot be listed leaves no modes behind, so the loop can go on to the next
        // handle.
        Listed = !EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) &&
                 (Gop != nullptr) && ListModesOf (Gop);
      }

      FreePool (Handles);
    }
  }

  while (!Listed) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop = nullptr;
    // With a registration LocateProtocol returns the next instance it has not yet reported and
    // fails when none is left. Several installs behind one signal are thus all reached, and a
    // device that failed is not tried again.
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiGraphicsOutputProtocolGuid, mGopRegistration, (VOID **)&Gop)) ||
        (Gop == nullptr))
    {
      return;
    }

    Listed = ListModesOf (Gop);
  }

  //
  // The list is in the form: later devices are not looked at.
  //
  gBS->CloseEvent (mGopEvent);
  // From here on the unload takes the branch that frees the modes.
  mGopEvent        = nullptr;
  mGopRegistration = nullptr;
}
