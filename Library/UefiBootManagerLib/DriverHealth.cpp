/** @file
  Driver health: collecting the reports of every driver-health instance
  (the driver as a whole, then each controller and child when the driver
  is not healthy), and the repair pass that runs before a boot: repairs,
  the configuration form, reconnects and, last, a warm reset.

  The reports come from drivers outside the system: a failing call is an
  error status, never an assertion, and the repair loops are bounded even
  when a driver keeps asking for more.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Kept in a variable because both IsZeroGuid and SendForm take the GUID by address.
EFI_GUID  DriverHealthConfigureFormSetGuid = DRIVER_HEALTH_CONFIGURE_FORMSET_GUID;

// Repair passes allowed; 0 means the default bound below.
constexpr UINTN  mBmRepairLimit        = 0;
constexpr UINTN  mBmDefaultRepairLimit = 16;
// Reconnects make drivers report anew; past this depth the repair gives up
// rather than follow a driver that always asks for one more.
constexpr UINTN  mBmReconnectDepthLimit = 4;

// Indexed directly by the health status value, so the order must follow the
// EFI_DRIVER_HEALTH_STATUS enumeration, which starts at 0 with healthy. A reordered or missing
// entry would put the wrong label in the debug log.
CONST CHAR16 *CONST  mBmHealthStatusText[] = {
  u"Healthy", u"Repair Required", u"Configuration Required", u"Failed", u"Reconnect Required", u"Reboot Required"
};

CONST CHAR16 *
BmHealthStatusText (
  UINT32  Status
  )
{
  // The status comes from a driver, so it is checked against the table size before it is used as
  // an index: 4 gives "Reconnect Required", while 6 is past the last entry and gives "Unknown".
  return (Status < ARRAY_SIZE (mBmHealthStatusText)) ? mBmHealthStatusText[Status] : u"Unknown";
}

// Grows the array by one record. The caller's pointer and count change only after the allocation
// succeeds, so on failure the old array is still valid and still owned by the caller. The record
// is copied as it stands, and with it passes ownership of its MessageList.
EFI_STATUS
BmAppendRecord (
  DriverHealthRecord        **Records,
  UINTN                     *Count,
  CONST DriverHealthRecord  &Record
  )
{
  // For the first record the old size is 0 and the old pointer is null, which ReallocatePool
  // accepts as a plain allocation. On success it frees the old array, so pointers or references
  // into that array must not be kept across an append.
  DriverHealthRecord  *Grown = (DriverHealthRecord *)ReallocatePool (*Count * sizeof (DriverHealthRecord),
                                                                     (*Count + 1) * sizeof (DriverHealthRecord),
                                                                     *Records);
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Grown[*Count] = Record;
  *Records      = Grown;
  (*Count)++;
  return EFI_SUCCESS;
}

// Progress callback handed to the driver's Repair call. It needs EFIAPI because the driver calls
// it through the protocol's function pointer type.
EFI_STATUS
EFIAPI
RepairNotify (
  IN UINTN  Value,
  IN UINTN  Limit
  )
{
  // The casts matter: %d takes an INT32 from the argument list, while UINTN is 64 bits wide on
  // 64-bit platforms.
  DEBUG ((DEBUG_INFO, "[BDS]RepairNotify: %d/%d\n", (INT32)Value, (INT32)Limit));
  ConsolePrint (u"[BDS]RepairNotify: %d/%d\n", (INT32)Value, (INT32)Limit);
  return EFI_SUCCESS;
}

VOID
BmShowHealthMessages (
  CONST DriverHealthRecord  *Record
  )
{
  // The message list is an array that ends at the first entry with a null HiiHandle. A list whose
  // first entry is already the end marker counts as empty, so no controller heading is printed for
  // it.
  CONST EFI_DRIVER_HEALTH_HII_MESSAGE  *Messages = (CONST EFI_DRIVER_HEALTH_HII_MESSAGE *)Record->MessageList;
  if ((Messages == nullptr) || (Messages[0].HiiHandle == nullptr)) {
    return;
  }

  CHAR16  *Name = BmControllerDisplayName (Record->DriverHealthHandle, Record->ControllerHandle, Record->ChildHandle);
  DEBUG ((DEBUG_INFO, "Controller: %s\n", (Name == nullptr) ? u"" : Name));
  ConsolePrint (u"Controller: %s\n", (Name == nullptr) ? u"" : Name);
  if (Name != nullptr) {
    FreePool (Name);
  }

  for (UINTN Index = 0; Messages[Index].HiiHandle != nullptr; Index++) {
    // A string that cannot be fetched is skipped and the rest are still shown. HiiGetString
    // returns an allocated copy, which is freed on each turn of the loop.
    EFI_STRING  Text = HiiGetString (Messages[Index].HiiHandle, Messages[Index].StringId, nullptr);
    if (Text != nullptr) {
      DEBUG ((DEBUG_INFO, "  %s\n", Text));
      ConsolePrint (u"  %s\n", Text);
      FreePool (Text);
    }
  }
}

// Shows the configuration form set from the first package list that has
// it; TRUE when one was shown.
VOID
BmShowConfigurationForm (
  EFI_FORM_BROWSER2_PROTOCOL  *Browser
  )
{
  // A null package list handle asks for every registered HII handle. The result is an allocated
  // array closed by a null entry, hence the loop condition below and the single free at the end.
  EFI_HII_HANDLE  *Handles = HiiGetHiiHandles (nullptr);
  if (Handles == nullptr) {
    return;
  }

  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    // SendForm fails for a package list that lacks the form set, so trying each handle in turn
    // doubles as the search. The first success ends it, which keeps the user from being shown the
    // form again for a later handle.
    if (!EFI_ERROR (Browser->SendForm (Browser, &Handles[Index], 1, &DriverHealthConfigureFormSetGuid, 0, nullptr,
                                       nullptr)))
    {
      break;
    }
  }

  FreePool (Handles);
}

// One repair pass over fresh reports. TRUE when something was repaired or
// configuration was asked for, so that another pass is worth running.
BOOLEAN
BmRepairPass (
  EFI_FORM_BROWSER2_PROTOCOL  *Browser
  )
{
  UINTN               Count       = 0;
  // Statuses are collected anew on each pass, because a repair or a visit to the form may have
  // changed what the drivers report.
  DriverHealthRecord  *Records    = BmGetDriverHealthInfo (&Count);
  BOOLEAN             Configure   = FALSE;
  BOOLEAN             Repaired    = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    DriverHealthRecord          &Record = Records[Index];
    EFI_DRIVER_HEALTH_PROTOCOL  *Health = (EFI_DRIVER_HEALTH_PROTOCOL *)Record.DriverHealth;
    if (Record.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      Configure = TRUE;
    } else if (Record.HealthStatus == EfiDriverHealthStatusRepairRequired) {
      BmShowHealthMessages (&Record);
      EFI_STATUS  Status = Health->Repair (Health, Record.ControllerHandle, Record.ChildHandle, RepairNotify);
      // A repair can leave the controller needing configuration, so its status is asked again at
      // once. The query is skipped when Configure is already set, since one request is enough to
      // open the form. If the query fails, Now is not used.
      if (!EFI_ERROR (Status) && !Configure) {
        EFI_DRIVER_HEALTH_STATUS  Now = EfiDriverHealthStatusHealthy;
        if (!EFI_ERROR (Health->GetHealthStatus (Health, Record.ControllerHandle, Record.ChildHandle, &Now, nullptr,
                                                 nullptr)))
        {
          Configure = (Now == EfiDriverHealthStatusConfigurationRequired);
        }
      }

      // Set after every attempt, a failed one included, so a driver that keeps reporting repair
      // required is retried until the caller's pass limit.
      Repaired = TRUE;
    }
  }

  // The form is shown once per pass, after all repairs, however many controllers asked for
  // configuration.
  if (Configure) {
    BmShowConfigurationForm (Browser);
  }

  BmFreeDriverHealthInfo (Records, Count);
  return Repaired || Configure;
}

// One full round: repair passes, then messages, reconnects and, if needed, a reset. Depth counts
// the rounds nested through reconnects and starts at 0.
VOID
BmRunDriverHealthRepairAt (
  UINTN  Depth
  )
{
  if (IsZeroGuid (&DriverHealthConfigureFormSetGuid)) {
    return;
  }

  // Nothing to repair: the form browser is not needed at all.
  UINTN       HealthCount    = 0;
  EFI_HANDLE  *HealthHandles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &HealthCount,
                                          &HealthHandles)))
  {
    return;
  }

  // Only the existence of a driver health instance mattered here; the handles themselves are
  // located again when reports are collected.
  FreePool (HealthHandles);
  EFI_FORM_BROWSER2_PROTOCOL  *Browser = nullptr;
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser)) ||
      (Browser == nullptr))
  {
    DEBUG ((DEBUG_ERROR, "[BDS] No form browser for the driver health repair\n"));
    return;
  }

  UINTN  Limit = (mBmRepairLimit == 0) ? mBmDefaultRepairLimit : mBmRepairLimit;
  UINTN  Pass  = 0;
  // The pass runs before the counter is tested, so a limit of 16 allows exactly 16 passes. The
  // loop ends sooner when a pass finds nothing to repair or configure.
  while (BmRepairPass (Browser) && (++Pass < Limit)) {
  }

  UINTN               Count     = 0;
  DriverHealthRecord  *Records  = BmGetDriverHealthInfo (&Count);
  BOOLEAN             Reboot    = FALSE;
  BOOLEAN             Reconnect = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    BmShowHealthMessages (&Records[Index]);
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    DriverHealthRecord  &Record = Records[Index];
    if (Record.HealthStatus == EfiDriverHealthStatusReconnectRequired) {
      // A reconnect needs a controller that can be disconnected. Without a handle, or when the
      // disconnect fails, a reboot is requested instead.
      if ((Record.ControllerHandle == nullptr) ||
          EFI_ERROR (gBS->DisconnectController (Record.ControllerHandle, nullptr, nullptr)))
      {
        Reboot = TRUE;
      } else {
        // The last argument makes the connect recursive, so the child controllers torn down by the
        // disconnect are started again as well.
        gBS->ConnectController (Record.ControllerHandle, nullptr, nullptr, TRUE);
        Reconnect = TRUE;
      }
    } else if (Record.HealthStatus == EfiDriverHealthStatusRebootRequired) {
      Reboot = TRUE;
    }
  }

  BmFreeDriverHealthInfo (Records, Count);
  if (Reconnect) {
    // Reconnected drivers may report new problems, so a whole round runs again. With a limit of 4,
    // depths 0 to 3 run; at depth 3 the test 3 + 1 < 4 fails and the nesting stops.
    if (Depth + 1 < mBmReconnectDepthLimit) {
      BmRunDriverHealthRepairAt (Depth + 1);
    } else {
      DEBUG ((DEBUG_ERROR, "[BDS] Driver health still asks for reconnects; giving up\n"));
    }
  }

  // Debug builds only: the reports are gathered once more so that the log shows the state after
  // repairs and reconnects. Records was freed above and is assigned afresh here.
  DEBUG_CODE_BEGIN ();
  Records = BmGetDriverHealthInfo (&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16  *Name = BmControllerDisplayName (Records[Index].DriverHealthHandle, Records[Index].ControllerHandle,
                                             Records[Index].ChildHandle);
    DEBUG ((DEBUG_INFO, "%02d: %s - %s\n", (INT32)Index, (Name == nullptr) ? u"" : Name,
            BmHealthStatusText (Records[Index].HealthStatus)));
    if (Name != nullptr) {
      FreePool (Name);
    }
  }

  BmFreeDriverHealthInfo (Records, Count);
  DEBUG_CODE_END ();

  // The reset waits until the nested rounds and the log are done, because ResetSystem does not
  // return. Reboot belongs to this round alone; a nested round that needs a reboot resets by
  // itself first.
  if (Reboot) {
    DEBUG ((DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}

} // namespace

// Asks one driver about itself, a controller or a controller's child, and appends at most one
// record. With no controller, success means the driver is not healthy and its controllers should
// be asked, and no record is added; EFI_ABORTED means a healthy record was added and the driver is
// finished.
extern "C" EFI_STATUS
EFIAPI
BmCollectDriverHealth (
  IN OUT DriverHealthRecord  **Records,
  IN OUT UINTN               *Count,
  IN     EFI_HANDLE          DriverHealthHandle,
  IN     EFI_HANDLE          ControllerHandle OPTIONAL,
  IN     EFI_HANDLE          ChildHandle OPTIONAL
  )
{
  ASSERT (DriverHealthHandle != NULL);
  EFI_DRIVER_HEALTH_PROTOCOL  *Health = nullptr;
  if ((Records == nullptr) || (Count == nullptr) || (DriverHealthHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = gBS->HandleProtocol (DriverHealthHandle, &gEfiDriverHealthProtocolGuid, (VOID **)&Health);
  if (EFI_ERROR (Status) || (Health == nullptr)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  DriverHealthRecord        Record  = { Health, DriverHealthHandle, ControllerHandle, ChildHandle, nullptr, nullptr, 0 };
  EFI_DRIVER_HEALTH_STATUS  State = EfiDriverHealthStatusHealthy;
  if (ControllerHandle == nullptr) {
    Status = Health->GetHealthStatus (Health, nullptr, nullptr, &State, nullptr, nullptr);
    if (!EFI_ERROR (Status) && (State == EfiDriverHealthStatusHealthy)) {
      Record.ChildHandle = nullptr;
      Status             = BmAppendRecord (Records, Count, Record);
      // Healthy as a whole: its controllers need not be asked.
      return EFI_ERROR (Status) ? Status : EFI_ABORTED;
    }

    return Status;
  }

  EFI_DRIVER_HEALTH_HII_MESSAGE  *Messages = nullptr;
  EFI_HII_HANDLE                 Form      = nullptr;
  Status = Health->GetHealthStatus (Health, ControllerHandle, ChildHandle, &State, &Messages, &Form);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Record.MessageList  = Messages;
  Record.HiiHandle    = Form;
  Record.HealthStatus = (UINT32)State;
  Status              = BmAppendRecord (Records, Count, Record);
  // Once appended, the message list belongs to the record and is released by
  // BmFreeDriverHealthInfo. If the append failed no record holds it, so it has to be freed here.
  if (EFI_ERROR (Status) && (Messages != nullptr)) {
    FreePool (Messages);
  }

  return Status;
}

// Returns an array the caller releases with BmFreeDriverHealthInfo, or null with a count of 0 when
// there is nothing to report. Count also serves as the running length while records are appended.
extern "C" DriverHealthRecord *
EFIAPI
BmGetDriverHealthInfo (
  OUT UINTN  *Count
  )
{
  *Count = 0;
  UINTN       HealthCount    = 0;
  EFI_HANDLE  *HealthHandles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &HealthCount,
                                          &HealthHandles)))
  {
    return nullptr;
  }

  DriverHealthRecord  *Records    = nullptr;
  UINTN               AllCount    = 0;
  EFI_HANDLE          *Everything = nullptr;
  for (UINTN Driver = 0; Driver < HealthCount; Driver++) {
    EFI_STATUS  Status = BmCollectDriverHealth (&Records, Count, HealthHandles[Driver], nullptr, nullptr);
    if (EFI_ERROR (Status)) {
      continue;
    }

    // The list of all handles is fetched only once a driver turns out not to be healthy, then
    // reused for later drivers. If it cannot be had, the count is set to 0 so the loops below do
    // nothing, and the next such driver tries again.
    if ((Everything == nullptr) &&
        EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, nullptr, nullptr, &AllCount, &Everything)))
    {
      Everything = nullptr;
      AllCount   = 0;
    }

    // Which controllers a driver manages is not known, so every handle is tried and an error means
    // it does not apply. With 100 handles and 2 that answer, one driver costs 100 controller calls
    // plus 2 * 100 child calls.
    for (UINTN Controller = 0; Controller < AllCount; Controller++) {
      if (EFI_ERROR (BmCollectDriverHealth (&Records, Count, HealthHandles[Driver], Everything[Controller], nullptr))) {
        continue;
      }

      for (UINTN Child = 0; Child < AllCount; Child++) {
        BmCollectDriverHealth (&Records, Count, HealthHandles[Driver], Everything[Controller], Everything[Child]);
      }
    }
  }

  if (Everything != nullptr) {
    FreePool (Everything);
  }

  FreePool (HealthHandles);
  if (*Count == 0) {
    if (Records != nullptr) {
      FreePool (Records);
    }

    return nullptr;
  }

  return Records;
}

extern "C" EFI_STATUS
EFIAPI
BmFreeDriverHealthInfo (
  IN DriverHealthRecord  *Records,
  IN UINTN               Count
  )
{
  // Callers pass on the result of BmGetDriverHealthInfo without checking it, so a null array must
  // be accepted here.
  if (Records == nullptr) {
    return EFI_NOT_FOUND;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    if (Records[Index].MessageList != nullptr) {
      FreePool (Records[Index].MessageList);
    }
  }

  FreePool (Records);
  return EFI_SUCCESS;
}

// Returns an allocated name that the caller frees, or null when neither the driver nor a device
// path yields one. Callers therefore check for null before printing.
extern "C" CHAR16 *
EFIAPI
BmControllerDisplayName (
  IN EFI_HANDLE  DriverHealthHandle,
  IN EFI_HANDLE  ControllerHandle,
  IN EFI_HANDLE  ChildHandle OPTIONAL
  )
{
  EFI_COMPONENT_NAME2_PROTOCOL  *Name2 = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL   *Name  = nullptr;
  BOOLEAN                       Iso    = FALSE;
  CHAR16                        *Text  = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (DriverHealthHandle, &gEfiComponentName2ProtocolGuid, (VOID **)&Name2))) {
    Name2 = nullptr;
    // Iso is true only when the older protocol was found in place of the newer one. It then
    // selects the matching variable, the language code format and the default language together.
    Iso   = !EFI_ERROR (gBS->HandleProtocol (DriverHealthHandle, &gEfiComponentNameProtocolGuid, (VOID **)&Name));
  }

  // Both protocols share their layout; only the language codes differ.
  EFI_COMPONENT_NAME2_PROTOCOL  *Names = (Name2 != nullptr) ? Name2 : (EFI_COMPONENT_NAME2_PROTOCOL *)Name;
  if ((Names != nullptr) && (Names->SupportedLanguages != nullptr)) {
    CHAR8  *Platform = nullptr;
    GetGlobalVariableAllocated (Iso ? u"Lang" : u"PlatformLang", (VOID **)&Platform, nullptr);
    CHAR8  *Language = SelectBestLanguage (Names->SupportedLanguages, Iso, (Platform == nullptr) ? "" : Platform,
                                           Iso ? "eng" : "en-US", nullptr);
    CHAR16  *Found = nullptr;
    if ((Language != nullptr) &&
        !EFI_ERROR (Names->GetControllerName (Names, ControllerHandle, ChildHandle, Language, &Found)) &&
        (Found != nullptr))
    {
      // The driver owns the string it returns, so it is copied; the caller can then free the
      // result the same way whether it came from here or from the device path text below.
      Text = (CHAR16 *)AllocateCopyPool (StrSize (Found), Found);
    }

    if (Language != nullptr) {
      FreePool (Language);
    }

    if (Platform != nullptr) {
      FreePool (Platform);
    }
  }

  if (Text == nullptr) {
    EFI_HANDLE  Named = (ChildHandle != nullptr) ? ChildHandle : ControllerHandle;
    Text = ConvertDevicePathToText (DevicePathFromHandle (Named), FALSE, TRUE);
  }

  return Text;
}

extern "C" VOID
EFIAPI
BmRunDriverHealthRepair (
  VOID
  )
{
  BmRunDriverHealthRepairAt (0);
}
