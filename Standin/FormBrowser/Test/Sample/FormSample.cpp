/** @file
  The sample form driver of the form browser's tests and demonstration: it
  registers the sample form sets with a configuration-access protocol on a
  handle of its own and keeps their stores in memory.

  RouteConfig writes one line with every saved value to the debug output,
  so that a run in a terminal shows what the driver received. The sample
  password is never written anywhere: only its length is.
**/
#include "FormSample.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/FormBrowser2.h>

#include "FormSampleHii.h"
#include "FormSampleLinkedHii.h"

namespace {

// Keeps two buffer stores and a name/value store in mState and serves them through three protocol
// members. Extraction and routing both start from the configuration header: StoreOf picks the
// store, and the text is then built from it or parsed back into it. The callback answers the
// browser while a form is shown, from password checks to text added at run time. The entry point
// has to run first, because it clears mState, sets the defaults and creates the handle that the
// configuration headers are built from. Unloading undoes this and clears mState again.
EFI_GUID  mSampleGuid = FORM_SAMPLE_GUID;
EFI_GUID  mLinkedGuid = FORM_SAMPLE_LINKED_SET_GUID;

// The two nodes must be adjacent in memory, since a device path is walked by adding each node's
// length to its address.
struct SamplePath {
  VENDOR_DEVICE_PATH          Vendor;
  EFI_DEVICE_PATH_PROTOCOL    End;
};

// A node's length is two bytes, low byte first: a 4-byte node header plus a 16-byte GUID make 20,
// so the high byte is 0.
SamplePath  mPath = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } }, FORM_SAMPLE_GUID },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 } }
};

// The values are positional and must follow the member order of SampleData. The characters of the
// name after "Quil" are filled with zeros, which terminates it.
CONST SampleData  mInitialData = {
  1, 10, 0x00FF, 0, 0, { 1, 2, 3, 4 }, 1, u"Quil", 4096, 0, 0, { 0, 0 }
};

// All state that changes at run time. It is cleared with ZeroMem as one block, so members must be
// plain data for which all zeros is a valid start.
struct SampleState {
  EFI_HANDLE                        Handle;
  EFI_HII_HANDLE                    MainHandle;
  EFI_HII_HANDLE                    LinkedHandle;
  SampleData                        Data;
  UINT8                             Linked;
  // Never above 600, the limit RouteNames enforces. It has no byte block of its own and travels as
  // a "Timeout" pair.
  UINT16                            Timeout;
  CHAR16                            Password[SAMPLE_PASSWORD_MAX + 1];
  BOOLEAN                           PasswordSet;
  // TRUE only between a correct entry of the old password and the storing of a new one, or until
  // string 0 cancels the check.
  BOOLEAN                           PasswordVerified;
  UINT32                            Ticks;
  // Set only when the form update succeeded, so a failed insertion is tried again at the next form
  // open.
  BOOLEAN                           Inserted;
  // Chosen by QID_REQUEST and passed to the browser later, when QID_SEND_REQUEST changes.
  EFI_BROWSER_ACTION_REQUEST        Request;
};

SampleState  mState;

/// The store a configuration header names: the sample data, the linked
/// data, or the name/value store (an empty name).
enum class Store {
  None,
  Data,
  Linked,
  Names
};

// The sample data and the name/value store share one GUID, so only the name in the header tells
// them apart.
Store
StoreOf (
  CONST EFI_STRING  Header
  )
{
  if (ConfigHeaderMatches (Header, &mSampleGuid, u"SampleData")) {
    return Store::Data;
  }

  if (ConfigHeaderMatches (Header, &mLinkedGuid, u"LinkedData")) {
    return Store::Linked;
  }

  if (ConfigHeaderMatches (Header, &mSampleGuid, u"")) {
    return Store::Names;
  }

  return Store::None;
}

/// A request for a whole buffer store when the caller names no field.
EFI_STRING
WholeRequest (
  CONST EFI_GUID  *Guid,
  CONST CHAR16    *Name,
  UINTN           Size
  )
{
  EFI_STRING  Header;
  EFI_STRING  Request;
  UINTN       Length;

  Header = BuildConfigHeader (Guid, Name, mState.Handle);
  if (Header == nullptr) {
    return nullptr;
  }

  // The added text for the 52-byte store is "&OFFSET=0&WIDTH=34", 18 characters with the width in
  // hexadecimal, so 32 spare characters also leave room for the terminator.
  Length  = StrLen (Header) + 32;
  Request = (EFI_STRING)AllocateZeroPool (Length * sizeof (CHAR16));
  if (Request != nullptr) {
    UnicodeBufferPrint (Request, Length * sizeof (CHAR16), u"%s&OFFSET=0&WIDTH=%x", Header, Size);
  }

  // Only the header is released here; the caller owns the returned request and must free it.
  FreePool (Header);
  return Request;
}

EFI_STATUS
ExtractBlock (
  CONST EFI_STRING  Request,
  CONST EFI_GUID    *Guid,
  CONST CHAR16      *Name,
  UINT8             *Block,
  UINTN             Size,
  EFI_STRING        *Progress,
  EFI_STRING        *Results
  )
{
  EFI_STRING  Whole;
  EFI_STATUS  Status;

  // A request that names its own blocks goes to the routing protocol unchanged, and Progress then
  // points into the caller's string.
  if ((Request != nullptr) && (StrStr (Request, u"OFFSET") != nullptr)) {
    return gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, Request, Block, Size, Results, Progress);
  }

  // A header without any block, or no request at all, is answered with the whole store from offset
  // 0.
  Whole = WholeRequest (Guid, Name, Size);
  if (Whole == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, Whole, Block, Size, Results, Progress);
  FreePool (Whole);
  if (Request != nullptr) {
    *Progress = Request + StrLen (Request);
  }

  return Status;
}

// Writes the results text itself, because BlockToConfig works on OFFSET/WIDTH blocks and this
// store has none. On success the caller owns the pool string.
EFI_STATUS
ExtractNames (
  EFI_STRING  *Results
  )
{
  EFI_STRING  Header;
  UINTN       Length;

  Header = BuildConfigHeader (&mSampleGuid, u"", mState.Handle);
  if (Header == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The pair is always 13 characters, since four hexadecimal digits hold any UINT16: a timeout of
  // 600 gives "&Timeout=0258".
  Length   = StrLen (Header) + 32;
  *Results = (EFI_STRING)AllocateZeroPool (Length * sizeof (CHAR16));
  if (*Results != nullptr) {
    UnicodeBufferPrint (*Results, Length * sizeof (CHAR16), u"%s&Timeout=%04x", Header, mState.Timeout);
  }

  FreePool (Header);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// The value of "&Timeout=" of a name/value configuration.
EFI_STATUS
RouteNames (
  CONST EFI_STRING  Configuration
  )
{
  CHAR16  *Value;
  UINTN   Number;

  Value = StrStr (Configuration, u"&Timeout=");
  if (Value == nullptr) {
    return EFI_NOT_FOUND;
  }

  // The 9 skips "&Timeout=" itself. The digits are hexadecimal, as ExtractNames writes them:
  // "0258" is 600 and is accepted, "0259" is 601 and is refused with the old timeout kept.
  Number = StrHexToUintn (Value + 9);
  if (Number > 600) {
    return EFI_INVALID_PARAMETER;
  }

  // The cast loses nothing, because the range check has already limited the number to 600.
  mState.Timeout = (UINT16)Number;
  return EFI_SUCCESS;
}

VOID
ReportSaved (
  VOID
  )
{
  CONST SampleData  &D = mState.Data;

  // Offset is stored unsigned but printed signed: the cast through INT16 turns 0xFFFF into -1
  // instead of 65535.
  DEBUG ((
    DEBUG_INFO,
    "FormSample: saved Enable=%d Count=%d Mask=%x Offset=%d Mode=%d Order=%d%d%d%d Level=%d Name=%s Size=%d Hidden=%d Last=%d Timeout=%d Linked=%d\n",
    D.Enable,
    D.Count,
    D.Mask,
    (INT32)(INT16)D.Offset,
    D.Mode,
    D.Order[0],
    D.Order[1],
    D.Order[2],
    D.Order[3],
    D.Level,
    D.Name,
    D.Size,
    D.Hidden,
    D.LastSwitch,
    mState.Timeout,
    mState.Linked
    ));
}

/// Puts a text between the sample form's labels, once.
VOID
InsertRunTimeText (
  VOID
  )
{
  VOID  *Start;
  VOID  *End;

  Start = AllocateOpCodeHandle ();
  End   = AllocateOpCodeHandle ();
  // HiiUpdateForm finds the place to change by the label that opens each opcode list, so the label
  // must be created before the text. The chain stops at the first opcode that can't be created,
  // and the form is then left as it was.
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, SAMPLE_LABEL_START) != nullptr) &&
      (CreateTextOpCode (Start, STR_INSERTED, STR_EMPTY, 0) != nullptr) &&
      (CreateLabelOpCode (End, SAMPLE_LABEL_END) != nullptr))
  {
    mState.Inserted = !EFI_ERROR (HiiUpdateForm (mState.MainHandle, &mSampleGuid, SAMPLE_MAIN_FORM, Start, End));
  }

  // Each handle is tested on its own, since one allocation may have failed while the other
  // succeeded.
  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }
}

/// Enabling the extras sets the level to 5, through the browser's copy of
/// the store (the browser shows the change at once).
EFI_STATUS
RaiseLevel (
  VOID
  )
{
  SampleData  Data;

  // The browser's copy holds edits that are not saved yet. Starting from mState.Data instead would
  // put the last saved values back over them.
  if (!GetBrowserData (&mSampleGuid, u"SampleData", sizeof (Data), (UINT8 *)&Data)) {
    return EFI_NOT_FOUND;
  }

  Data.Level = 5;
  return SetBrowserData (&mSampleGuid, u"SampleData", sizeof (Data), (UINT8 *)&Data, nullptr) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/// Shows the linked form set from inside a callback: a SendForm nested in
/// the one that shows the sample.
EFI_STATUS
OpenLinked (
  VOID
  )
{
  EFI_FORM_BROWSER2_PROTOCOL  *Browser;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser))) {
    return EFI_NOT_FOUND;
  }

  // SendForm returns only when the linked form set is left, so the callback stays active until
  // then. Form 0 asks for the first form of the set.
  return Browser->SendForm (Browser, &mState.LinkedHandle, 1, &mLinkedGuid, 0, nullptr, nullptr);
}

/// The password question: an empty text asks whether one is set, string 0
/// forgets a check in progress; a set password must be typed first.
EFI_STATUS
CheckPassword (
  EFI_STRING_ID  Id
  )
{
  CHAR16      *Text;
  EFI_STATUS  Status;

  // Only the check is forgotten; a stored password stays set.
  if (Id == 0) {
    mState.PasswordVerified = FALSE;
    return EFI_SUCCESS;
  }

  Text = HiiGetString (mState.MainHandle, Id, nullptr);
  if (Text == nullptr) {
    return EFI_NOT_FOUND;
  }

  // This test comes first, so that an empty text is never compared with the password or stored as
  // a new one.
  if (Text[0] == CHAR_NULL) {
    Status = mState.PasswordSet ? EFI_ALREADY_STARTED : EFI_SUCCESS;
  } else if (mState.PasswordSet && !mState.PasswordVerified) {
    // A wrong text gives EFI_NOT_READY and leaves the flag FALSE. After a correct one, the next
    // non-empty text falls through to the branches below and is taken as the new password.
    mState.PasswordVerified = StrCmp (Text, mState.Password) == 0;
    Status                  = mState.PasswordVerified ? EFI_SUCCESS : EFI_NOT_READY;
  } else if (StrLen (Text) > SAMPLE_PASSWORD_MAX) {
    // A text of 13 characters is refused here. The verified flag stays as it was, so a shorter one
    // can follow without typing the old password again.
    Status = EFI_INVALID_PARAMETER;
  } else {
    SafeStrCpy (mState.Password, SAMPLE_PASSWORD_MAX + 1, Text);
    mState.PasswordSet      = TRUE;
    // One check allows one change: the next change must start with the password stored here.
    mState.PasswordVerified = FALSE;
    DEBUG ((DEBUG_INFO, "FormSample: password set (%d characters)\n", StrLen (Text)));
    Status = EFI_SUCCESS;
  }

  // The text is a pool copy of what the user typed, so it is wiped before the memory goes back to
  // the pool. Every path after HiiGetString succeeds passes here.
  ZeroMem (Text, StrSize (Text));
  FreePool (Text);
  return Status;
}

EFI_STATUS
EFIAPI
SampleExtractConfig (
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
  // Without a request there is no header to match, so the sample data is the default.
  switch (Request == nullptr ? Store::Data : StoreOf (Request)) {
    case Store::Data:
      return ExtractBlock (Request, &mSampleGuid, u"SampleData", (UINT8 *)&mState.Data, sizeof (mState.Data), Progress,
               Results);
    case Store::Linked:
      return ExtractBlock (Request, &mLinkedGuid, u"LinkedData", &mState.Linked, sizeof (mState.Linked), Progress,
               Results);
    case Store::Names:
      return ExtractNames (Results);
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS
EFIAPI
SampleRouteConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                           *Progress
  )
{
  EFI_STATUS  Status;
  UINTN       Size;
  UINT8       *Block;
  Store       Target;

  if ((Configuration == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  Target    = StoreOf (Configuration);
  if (Target == Store::None) {
    return EFI_NOT_FOUND;
  }

  if (Target == Store::Names) {
    Status = RouteNames (Configuration);
  } else {
    // ConfigToBlock writes into copies, so a configuration that fails halfway leaves the saved
    // values untouched. Both copies are made, but only the one Block points to is changed.
    SampleData  Data   = mState.Data;
    UINT8       Linked = mState.Linked;
    Block  = Target == Store::Data ? (UINT8 *)&Data : &Linked;
    Size   = Target == Store::Data ? sizeof (Data) : sizeof (Linked);
    Status = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Configuration, Block, &Size, Progress);
    if (!EFI_ERROR (Status)) {
      mState.Data   = Data;
      mState.Linked = Linked;
    }
  }

  if (!EFI_ERROR (Status)) {
    ReportSaved ();
  }

  return Status;
}

EFI_STATUS
EFIAPI
SampleCallback (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN EFI_BROWSER_ACTION                    Action,
  IN EFI_QUESTION_ID                       QuestionId,
  IN UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                *Value,
  OUT EFI_BROWSER_ACTION_REQUEST           *ActionRequest
  )
{
  if ((Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      // Tying the insertion to one question keeps it from running for others of the form, and
      // Inserted keeps it from running again when the form is reopened.
      if ((QuestionId == QID_APPLY) && !mState.Inserted) {
        InsertRunTimeText ();
      }

      return EFI_SUCCESS;

    case EFI_BROWSER_ACTION_RETRIEVE:
      if (QuestionId == QID_TICKS) {
        // The value handed out is the count before the increment, so the first retrieval after
        // loading shows 0.
        Value->u32 = mState.Ticks++;
      }

      return EFI_SUCCESS;

    case EFI_BROWSER_ACTION_CHANGING:
      return QuestionId == QID_PASSWORD ? CheckPassword (Value->string) : EFI_SUCCESS;

    case EFI_BROWSER_ACTION_CHANGED:
      switch (QuestionId) {
        case QID_APPLY:
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
          return EFI_SUCCESS;
        case QID_ENABLE:
          // Only switching on changes the level; switching off leaves it as it is.
          return Value->b ? RaiseLevel () : EFI_SUCCESS;
        case QID_OPEN_LINKED:
          return OpenLinked ();
        case QID_REQUEST:
          mState.Request = Value->u8;
          return EFI_SUCCESS;
        case QID_SEND_REQUEST:
          *ActionRequest = mState.Request;
          return EFI_SUCCESS;
        default:
          return EFI_SUCCESS;
      }

    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_HII_CONFIG_ACCESS_PROTOCOL  mAccess = { SampleExtractConfig, SampleRouteConfig, SampleCallback };

}  // namespace

extern "C" {

EFI_STATUS
EFIAPI
FormSampleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  // The handle must be null before the installation below, because that is what makes the boot
  // service create a new one.
  ZeroMem (&mState, sizeof (mState));
  mState.Data    = mInitialData;
  mState.Timeout = 5;
  Status         = gBS->InstallMultipleProtocolInterfaces (
                          &mState.Handle,
                          &gEfiDevicePathProtocolGuid, &mPath,
                          &gEfiHiiConfigAccessProtocolGuid, &mAccess,
                          NULL
                          );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The packages are registered on the driver's handle, so the protocols have to be installed on
  // it first.
  mState.MainHandle   = HiiAddPackages (&mSampleGuid, mState.Handle, FormSampleStrings, FormSampleBin, NULL);
  mState.LinkedHandle = HiiAddPackages (&mLinkedGuid, mState.Handle, FormSampleLinkedStrings, FormSampleLinkedBin, NULL);
  if ((mState.MainHandle != nullptr) && (mState.LinkedHandle != nullptr)) {
    return EFI_SUCCESS;
  }

  // Either package list may be missing at this point; the unload tests each handle, so it removes
  // just what was created.
  FormSampleUnload (ImageHandle);
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS
EFIAPI
FormSampleUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  if (mState.MainHandle != nullptr) {
    HiiRemovePackages (mState.MainHandle);
  }

  if (mState.LinkedHandle != nullptr) {
    HiiRemovePackages (mState.LinkedHandle);
  }

  if (mState.Handle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces (
           mState.Handle,
           &gEfiDevicePathProtocolGuid, &mPath,
           &gEfiHiiConfigAccessProtocolGuid, &mAccess,
           NULL
           );
  }

  // This also erases the password and nulls the handles, so a second call finds nothing to remove.
  ZeroMem (&mState, sizeof (mState));
  return EFI_SUCCESS;
}

}  // extern "C"
