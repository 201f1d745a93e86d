/** @file
  Tagsetup, the VLAN configuration form driver: a "VLAN Configuration" form
  on a child handle of every network controller that offers the VLAN
  configuration protocol. The driver stores nothing: the VLANs are the
  protocol's.

  Module-private declarations shared by the driver's files.
**/
#ifndef QUIL_TAGSETUP_H_
#define QUIL_TAGSETUP_H_

#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/VlanConfig.h>

extern "C" {

/// The most VLANs the form lists (and marks for removal).
#define MAX_VLAN_NUMBER  100

#define VLAN_CONFIG_PRIVATE_DATA_SIGNATURE  SIGNATURE_32 ('V', 'C', 'P', 'D')   ///< VCPD

/// The form's buffer store, "VlanNvData".
#pragma pack(1)
typedef struct {
  UINT16    VlanId;
  UINT8     Priority;
  UINT8     VlanList[MAX_VLAN_NUMBER];   ///< non-zero: the listed VLAN is to be removed
  UINT8     Reserved;
} VlanConfigNvData;
#pragma pack()
static_assert (sizeof (VlanConfigNvData) == 104, "the form's store");
static_assert (OFFSET_OF (VlanConfigNvData, VlanList) == 3, "the form's store");

/// One per controller; also the interface of the marker protocol
/// VlanConfigPrivateGuid on the controller.
typedef struct {
  UINTN                             Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
  EFI_HII_HANDLE                    HiiHandle;
  EFI_HANDLE                        DriverHandle;       ///< the form's child handle
  EFI_DEVICE_PATH_PROTOCOL          *ChildDevicePath;
  EFI_HANDLE                        ControllerHandle;
  EFI_HANDLE                        ImageHandle;        ///< the driver binding handle, the agent of the opens
  EFI_DEVICE_PATH_PROTOCOL          *ParentDevicePath;
  EFI_VLAN_CONFIG_PROTOCOL          *VlanConfig;
  CHAR16                            *MacString;
  UINT16                            NumberOfVlan;
  UINT16                            VlanId[MAX_VLAN_NUMBER];
} VlanConfigPrivateData;

#define VLAN_CONFIG_PRIVATE_DATA_FROM_THIS(Access) \
  CR (Access, VlanConfigPrivateData, ConfigAccess, VLAN_CONFIG_PRIVATE_DATA_SIGNATURE)

extern EFI_GUID                      VlanConfigPrivateGuid;
extern EFI_GUID                      VlanConfigFormSetGuid;
extern EFI_DRIVER_BINDING_PROTOCOL   gVlanConfigDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL   gVlanConfigComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL  gVlanConfigComponentName2;

EFI_STATUS EFIAPI TagsetupEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI VlanBindingSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VlanBindingStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VlanBindingStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI VlanDriverName (EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI VlanControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName);

EFI_STATUS EFIAPI VlanFormExtract (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI VlanFormRoute (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress);
EFI_STATUS EFIAPI VlanFormAction (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest);
/// The template every controller's record is a copy of.
extern CONST VlanConfigPrivateData  mVlanConfigPrivateDataTemplate;

EFI_STATUS VlanFormInstall (VlanConfigPrivateData *Private);
EFI_STATUS VlanFormRemove (VlanConfigPrivateData *Private);
VOID       VlanFormRefresh (VlanConfigPrivateData *Private);

}

#endif // QUIL_TAGSETUP_H_
