/** @file
  Wellcheck's entry and configuration access.

  The entry installs a handle with a vendor device path and the
  configuration access protocol and adds one package list with both form
  sets. The forms keep no variable store, so ExtractConfig and RouteConfig
  only answer that they have nothing; the callback builds a form's lines
  when it opens (its hidden question), drops their strings when it closes,
  and carries out the action of a line the user chose.

  The image is not unloadable: the browser may reach the forms at any time.
**/
#include "Wellcheck.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "DriverHealthConfigureHii.h"
#include "DriverHealthListHii.h"

EFI_GUID            DriverHealthListFileGuid    = DRIVER_HEALTH_LIST_FILE_GUID;
EFI_GUID            DriverHealthListFormSetGuid = DRIVER_HEALTH_LIST_FORMSET_GUID;
EFI_HII_HANDLE      mWellcheckHiiHandle       = nullptr;
DriverHealthRecord  *mWellcheckHealthInfo     = nullptr;
UINTN               mWellcheckHealthInfoCount = 0;

namespace {

SetupPageDevicePath  mWellcheckDevicePath = SETUP_PAGE_DEVICE_PATH (DRIVER_HEALTH_LIST_FILE_GUID);

EFI_HII_CONFIG_ACCESS_PROTOCOL  mWellcheckConfigAccess = {
  NoStoreExtractConfig,
  NoStoreRouteConfig,
  WellcheckCallback
};

EFI_HANDLE  mWellcheckDriverHandle = nullptr;

}  // namespace

extern "C" {

EFI_STATUS
EFIAPI
WellcheckEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  //
  // The forms are nothing without the HII database: its library found it
  // at construction or not at all.
  //
  if ((gHiiDatabase == nullptr) || (gHiiConfigRouting == nullptr)) {
    DEBUG ((DEBUG_ERROR, "Wellcheck: no HII database\n"));
    return EFI_NOT_FOUND;
  }

  return PublishSetupPagePackages (&mWellcheckDevicePath, &mWellcheckConfigAccess, &DriverHealthListFileGuid,
                                   &mWellcheckDriverHandle, &mWellcheckHiiHandle, DriverHealthListBin,
                                   DriverHealthConfigureBin, DriverHealthListStrings);
}

EFI_STATUS
EFIAPI
WellcheckCallback (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN EFI_BROWSER_ACTION                    Action,
  IN EFI_QUESTION_ID                       QuestionId,
  IN UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                *Value,
  OUT EFI_BROWSER_ACTION_REQUEST           *ActionRequest
  )
{
  if ((QuestionId == WELLCHECK_LIST_QUESTION) || (QuestionId == WELLCHECK_CONFIGURE_QUESTION)) {
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      return UpdateDriverHealthForm (QuestionId == WELLCHECK_CONFIGURE_QUESTION);
    }

    if (Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
      return RestoreStringPackage ();
    }

    return EFI_SUCCESS;
  }

  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }

  if ((Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  DEBUG ((DEBUG_INFO, "QuestionId = %x\n", QuestionId));
  //
  // Only the lines of the reports collected last are actions; any other id
  // names no record.
  //
  if ((QuestionId < WELLCHECK_RECORD_QUESTION_BASE) ||
      ((UINTN)(QuestionId - WELLCHECK_RECORD_QUESTION_BASE) >= mWellcheckHealthInfoCount))
  {
    return EFI_INVALID_PARAMETER;
  }

  RepairDriverHealthRecord (&mWellcheckHealthInfo[QuestionId - WELLCHECK_RECORD_QUESTION_BASE]);
  return UpdateDriverHealthForm (FALSE);
}

}  // extern "C"
