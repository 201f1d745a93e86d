/** @file
  The lines of the driver health forms, and what choosing one does.

  Every time a form opens the reports are collected afresh and each becomes
  a line: a text for healthy and failed drivers, an action for those that
  need a repair, a reconnect or a reboot, and for a driver that needs
  configuration a link to the form set of the driver-health class in its
  own package list. The strings made for the lines are dropped again when
  the form closes, by putting the image's string packages back.

  The reports and package lists come from drivers outside the system: a
  missing package list, form set or name makes a plainer line, never an
  assertion, and the walk over an exported package list stays inside what
  the database handed out.
**/
#include "Wellcheck.h"

#include <Guid/HiiFormSetClasses.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverHealth.h>

#include "DriverHealthConfigureHii.h"
#include "DriverHealthListHii.h"

namespace {

EFI_GUID  DriverHealthConfigureFormSetGuid = DRIVER_HEALTH_CONFIGURE_FORMSET;

/// The line of each health state: its text in the package.
CONST EFI_STRING_ID  mStateStrings[] = {
  STR_HEALTHY,                // EfiDriverHealthStatusHealthy
  STR_REPAIR_REQUIRED,        // EfiDriverHealthStatusRepairRequired
  STR_CONFIGURATION_REQUIRED, // EfiDriverHealthStatusConfigurationRequired
  STR_FAILED,                 // EfiDriverHealthStatusFailed
  STR_RECONNECT_REQUIRED,     // EfiDriverHealthStatusReconnectRequired
  STR_REBOOT_REQUIRED         // EfiDriverHealthStatusRebootRequired
};

/// Bytes of a line's prompt, its terminator included.
constexpr UINTN  kPromptBytes = 1024;

/// Progress of a driver's repair, for the debug log.
EFI_STATUS
EFIAPI
RepairNotify (
  IN UINTN  Value,
  IN UINTN  Limit
  )
{
  DEBUG ((DEBUG_INFO, "[DriverHealthManagement]RepairNotify: %d/%d\n", (INT32)Value, (INT32)Limit));
  return EFI_SUCCESS;
}

/// Frees a pool string that may be NULL.
VOID
FreeText (
  CHAR16  *Text
  )
{
  if (Text != nullptr) {
    FreePool (Text);
  }
}

/// "driver" or "driver    controller": the prompt of a record's line.
CHAR16 *
PromptOf (
  CONST DriverHealthRecord  &Record
  )
{
  CHAR16  *Prompt = (CHAR16 *)AllocateZeroPool (kPromptBytes);
  if (Prompt == nullptr) {
    return nullptr;
  }

  CHAR16  *Driver = DescribeDriver (Record.DriverHealthHandle);
  if (Record.ControllerHandle != nullptr) {
    CHAR16  *Controller = DescribeController (Record.ChildHandle, Record.ControllerHandle, Record.DriverHealthHandle);
    UnicodeBufferPrint (
      Prompt,
      kPromptBytes,
      u"%s    %s",
      (Driver == nullptr) ? u"" : Driver,
      (Controller == nullptr) ? u"" : Controller
      );
    FreeText (Controller);
  } else {
    UnicodeBufferPrint (Prompt, kPromptBytes, u"%s", (Driver == nullptr) ? u"" : Driver);
  }

  FreeText (Driver);
  return Prompt;
}

/// Appends Prefix and Piece to the pool string *Text of *Length characters;
/// FALSE (and *Text freed) when no memory is left.
BOOLEAN
AppendText (
  CHAR16        **Text,
  UINTN         *Length,
  CONST CHAR16  *Prefix,
  CONST CHAR16  *Piece
  )
{
  UINTN   Added = StrLen (Prefix) + StrLen (Piece);
  CHAR16  *Grown = (CHAR16 *)ReallocatePool (
                               (*Length + 1) * sizeof (CHAR16),
                               (*Length + Added + 1) * sizeof (CHAR16),
                               *Text
                               );
  if (Grown == nullptr) {
    FreePool (*Text);
    *Text = nullptr;
    return FALSE;
  }

  SafeStrCat (Grown, *Length + Added + 1, Prefix);
  SafeStrCat (Grown, *Length + Added + 1, Piece);
  *Text    = Grown;
  *Length += Added;
  return TRUE;
}

/// The state's text on a line of its own, then each of the driver's
/// messages after a blank line.
CHAR16 *
HelpOf (
  CONST DriverHealthRecord  &Record
  )
{
  CHAR16  *State = HiiGetString (mWellcheckHiiHandle, mStateStrings[Record.HealthStatus], nullptr);
  if (State == nullptr) {
    return nullptr;
  }

  CHAR16  *Help   = (CHAR16 *)AllocateZeroPool (sizeof (CHAR16));
  UINTN   Length  = 0;
  BOOLEAN Made    = (Help != nullptr) && AppendText (&Help, &Length, State, u"\n");
  FreePool (State);

  CONST EFI_DRIVER_HEALTH_HII_MESSAGE  *Messages = (CONST EFI_DRIVER_HEALTH_HII_MESSAGE *)Record.MessageList;
  for (UINTN Index = 0; Made && (Messages != nullptr) && (Messages[Index].HiiHandle != nullptr); Index++) {
    CHAR16  *Message = HiiGetString (Messages[Index].HiiHandle, Messages[Index].StringId, nullptr);
    if (Message != nullptr) {
      Made = AppendText (&Help, &Length, u"\n", Message);
      FreePool (Message);
    }
  }

  return Made ? Help : nullptr;
}

/// A new string of the manager's package; 0 when it cannot be made.
EFI_STRING_ID
NewString (
  CONST CHAR16  *Text
  )
{
  return (Text == nullptr) ? 0 : HiiSetString (mWellcheckHiiHandle, 0, (EFI_STRING)Text, nullptr);
}

/// The device-path text of the driver that owns a package list, as a new
/// string; 0 when the owner or its path is unknown.
EFI_STRING_ID
OwnerPathString (
  EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_HANDLE  Owner = nullptr;
  if ((HiiHandle == nullptr) || EFI_ERROR (gHiiDatabase->GetPackageListHandle (gHiiDatabase, HiiHandle, &Owner))) {
    return 0;
  }

  CHAR16         *Text = ConvertDevicePathToText (DevicePathFromHandle (Owner), TRUE, TRUE);
  EFI_STRING_ID  Id    = NewString (Text);
  FreeText (Text);
  return Id;
}

/// One record's line in the start buffer.
EFI_STATUS
AddRecordLine (
  VOID                      *Start,
  CONST DriverHealthRecord  &Record,
  UINTN                     Index
  )
{
  CHAR16         *PromptText = PromptOf (Record);
  CHAR16         *HelpText   = HelpOf (Record);
  EFI_STRING_ID  Prompt      = NewString (PromptText);
  EFI_STRING_ID  Help        = NewString (HelpText);
  FreeText (PromptText);
  FreeText (HelpText);
  if ((Prompt == 0) || (Help == 0)) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8  *Made = nullptr;
  switch (Record.HealthStatus) {
    case EfiDriverHealthStatusConfigurationRequired: {
      //
      // A driver that needs configuration but offers no form set of the
      // driver-health class still gets its line, as a text.
      //
      EFI_GUID  FormSet;
      if (!EFI_ERROR (FindDriverHealthFormSet (Record.HiiHandle, &FormSet))) {
        Made = CreateGotoExOpCode (Start, 0, Prompt, Help, 0, 0, 0, &FormSet, OwnerPathString (Record.HiiHandle));
      } else {
        Made = CreateTextOpCode (Start, Prompt, Help, 0);
      }

      break;
    }

    case EfiDriverHealthStatusRepairRequired:
    case EfiDriverHealthStatusReconnectRequired:
    case EfiDriverHealthStatusRebootRequired:
      Made = CreateActionOpCode (
               Start,
               (EFI_QUESTION_ID)(Index + WELLCHECK_RECORD_QUESTION_BASE),
               Prompt,
               Help,
               EFI_IFR_FLAG_CALLBACK,
               0
               );
      break;

    default:
      Made = CreateTextOpCode (Start, Prompt, Help, 0);
      break;
  }

  return (Made == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// TRUE when the forms package holds a form-set opcode whose classes
/// include the driver-health class; its GUID goes to *FormSetGuid.
BOOLEAN
FormsPackageHasHealthFormSet (
  CONST UINT8  *Package,
  UINTN        Length,
  EFI_GUID     *FormSetGuid
  )
{
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_HEADER); Length - Offset >= sizeof (EFI_IFR_OP_HEADER);) {
    CONST EFI_IFR_OP_HEADER  *Op       = (CONST EFI_IFR_OP_HEADER *)(Package + Offset);
    UINTN                    OpLength  = Op->Length;
    if ((OpLength < sizeof (EFI_IFR_OP_HEADER)) || (OpLength > Length - Offset)) {
      return FALSE;
    }

    if ((Op->OpCode == EFI_IFR_FORM_SET_OP) && (OpLength >= sizeof (EFI_IFR_FORM_SET))) {
      CONST EFI_IFR_FORM_SET  *FormSet = (CONST EFI_IFR_FORM_SET *)Op;
      UINTN                   Classes  = FormSet->Flags & 0x3;
      for (UINTN Class = 0; Class < Classes; Class++) {
        UINTN  At = sizeof (EFI_IFR_FORM_SET) + Class * sizeof (EFI_GUID);
        if ((OpLength >= At) && (OpLength - At >= sizeof (EFI_GUID)) &&
            CompareGuid ((CONST EFI_GUID *)((CONST UINT8 *)Op + At), &gEfiHiiDriverHealthFormsetGuid))
        {
          CopyMem (FormSetGuid, &FormSet->Guid, sizeof (EFI_GUID));
          return TRUE;
        }
      }
    }

    Offset += OpLength;
  }

  return FALSE;
}

}  // namespace

EFI_STATUS
FindDriverHealthFormSet (
  EFI_HII_HANDLE  HiiHandle,
  EFI_GUID        *FormSetGuid
  )
{
  //
  // A NULL handle would export every package list of the database.
  //
  if (HiiHandle == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN       Size   = 0;
  EFI_STATUS  Status = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  UINT8  *List = (UINT8 *)AllocatePool (Size);
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List);
  if (EFI_ERROR (Status)) {
    FreePool (List);
    return Status;
  }

  BOOLEAN  Found = FALSE;
  if (Size >= sizeof (EFI_HII_PACKAGE_LIST_HEADER)) {
    UINTN  ListLength = MIN (Size, (UINTN)ReadUnaligned32 (&((EFI_HII_PACKAGE_LIST_HEADER *)List)->PackageLength));
    for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
         !Found && (ListLength >= Offset) && (ListLength - Offset >= sizeof (EFI_HII_PACKAGE_HEADER));)
    {
      EFI_HII_PACKAGE_HEADER  Header;
      CopyMem (&Header, List + Offset, sizeof (Header));
      if ((Header.Length < sizeof (Header)) || (Header.Length > ListLength - Offset) ||
          (Header.Type == EFI_HII_PACKAGE_END))
      {
        break;
      }

      if (Header.Type == EFI_HII_PACKAGE_FORMS) {
        Found = FormsPackageHasHealthFormSet (List + Offset, Header.Length, FormSetGuid);
      }

      Offset += Header.Length;
    }
  }

  FreePool (List);
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS
UpdateDriverHealthForm (
  BOOLEAN  ConfigureOnly
  )
{
  BmFreeDriverHealthInfo (mWellcheckHealthInfo, mWellcheckHealthInfoCount);
  mWellcheckHealthInfo = BmGetDriverHealthInfo (&mWellcheckHealthInfoCount);

  VOID        *Start  = AllocateOpCodeHandle ();
  VOID        *End    = AllocateOpCodeHandle ();
  EFI_STATUS  Status  = EFI_OUT_OF_RESOURCES;
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, WELLCHECK_LABEL_START) != nullptr) &&
      (CreateLabelOpCode (End, WELLCHECK_LABEL_END) != nullptr))
  {
    Status = EFI_SUCCESS;
    for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < mWellcheckHealthInfoCount); Index++) {
      CONST DriverHealthRecord  &Record = mWellcheckHealthInfo[Index];
      //
      // A state outside the six has no line, nor has an action whose
      // question id would not fit.
      //
      if ((Record.HealthStatus >= ARRAY_SIZE (mStateStrings)) ||
          (Index > (UINTN)MAX_UINT16 - WELLCHECK_RECORD_QUESTION_BASE))
      {
        continue;
      }

      if (ConfigureOnly && (Record.HealthStatus != EfiDriverHealthStatusConfigurationRequired)) {
        continue;
      }

      Status = AddRecordLine (Start, Record, Index);
    }

    if (!EFI_ERROR (Status)) {
      Status = HiiUpdateForm (
                 mWellcheckHiiHandle,
                 ConfigureOnly ? &DriverHealthConfigureFormSetGuid : &DriverHealthListFormSetGuid,
                 WELLCHECK_FORM_ID,
                 Start,
                 End
                 );
    }
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  return Status;
}

EFI_STATUS
RestoreStringPackage (
  VOID
  )
{
  //
  // The string blob is its own 32-bit length followed by the packages; the
  // list gets a header before them and an end package after them.
  //
  UINTN  StringsLength = ReadUnaligned32 ((CONST UINT32 *)DriverHealthListStrings) - sizeof (UINT32);
  UINTN  ListLength    = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + StringsLength + sizeof (EFI_HII_PACKAGE_HEADER);
  UINT8  *List         = (UINT8 *)AllocateZeroPool (ListLength);
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HII_PACKAGE_LIST_HEADER  *Header = (EFI_HII_PACKAGE_LIST_HEADER *)List;
  CopyMem (&Header->PackageListGuid, &DriverHealthListFileGuid, sizeof (EFI_GUID));
  Header->PackageLength = (UINT32)ListLength;
  CopyMem (List + sizeof (*Header), DriverHealthListStrings + sizeof (UINT32), StringsLength);
  EFI_HII_PACKAGE_HEADER  *EndPackage = (EFI_HII_PACKAGE_HEADER *)(List + sizeof (*Header) + StringsLength);
  EndPackage->Length = sizeof (EFI_HII_PACKAGE_HEADER);
  EndPackage->Type   = EFI_HII_PACKAGE_END;

  EFI_STATUS  Status = gHiiDatabase->UpdatePackageList (gHiiDatabase, mWellcheckHiiHandle, Header);
  FreePool (List);
  return Status;
}

VOID
RepairDriverHealthRecord (
  CONST DriverHealthRecord  *Record
  )
{
  EFI_DRIVER_HEALTH_PROTOCOL  *Health = (EFI_DRIVER_HEALTH_PROTOCOL *)Record->DriverHealth;
  switch (Record->HealthStatus) {
    case EfiDriverHealthStatusRepairRequired:
      //
      // The rebuilt list shows what the repair achieved.
      //
      Health->Repair (Health, Record->ControllerHandle, Record->ChildHandle, RepairNotify);
      break;

    case EfiDriverHealthStatusReconnectRequired:
      if (EFI_ERROR (gBS->DisconnectController (Record->ControllerHandle, nullptr, nullptr))) {
        gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      } else {
        gBS->ConnectController (Record->ControllerHandle, nullptr, nullptr, TRUE);
      }

      break;

    case EfiDriverHealthStatusRebootRequired:
      gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;

    default:
      break;
  }
}
