/** @file
  The VLAN configuration form of one controller: installed on a child
  handle with a vendor device path, its list of VLANs rebuilt from the VLAN
  configuration protocol whenever the form is entered and after every
  change, and the controller (or the VLAN's own child) connected again
  after a change so that the network stack above takes it up.

  The access members run at the browser's level (TPL_APPLICATION).
**/
#include "Tagsetup.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "TagsetupHii.h"

extern "C" {

EFI_GUID  VlanConfigFormSetGuid = VLAN_CONFIG_FORM_SET_GUID;

#define VLAN_STORE_NAME  u"VlanNvData"
/// Characters of the title text with the MAC string, its terminator included.
#define VLAN_TITLE_CHARS  91
/// Characters of a list entry's prompt, its terminator included.
#define VLAN_ENTRY_CHARS  40
/// The first question id (and store offset) of the list's check boxes.
#define VLAN_LIST_VAR_OFFSET  3

CONST VlanConfigPrivateData  mVlanConfigPrivateDataTemplate = {
  VLAN_CONFIG_PRIVATE_DATA_SIGNATURE,
  { VlanFormExtract, VlanFormRoute, VlanFormAction },
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, { 0 }
};

EFI_STATUS
VlanFormInstall (
  VlanConfigPrivateData  *Private
  )
{
  EFI_STATUS  Status = HiiInstallFormHandle (Private->ParentDevicePath, &VlanConfigFormSetGuid, &Private->ConfigAccess,
                                             &Private->ChildDevicePath, &Private->DriverHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_VLAN_CONFIG_PROTOCOL  *VlanConfig;
  Status = gBS->OpenProtocol (Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                              reinterpret_cast<VOID **>(&VlanConfig), Private->ImageHandle, Private->DriverHandle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Private->HiiHandle = HiiAddPackages (&VlanConfigFormSetGuid, Private->DriverHandle, TagsetupBin,
                                       TagsetupStrings, NULL);
  if (Private->HiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = NetFormatMacString (Private->ControllerHandle, Private->ImageHandle, &Private->MacString);
  if (EFI_ERROR (Status)) {
    Private->MacString = nullptr;
    return Status;
  }

  CHAR16  Title[VLAN_TITLE_CHARS];
  UnicodeBufferPrint (Title, sizeof (Title), u"VLAN Configuration (MAC:%s)", Private->MacString);
  if ((HiiSetString (Private->HiiHandle, STR_VLAN_FORM_SET_TITLE_HELP, Title, nullptr) == 0) ||
      (HiiSetString (Private->HiiHandle, STR_VLAN_FORM_HELP, Title, nullptr) == 0))
  {
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
VlanFormRemove (
  VlanConfigPrivateData  *Private
  )
{
  if (Private->DriverHandle != nullptr) {
    EFI_STATUS  Status = gBS->CloseProtocol (Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                                             Private->ImageHandle, Private->DriverHandle);
    // A form whose open was never made (an installation that failed
    // there) has nothing to close.
    if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
      return Status;
    }

    Status = gBS->UninstallMultipleProtocolInterfaces (Private->DriverHandle, &gEfiDevicePathProtocolGuid,
                                                       Private->ChildDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                       &Private->ConfigAccess, NULL);
    if (EFI_ERROR (Status)) {
      EFI_VLAN_CONFIG_PROTOCOL  *VlanConfig;
      gBS->OpenProtocol (Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                         reinterpret_cast<VOID **>(&VlanConfig), Private->ImageHandle, Private->DriverHandle,
                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }

    Private->DriverHandle = nullptr;
  }

  if (Private->MacString != nullptr) {
    FreePool (Private->MacString);
    Private->MacString = nullptr;
  }

  HiiRemoveFormHandle (&Private->DriverHandle, &Private->ChildDevicePath, &Private->ConfigAccess, &Private->HiiHandle);
  return EFI_SUCCESS;
}

/// One check box of the list: "  VLAN ID:" with the id right-aligned in
/// four characters, ", Priority:" and the priority.
static BOOLEAN
VlanFormListEntry (
  VlanConfigPrivateData     *Private,
  VOID                      *OpCodes,
  UINT16                    Index,
  CONST EFI_VLAN_FIND_DATA  &Vlan
  )
{
  CHAR16  Prompt[VLAN_ENTRY_CHARS];
  UnicodeBufferPrint (Prompt, sizeof (Prompt), u"  VLAN ID:%4d, Priority:%d", Vlan.VlanId, Vlan.Priority);
  EFI_STRING_ID  PromptId = HiiSetString (Private->HiiHandle, 0, Prompt, nullptr);
  return (PromptId != 0) &&
         (CreateCheckBoxOpCode (OpCodes, (EFI_QUESTION_ID) (VLAN_LIST_VAR_OFFSET + Index),
                                VLAN_CONFIGURATION_VARSTORE_ID, (UINT16) (VLAN_LIST_VAR_OFFSET + Index), PromptId,
                                STR_VLAN_VLAN_LIST_HELP, 0, 0, nullptr) != nullptr);
}

VOID
VlanFormRefresh (
  VlanConfigPrivateData  *Private
  )
{
  UINT16              Count    = 0;
  EFI_VLAN_FIND_DATA  *Entries = nullptr;
  if (EFI_ERROR (Private->VlanConfig->Find (Private->VlanConfig, nullptr, &Count, &Entries))) {
    Count   = 0;
    Entries = nullptr;
  }

  if (Count > MAX_VLAN_NUMBER) {
    Count = MAX_VLAN_NUMBER;
  }

  VOID  *Start = AllocateOpCodeHandle ();
  VOID  *End   = AllocateOpCodeHandle ();
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, LABEL_VLAN_LIST) != nullptr) &&
      (CreateLabelOpCode (End, LABEL_END) != nullptr))
  {
    // The recorded ids and the list shown agree entry for entry, however
    // far the list got.
    UINT16  Listed = 0;
    while ((Listed < Count) && VlanFormListEntry (Private, Start, Listed, Entries[Listed])) {
      Private->VlanId[Listed] = Entries[Listed].VlanId;
      Listed++;
    }

    Private->NumberOfVlan = Listed;
    HiiUpdateForm (Private->HiiHandle, &VlanConfigFormSetGuid, VLAN_CONFIGURATION_FORM_ID, Start, End);
  } else {
    Private->NumberOfVlan = 0;
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  if (Entries != nullptr) {
    FreePool (Entries);
  }
}

EFI_STATUS
EFIAPI
VlanFormExtract (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Request,
  EFI_STRING                            *Progress,
  EFI_STRING                            *Results
  )
{
  EFI_STATUS  Status = CheckExtractRequest (This, Request, Progress, Results, &VlanConfigFormSetGuid, VLAN_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The store shows nothing of its own: no VLAN id, no priority, nothing
  // ticked.
  VlanConfigPrivateData  *Private = VLAN_CONFIG_PRIVATE_DATA_FROM_THIS (This);
  VlanConfigNvData       NvData;
  ZeroMem (&NvData, sizeof (NvData));

  return ExtractBufferStore (Request, &VlanConfigFormSetGuid, VLAN_STORE_NAME, Private->DriverHandle,
                             reinterpret_cast<UINT8 *>(&NvData), sizeof (NvData), Progress, Results);
}

EFI_STATUS
EFIAPI
VlanFormRoute (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Configuration,
  EFI_STRING                            *Progress
  )
{
  EFI_STATUS  Status = CheckRouteConfiguration (This, Configuration, Progress, &VlanConfigFormSetGuid, VLAN_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The VLANs are the protocol's: nothing here is stored.
  *Progress = Configuration + StrLen (Configuration);
  return EFI_SUCCESS;
}

/// Connects the controller, or the child of a VLAN when VlanId has one.
static VOID
VlanReconnect (
  VlanConfigPrivateData  *Private,
  UINT16                 VlanId
  )
{
  EFI_HANDLE  Handle = (VlanId == 0) ? nullptr : NetFindVlanHandle (Private->ControllerHandle, VlanId);
  gBS->ConnectController ((Handle != nullptr) ? Handle : Private->ControllerHandle, nullptr, nullptr, TRUE);
}

EFI_STATUS
EFIAPI
VlanFormAction (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  EFI_BROWSER_ACTION                    Action,
  EFI_QUESTION_ID                       QuestionId,
  UINT8                                 Type,
  EFI_IFR_TYPE_VALUE                    *Value,
  EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  if ((Action == EFI_BROWSER_ACTION_FORM_OPEN) || (Action == EFI_BROWSER_ACTION_FORM_CLOSE)) {
    return EFI_SUCCESS;
  }

  if ((Action != EFI_BROWSER_ACTION_CHANGING) && (Action != EFI_BROWSER_ACTION_CHANGED)) {
    return EFI_UNSUPPORTED;
  }

  if ((This == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  VlanConfigPrivateData  *Private = VLAN_CONFIG_PRIVATE_DATA_FROM_THIS (This);
  VlanConfigNvData       *NvData  = static_cast<VlanConfigNvData *>(AllocateZeroPool (sizeof (VlanConfigNvData)));
  if (NvData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  GetBrowserData (&VlanConfigFormSetGuid, VLAN_STORE_NAME, sizeof (*NvData), reinterpret_cast<UINT8 *>(NvData));

  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    EFI_VLAN_CONFIG_PROTOCOL  *VlanConfig = Private->VlanConfig;
    switch (QuestionId) {
      case VLAN_ADD_QUESTION_ID:
        VlanConfig->Set (VlanConfig, NvData->VlanId, NvData->Priority);
        VlanFormRefresh (Private);
        VlanReconnect (Private, NvData->VlanId);
        *ActionRequest   = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
        NvData->VlanId   = 0;
        NvData->Priority = 0;
        break;

      case VLAN_REMOVE_QUESTION_ID:
        for (UINT16 Index = 0; Index < Private->NumberOfVlan; Index++) {
          if (NvData->VlanList[Index] != 0) {
            VlanConfig->Remove (VlanConfig, Private->VlanId[Index]);
          }
        }

        VlanFormRefresh (Private);
        if (Private->NumberOfVlan == 0) {
          VlanReconnect (Private, 0);
        }

        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
        ZeroMem (NvData->VlanList, sizeof (NvData->VlanList));
        break;

      default:
        break;
    }
  } else if (QuestionId == VLAN_UPDATE_QUESTION_ID) {
    VlanFormRefresh (Private);
  }

  SetBrowserData (&VlanConfigFormSetGuid, VLAN_STORE_NAME, sizeof (*NvData), reinterpret_cast<UINT8 *>(NvData),
                  nullptr);
  FreePool (NvData);
  return EFI_SUCCESS;
}

}
