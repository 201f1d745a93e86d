/** @file
  The iSCSI configuration form set: its registration with a configuration
  access protocol on a handle of its own, the port entries (added when a
  port starts, removed when it stops, listed on form 1 between its labels)
  and the store the browser reads through ExtractConfig. Nothing is stored
  through RouteConfig: only "Save Changes" writes the port's variables.

  The store never carries a CHAP secret: the secret fields the browser
  receives are always blank, so a secret is neither shown nor handed out.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Guid/IfrExtension.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
LIST_ENTRY         mIScsiPortEntries      = { &mIScsiPortEntries, &mIScsiPortEntries };
UINTN              mIScsiPortEntryCount   = 0;
BOOLEAN            mIScsiDeviceListSynced = FALSE;
IScsiSetupContext  *mIScsiSetupContext    = nullptr;
}

namespace {

struct IScsiFormPath {
  VENDOR_DEVICE_PATH          Vendor;
  EFI_DEVICE_PATH_PROTOCOL    End;
};

IScsiFormPath  mIScsiFormPath = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } }, ISCSI_SETUP_FORM_SET_GUID },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 } }
};
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "the form handle's vendor node");

IScsiPortFormEntry *
FindEntry (EFI_HANDLE Controller)
{
  for (LIST_ENTRY *Link = mIScsiPortEntries.ForwardLink; Link != &mIScsiPortEntries; Link = Link->ForwardLink) {
    IScsiPortFormEntry  *Entry = BASE_CR (Link, IScsiPortFormEntry, Link);
    if (Entry->Controller == Controller) {
      return Entry;
    }
  }

  return nullptr;
}

/// Form 1's list of ports, in the order they started.
EFI_STATUS
RebuildPortList (VOID)
{
  VOID        *Start = AllocateOpCodeHandle ();
  VOID        *End   = AllocateOpCodeHandle ();
  EFI_STATUS  Status = EFI_OUT_OF_RESOURCES;
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, ISCSI_PORT_LIST_LABEL) != nullptr) &&
      (CreateLabelOpCode (End, ISCSI_LABEL_END) != nullptr))
  {
    Status = EFI_SUCCESS;
    UINTN  Position = 0;
    for (LIST_ENTRY *Link = mIScsiPortEntries.ForwardLink; Link != &mIScsiPortEntries; Link = Link->ForwardLink) {
      IScsiPortFormEntry  *Entry = BASE_CR (Link, IScsiPortFormEntry, Link);
      if (CreateGotoOpCode (Start, ISCSI_PORT_FORM_ID, Entry->PortTitleToken, Entry->PortTitleHelpToken,
                            EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID) (ISCSI_PORT_QUESTION_BASE + Position)) == nullptr)
      {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      Position++;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = HiiUpdateForm (mIScsiSetupContext->RegisteredHandle, &IScsiSetupFormsetGuid, ISCSI_MAIN_FORM_ID, Start,
                            End);
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  return Status;
}

/// "Port %s" or its help for the entry, as a new string of the package list.
EFI_STRING_ID
NewPortString (CONST CHAR16 *Format, CONST CHAR16 *MacString)
{
  CHAR16  Text[ISCSI_PORT_STRING_SIZE / sizeof (CHAR16)];
  UnicodeBufferPrint (Text, sizeof (Text), Format, MacString);
  return HiiSetString (mIScsiSetupContext->RegisteredHandle, 0, Text, nullptr);
}

EFI_STATUS
AddEntry (EFI_HANDLE Controller)
{
  IScsiPortFormEntry  *Entry = (IScsiPortFormEntry *) AllocateZeroPool (sizeof (IScsiPortFormEntry));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Entry->Controller = Controller;
  EFI_MAC_ADDRESS  Mac;
  UINTN            MacLength = 0;
  EFI_STATUS       Status    = NetQueryMacAddress (Controller, &Mac, &MacLength);
  if (EFI_ERROR (Status)) {
    FreePool (Entry);
    return Status;
  }

  IScsiMacText (Mac.Addr, MacLength, NetQueryVlanId (Controller), Entry->MacString);
  if (EFI_ERROR (IScsiGetFixedVariable (Entry->MacString, &gEfiIScsiInitiatorNameProtocolGuid,
                                        &Entry->SessionConfigData, sizeof (Entry->SessionConfigData))))
  {
    // A new port: its ISID comes from its MAC address, in the OUI format.
    CopyMem (Entry->SessionConfigData.IsId, Mac.Addr, MIN (MacLength, sizeof (Entry->SessionConfigData.IsId)));
    Entry->SessionConfigData.IsId[0] &= ISCSI_ISID_OUI_MASK;
  }

  IScsiGetFixedVariable (Entry->MacString, &IScsiChapVariableGuid, &Entry->AuthConfigData,
                         sizeof (Entry->AuthConfigData));
  IScsiTerminateStoredTexts (&Entry->SessionConfigData, &Entry->AuthConfigData);
  Entry->PortTitleToken     = NewPortString (u"Port %s", Entry->MacString);
  Entry->PortTitleHelpToken = NewPortString (u"Set the iSCSI parameters on port %s", Entry->MacString);
  if ((Entry->PortTitleToken == 0) || (Entry->PortTitleHelpToken == 0)) {
    IScsiFreeSecretPool (Entry, sizeof (*Entry));
    return EFI_OUT_OF_RESOURCES;
  }

  ListInsertTail (&mIScsiPortEntries, &Entry->Link);
  mIScsiPortEntryCount++;
  return EFI_SUCCESS;
}

} // namespace

extern "C" VOID EFIAPI
IScsiFreeSecretPool (
  VOID   *Buffer,
  UINTN  Size
  )
{
  ZeroMem (Buffer, Size);
  FreePool (Buffer);
}

extern "C" VOID EFIAPI
IScsiEntryToFormData (
  CONST IScsiPortFormEntry  *Entry,
  ISCSI_CONFIG_IFR_NVDATA   *FormData
  )
{
  CONST IScsiPortVariable      *Session = &Entry->SessionConfigData;
  CONST IScsiPortChapVariable  *Chap    = &Entry->AuthConfigData;
  FormData->Enabled               = Session->Enabled;
  FormData->InitiatorInfoFromDhcp = Session->InitiatorInfoFromDhcp;
  FormData->TargetInfoFromDhcp    = Session->TargetInfoFromDhcp;
  FormData->TargetPort            = Session->TargetPort;
  FormData->CHAPType              = Chap->CHAPType;
  IScsiIpToText (Session->LocalIp, FormData->LocalIp);
  IScsiIpToText (Session->SubnetMask, FormData->SubnetMask);
  IScsiIpToText (Session->Gateway, FormData->Gateway);
  IScsiIpToText (Session->TargetIp, FormData->TargetIp);
  IScsiAsciiToWide (Session->TargetName, FormData->TargetName, ARRAY_SIZE (FormData->TargetName));
  IScsiAsciiToWide (Chap->CHAPName, FormData->CHAPName, ARRAY_SIZE (FormData->CHAPName));
  IScsiAsciiToWide (Chap->ReverseCHAPName, FormData->ReverseCHAPName, ARRAY_SIZE (FormData->ReverseCHAPName));
  // The secrets stay where they are: the form shows none.
  ZeroMem (FormData->CHAPSecret, sizeof (FormData->CHAPSecret));
  ZeroMem (FormData->ReverseCHAPSecret, sizeof (FormData->ReverseCHAPSecret));
  IScsiLunToText (Session->BootLun, FormData->BootLun);
  IScsiIsidToText (Session->IsId, FormData->IsId);
}

extern "C" EFI_STATUS EFIAPI
IScsiFormPortEntry (
  EFI_HANDLE  BindingHandle,
  EFI_HANDLE  Controller,
  BOOLEAN     Add
  )
{
  if (mIScsiSetupContext == nullptr) {
    return EFI_NOT_READY;
  }

  IScsiPortFormEntry  *Entry = FindEntry (Controller);
  if ((Entry != nullptr) == Add) {
    return EFI_SUCCESS;
  }

  if (Add) {
    EFI_STATUS  Status = AddEntry (Controller);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  } else {
    mIScsiPortEntryCount--;
    ListRemoveEntry (&Entry->Link);
    IScsiFreeSecretPool (Entry, sizeof (*Entry));
    mIScsiSetupContext->Current = nullptr;
  }

  return RebuildPortList ();
}

extern "C" EFI_STATUS EFIAPI
IScsiFormSetup (
  VOID
  )
{
  EFI_HII_DATABASE_PROTOCOL  *HiiDatabase = nullptr;
  EFI_STATUS                 Status       = gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, nullptr,
                                                                 (VOID **) &HiiDatabase);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiSetupContext  *Context = (IScsiSetupContext *) AllocateZeroPool (sizeof (IScsiSetupContext));
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Context->Signature                  = ISCSI_SETUP_CONTEXT_SIGNATURE;
  Context->ConfigAccess.ExtractConfig = IScsiFormExtract;
  Context->ConfigAccess.RouteConfig   = IScsiFormRoute;
  Context->ConfigAccess.Callback      = IScsiFormAction;
  Context->HiiDatabase                = HiiDatabase;
  Status = gBS->LocateProtocol (&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **) &Context->ConfigRouting);
  if (!EFI_ERROR (Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces (&Context->DriverHandle, &gEfiDevicePathProtocolGuid,
                                                     &mIScsiFormPath, &gEfiHiiConfigAccessProtocolGuid,
                                                     &Context->ConfigAccess, nullptr);
  }

  if (EFI_ERROR (Status)) {
    FreePool (Context);
    return Status;
  }

  Context->RegisteredHandle = HiiAddPackages (&IScsiSetupFormsetGuid, Context->DriverHandle, BlockwireStrings,
                                              BlockwireBin, nullptr);
  if (Context->RegisteredHandle == nullptr) {
    gBS->UninstallMultipleProtocolInterfaces (Context->DriverHandle, &gEfiDevicePathProtocolGuid, &mIScsiFormPath,
                                              &gEfiHiiConfigAccessProtocolGuid, &Context->ConfigAccess, nullptr);
    FreePool (Context);
    return EFI_OUT_OF_RESOURCES;
  }

  InitListHead (&mIScsiPortEntries);
  mIScsiPortEntryCount   = 0;
  mIScsiDeviceListSynced = FALSE;
  mIScsiSetupContext     = Context;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiFormTeardown (
  EFI_HANDLE  BindingHandle
  )
{
  IScsiSetupContext  *Context = mIScsiSetupContext;
  if (Context == nullptr) {
    return EFI_SUCCESS;
  }

  while (!IsListEmpty (&mIScsiPortEntries)) {
    IScsiPortFormEntry  *Entry = BASE_CR (mIScsiPortEntries.ForwardLink, IScsiPortFormEntry, Link);
    IScsiFormPortEntry (BindingHandle, Entry->Controller, FALSE);
  }

  Context->HiiDatabase->RemovePackageList (Context->HiiDatabase, Context->RegisteredHandle);
  gBS->UninstallMultipleProtocolInterfaces (Context->DriverHandle, &gEfiDevicePathProtocolGuid, &mIScsiFormPath,
                                            &gEfiHiiConfigAccessProtocolGuid, &Context->ConfigAccess, nullptr);
  FreePool (Context);
  mIScsiSetupContext = nullptr;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiFormExtract (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Request,
  EFI_STRING                            *Progress,
  EFI_STRING                            *Results
  )
{
  EFI_STATUS  Status = CheckExtractRequest (This, Request, Progress, Results, &IScsiSetupFormsetGuid,
                                            ISCSI_CONFIG_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiSetupContext  *Context = ISCSI_SETUP_CONTEXT_FROM_ACCESS (This);
  if (!mIScsiDeviceListSynced) {
    mIScsiDeviceListSynced = TRUE;
    IScsiSyncDeviceList ();
  }

  ISCSI_CONFIG_IFR_NVDATA  *FormData = (ISCSI_CONFIG_IFR_NVDATA *) AllocateZeroPool (sizeof (*FormData));
  if (FormData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (Context->Current != nullptr) {
    IScsiEntryToFormData (Context->Current, FormData);
  }

  CHAR8  InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINTN  NameSize = sizeof (InitiatorName);
  if (!EFI_ERROR (mIScsiInitiatorName.Get (&mIScsiInitiatorName, &NameSize, InitiatorName))) {
    // Other code may have stored the name without its NUL: it ends where
    // the variable does, not in what the buffer held before.
    InitiatorName[MIN (NameSize, sizeof (InitiatorName) - 1)] = '\0';
    IScsiAsciiToWide (InitiatorName, FormData->InitiatorName, ARRAY_SIZE (FormData->InitiatorName));
  }

  Status = ExtractBufferStore (Request, &IScsiSetupFormsetGuid, ISCSI_CONFIG_STORE_NAME, Context->DriverHandle,
                               (UINT8 *) FormData, sizeof (*FormData), Progress, Results);
  IScsiFreeSecretPool (FormData, sizeof (*FormData));
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiFormRoute (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Configuration,
  EFI_STRING                            *Progress
  )
{
  EFI_STATUS  Status = CheckRouteConfiguration (This, Configuration, Progress, &IScsiSetupFormsetGuid,
                                                ISCSI_CONFIG_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Progress = Configuration + StrLen (Configuration);
  return EFI_SUCCESS;
}
