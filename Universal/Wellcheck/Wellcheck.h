/** @file
  Wellcheck, the driver health manager: a setup form with one line per
  driver-health report of the machine (its state, the driver's messages and
  an action that repairs, reconnects or reboots, or a link to the driver's
  own configuration form set), and a configure-only form set that the boot
  manager's repair shows when a driver asks for configuration.

  The reports come from the boot manager library's collection, which the
  image carries in its own copy.
**/
#ifndef QUIL_WELLCHECK_H_
#define QUIL_WELLCHECK_H_

#include <Uefi.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/HiiConfigAccess.h>

/// File GUID of the image, name of its package list and of its handle's
/// vendor device-path node.
#define DRIVER_HEALTH_LIST_FILE_GUID \
  { 0xEBF8ED7C, 0x0DD1, 0x4787, { 0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF } }

/// Both forms: the form id, the labels around the lines, and the hidden
/// questions whose callbacks build and drop the lines.
#define WELLCHECK_FORM_ID             0x1001
#define WELLCHECK_LABEL_START         0x2000
#define WELLCHECK_LABEL_END           0x2001
#define WELLCHECK_LIST_QUESTION       1
#define WELLCHECK_CONFIGURE_QUESTION  2
/// Record i of the current reports is the action question i + 3.
#define WELLCHECK_RECORD_QUESTION_BASE  3

extern "C" {

EFI_STATUS EFIAPI WellcheckEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI WellcheckCallback (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest);
}

//
// State of the image (WellcheckEntry.cpp).
//
extern EFI_GUID            DriverHealthListFileGuid;
extern EFI_GUID            DriverHealthListFormSetGuid;
extern EFI_HII_HANDLE      mWellcheckHiiHandle;
extern DriverHealthRecord  *mWellcheckHealthInfo;
extern UINTN               mWellcheckHealthInfoCount;

//
// The forms (DriverHealthForm.cpp).
//

/// Collects the reports afresh and puts one line per report (only the
/// configuration-required ones for the configure form set) between the
/// labels of that form.
EFI_STATUS
UpdateDriverHealthForm (
  BOOLEAN  ConfigureOnly
  );

/// Puts the image's own string packages back, dropping every string made
/// for the lines.
EFI_STATUS
RestoreStringPackage (
  VOID
  );

/// Repairs, reconnects or reboots as the record's state asks.
VOID
RepairDriverHealthRecord (
  CONST DriverHealthRecord  *Record
  );

/// The form set of the package list whose classes include the driver-health
/// class; EFI_NOT_FOUND when it has none.
EFI_STATUS
FindDriverHealthFormSet (
  EFI_HII_HANDLE  HiiHandle,
  EFI_GUID        *FormSetGuid
  );

//
// Names of drivers and controllers (DriverNames.cpp): pool strings, NULL
// when neither a component name nor a device path gives one.
//
CHAR16 *
DescribeDriver (
  EFI_HANDLE  DriverHandle
  );

CHAR16 *
DescribeController (
  EFI_HANDLE  ChildHandle,
  EFI_HANDLE  ControllerHandle,
  EFI_HANDLE  DriverHandle
  );

#endif // QUIL_WELLCHECK_H_
