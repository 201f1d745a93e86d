/** @file
  The form's callback: choosing a port on form 1, checking each value the
  user changes on form 2 into the chosen port's images, and "Save Changes",
  which checks the port as a whole and writes its two variables. A refused
  value is explained in a pop-up and leaves the browser's data as it was.

  The typed CHAP secrets go into the port's CHAP image only: the browser's
  copy of the store and the string that carried them are blanked again.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

/// Light gray on blue.
constexpr UINTN  mPopUpAttribute = 0x17;

constexpr UINT8  mZeroAddress[4]      = { 0, 0, 0, 0 };
constexpr UINT8  mBroadcastAddress[4] = { 255, 255, 255, 255 };

VOID
PopUp (CONST CHAR16 *Text)
{
  EFI_INPUT_KEY  Key;
  CreatePopUp (mPopUpAttribute, &Key, Text, nullptr);
}

/// A refused value: the user is told why, and the browser keeps its data.
EFI_STATUS
Refuse (CONST CHAR16 *Text, EFI_STATUS Status = EFI_INVALID_PARAMETER)
{
  PopUp (Text);
  return Status;
}

UINT32
HostOrder (CONST UINT8 *Address)
{
  return ((UINT32) Address[0] << 24) | ((UINT32) Address[1] << 16) | ((UINT32) Address[2] << 8) | Address[3];
}

BOOLEAN
IsAddress (CONST UINT8 *Address, CONST UINT8 *Expected)
{
  return (BOOLEAN) (CompareMem (Address, Expected, 4) == 0);
}

/// A dotted-quad question of the form into Address.
EFI_STATUS
ReadAddress (CHAR16 *Text, UINT8 *Address)
{
  CHAR8  Narrow[ISCSI_IP_TEXT_LENGTH];
  IScsiTrimChar (Text, u' ');
  EFI_STATUS  Status = IScsiWideToAscii (Text, ISCSI_IP_TEXT_LENGTH, Narrow, sizeof (Narrow));
  if (!EFI_ERROR (Status)) {
    Status = IScsiParseDottedQuad (Narrow, Address);
  }

  return Status;
}

/// Under a mask that is set, an address must be a unicast one of its subnet.
BOOLEAN
FitsStoredMask (CONST UINT8 *Address, CONST IScsiPortVariable *Session)
{
  return (BOOLEAN) ((Session->SubnetMask[0] == 0) ||
                    NetIsIp4Unicast (HostOrder (Address), HostOrder (Session->SubnetMask)));
}

/// A CHAP name or secret question into its field of the CHAP image.
EFI_STATUS
ReadChapText (CONST CHAR16 *Text, UINTN TextLength, CHAR8 *Field, UINTN FieldSize, CONST CHAR16 *Complaint)
{
  CHAR8       Narrow[ISCSI_CHAP_NAME_MAX_LEN];
  EFI_STATUS  Status = IScsiWideToAscii (Text, TextLength, Narrow, MIN (sizeof (Narrow), FieldSize));
  if (!EFI_ERROR (Status)) {
    CopyMem (Field, Narrow, AsciiStrLen (Narrow) + 1);
  }

  ZeroMem (Narrow, sizeof (Narrow));
  return EFI_ERROR (Status) ? Refuse (Complaint) : EFI_SUCCESS;
}

/// The initiator name question, stored at once through the protocol.
EFI_STATUS
SetInitiatorName (ISCSI_CONFIG_IFR_NVDATA *FormData, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  CHAR8  Name[ISCSI_NAME_MAX_SIZE];
  IScsiTrimChar (FormData->InitiatorName, u' ');
  EFI_STATUS  Status = IScsiWideToAscii (FormData->InitiatorName, ARRAY_SIZE (FormData->InitiatorName), Name,
                                         sizeof (Name));
  if (!EFI_ERROR (Status)) {
    UINTN  Size = AsciiStrLen (Name) + 1;
    Status = mIScsiInitiatorName.Set (&mIScsiInitiatorName, &Size, Name);
  }

  if (EFI_ERROR (Status)) {
    return Refuse (u"Invalid iSCSI Name!", Status);
  }

  // The form shows the name as it is stored (in lower case).
  IScsiAsciiToWide (Name, FormData->InitiatorName, ARRAY_SIZE (FormData->InitiatorName));
  return EFI_SUCCESS;
}

/// "Save Changes": the port's settings checked together, then both variables written.
EFI_STATUS
SaveChanges (IScsiPortFormEntry *Entry, ISCSI_CONFIG_IFR_NVDATA *FormData, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  IScsiPortVariable      *Session = &Entry->SessionConfigData;
  IScsiPortChapVariable  *Chap    = &Entry->AuthConfigData;
  if (FormData->TargetPort == 0) {
    FormData->TargetPort = ISCSI_WELL_KNOWN_PORT;
  }

  Session->Enabled               = FormData->Enabled;
  Session->InitiatorInfoFromDhcp = FormData->InitiatorInfoFromDhcp;
  Session->TargetPort            = FormData->TargetPort;
  Session->TargetInfoFromDhcp    = FormData->TargetInfoFromDhcp;
  Chap->CHAPType                 = FormData->CHAPType;

  if (Session->Enabled != 0) {
    if ((Session->InitiatorInfoFromDhcp == 0) && !IsAddress (Session->Gateway, mZeroAddress)) {
      UINT32  Mask = HostOrder (Session->SubnetMask);
      if (Mask == 0) {
        return Refuse (u"Gateway address is set but subnet mask is zero.");
      }

      if (((HostOrder (Session->Gateway) ^ HostOrder (Session->LocalIp)) & Mask) != 0) {
        return Refuse (u"Local IP and Gateway are not in the same subnet.");
      }
    }

    if (Session->TargetInfoFromDhcp == 0) {
      if (IsAddress (Session->TargetIp, mZeroAddress) || IsAddress (Session->TargetIp, mBroadcastAddress)) {
        return Refuse (u"Target IP is invalid!");
      }

      if (Session->TargetName[0] == '\0') {
        return Refuse (u"iSCSI target name is NULL!");
      }
    }

    // The form never holds the secrets: the port's CHAP image is what is saved.
    if ((Chap->CHAPType != ISCSI_CHAP_AUTH_NONE) && ((Chap->CHAPName[0] == '\0') || (Chap->CHAPSecret[0] == '\0'))) {
      return Refuse (u"CHAP Name or CHAP Secret is invalid!");
    }

    if ((Chap->CHAPType == ISCSI_CHAP_MUTUAL) &&
        ((Chap->ReverseCHAPName[0] == '\0') || (Chap->ReverseCHAPSecret[0] == '\0')))
    {
      return Refuse (u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");
    }
  }

  gRT->SetVariable (Entry->MacString, &gEfiIScsiInitiatorNameProtocolGuid, ISCSI_VARIABLE_ATTRIBUTES,
                    sizeof (*Session), Session);
  gRT->SetVariable (Entry->MacString, &IScsiChapVariableGuid, ISCSI_VARIABLE_ATTRIBUTES, sizeof (*Chap), Chap);
  *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  return EFI_SUCCESS;
}

/// A changed question of form 2 into the port being edited.
EFI_STATUS
PortQuestionChanged (
  IScsiPortFormEntry          *Entry,
  EFI_QUESTION_ID             QuestionId,
  ISCSI_CONFIG_IFR_NVDATA     *FormData,
  EFI_BROWSER_ACTION_REQUEST  *ActionRequest
  )
{
  IScsiPortVariable      *Session = &Entry->SessionConfigData;
  IScsiPortChapVariable  *Chap    = &Entry->AuthConfigData;
  UINT8                  Address[4];
  EFI_STATUS             Status;
  switch (QuestionId) {
    case QID_LOCAL_IP:
      if (EFI_ERROR (ReadAddress (FormData->LocalIp, Address)) || !FitsStoredMask (Address, Session)) {
        return Refuse (u"Invalid IP address!");
      }

      CopyMem (Session->LocalIp, Address, sizeof (Address));
      return EFI_SUCCESS;

    case QID_SUBNET_MASK:
      if (EFI_ERROR (ReadAddress (FormData->SubnetMask, Address)) ||
          (!IsAddress (Address, mZeroAddress) && (IScsiMaskPrefixLength (Address) == 0)))
      {
        return Refuse (u"Invalid Subnet Mask!");
      }

      CopyMem (Session->SubnetMask, Address, sizeof (Address));
      return EFI_SUCCESS;

    case QID_GATEWAY:
      if (EFI_ERROR (ReadAddress (FormData->Gateway, Address)) ||
          (!IsAddress (Address, mZeroAddress) && !FitsStoredMask (Address, Session)))
      {
        return Refuse (u"Invalid Gateway!");
      }

      CopyMem (Session->Gateway, Address, sizeof (Address));
      return EFI_SUCCESS;

    case QID_TARGET_IP:
      if (EFI_ERROR (ReadAddress (FormData->TargetIp, Address)) || IsAddress (Address, mZeroAddress) ||
          IsAddress (Address, mBroadcastAddress))
      {
        return Refuse (u"Invalid IP address!");
      }

      CopyMem (Session->TargetIp, Address, sizeof (Address));
      return EFI_SUCCESS;

    case QID_CHAP_NAME:
      return ReadChapText (FormData->CHAPName, ARRAY_SIZE (FormData->CHAPName), Chap->CHAPName,
                           sizeof (Chap->CHAPName), u"CHAP Name or CHAP Secret is invalid!");

    case QID_CHAP_SECRET:
      return ReadChapText (FormData->CHAPSecret, ARRAY_SIZE (FormData->CHAPSecret), Chap->CHAPSecret,
                           sizeof (Chap->CHAPSecret), u"CHAP Name or CHAP Secret is invalid!");

    case QID_REVERSE_CHAP_NAME:
      return ReadChapText (FormData->ReverseCHAPName, ARRAY_SIZE (FormData->ReverseCHAPName), Chap->ReverseCHAPName,
                           sizeof (Chap->ReverseCHAPName), u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");

    case QID_REVERSE_CHAP_SECRET:
      return ReadChapText (FormData->ReverseCHAPSecret, ARRAY_SIZE (FormData->ReverseCHAPSecret),
                           Chap->ReverseCHAPSecret, sizeof (Chap->ReverseCHAPSecret),
                           u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");

    case QID_SAVE_CHANGES:
      return SaveChanges (Entry, FormData, ActionRequest);

    case QID_TARGET_NAME: {
      CHAR8  Name[ISCSI_NAME_MAX_SIZE];
      IScsiTrimChar (FormData->TargetName, u' ');
      Status = IScsiWideToAscii (FormData->TargetName, ARRAY_SIZE (FormData->TargetName), Name, sizeof (Name));
      if (EFI_ERROR (Status)) {
        return Refuse (u"Invalid iSCSI Name!", Status);
      }

      Status = IScsiIsNameValid (Name, AsciiStrLen (Name));
      if (EFI_ERROR (Status)) {
        return Refuse (u"Invalid iSCSI Name!", Status);
      }

      CopyMem (Session->TargetName, Name, AsciiStrLen (Name) + 1);
      IScsiAsciiToWide (Name, FormData->TargetName, ARRAY_SIZE (FormData->TargetName));
      return EFI_SUCCESS;
    }

    case QID_BOOT_LUN: {
      CHAR8  Lun[ISCSI_LUN_TEXT_LENGTH];
      IScsiTrimChar (FormData->BootLun, u' ');
      Status = IScsiWideToAscii (FormData->BootLun, ARRAY_SIZE (FormData->BootLun), Lun, sizeof (Lun));
      if (!EFI_ERROR (Status)) {
        Status = IScsiLunFromText (Lun, Session->BootLun);
      }

      return EFI_ERROR (Status) ? Refuse (u"Invalid LUN string!", Status) : EFI_SUCCESS;
    }

    case QID_ISID:
      IScsiTrimChar (FormData->IsId, u' ');
      if (EFI_ERROR (IScsiIsidFromText (FormData->IsId, Session->IsId))) {
        PopUp (u"Error! Input is incorrect, please input 6 hex numbers!\n");
      }

      // The form shows the whole ISID again, changed or not.
      IScsiIsidToText (Session->IsId, FormData->IsId);
      return EFI_SUCCESS;

    default:
      return EFI_SUCCESS;
  }
}

/// The port of form 1's question, or NULL for other questions.
IScsiPortFormEntry *
EntryOfQuestion (EFI_QUESTION_ID QuestionId)
{
  if (QuestionId < ISCSI_PORT_QUESTION_BASE) {
    return nullptr;
  }

  UINTN  Position = (UINTN) (QuestionId - ISCSI_PORT_QUESTION_BASE);
  if (Position >= mIScsiPortEntryCount) {
    return nullptr;
  }

  for (LIST_ENTRY *Link = mIScsiPortEntries.ForwardLink; Link != &mIScsiPortEntries; Link = Link->ForwardLink) {
    if (Position-- == 0) {
      return BASE_CR (Link, IScsiPortFormEntry, Link);
    }
  }

  return nullptr;
}

EFI_STATUS
SelectPort (IScsiSetupContext *Context, IScsiPortFormEntry *Entry, ISCSI_CONFIG_IFR_NVDATA *FormData)
{
  CHAR16  Title[ISCSI_PORT_STRING_SIZE / sizeof (CHAR16)];
  UnicodeBufferPrint (Title, sizeof (Title), u"Port %s", Entry->MacString);
  if (HiiSetString (Context->RegisteredHandle, STR_PORT_FORM_TITLE, Title, nullptr) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }

  IScsiEntryToFormData (Entry, FormData);
  Context->Current = Entry;
  return EFI_SUCCESS;
}

BOOLEAN
IsSecretQuestion (EFI_QUESTION_ID QuestionId)
{
  return (BOOLEAN) ((QuestionId == QID_CHAP_SECRET) || (QuestionId == QID_REVERSE_CHAP_SECRET));
}

/// A choice of form 1 or a change of a question, on the browser's copy of the store.
EFI_STATUS
IScsiFormActionWorker (
  IScsiSetupContext           *Context,
  EFI_BROWSER_ACTION          Action,
  EFI_QUESTION_ID             QuestionId,
  UINT8                       Type,
  EFI_IFR_TYPE_VALUE          *Value,
  EFI_BROWSER_ACTION_REQUEST  *ActionRequest
  )
{
  ISCSI_CONFIG_IFR_NVDATA  *FormData = (ISCSI_CONFIG_IFR_NVDATA *) AllocateZeroPool (sizeof (*FormData));
  if (FormData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = EFI_SUCCESS;
  if (!GetBrowserData (&IScsiSetupFormsetGuid, ISCSI_CONFIG_STORE_NAME, sizeof (*FormData), (UINT8 *) FormData)) {
    Status = EFI_NOT_FOUND;
  } else if (Action == EFI_BROWSER_ACTION_CHANGING) {
    IScsiPortFormEntry  *Entry = EntryOfQuestion (QuestionId);
    if (Entry != nullptr) {
      Status = SelectPort (Context, Entry, FormData);
    }
  } else if (QuestionId == QID_INITIATOR_NAME) {
    Status = SetInitiatorName (FormData, ActionRequest);
  } else if (QuestionId == QID_ENABLE_DHCP) {
    if (FormData->InitiatorInfoFromDhcp == 0) {
      FormData->TargetInfoFromDhcp = 0;
    }
  } else if (Context->Current != nullptr) {
    Status = PortQuestionChanged (Context->Current, QuestionId, FormData, ActionRequest);
  }

  // Once the secret is taken, the string that carried it is blanked (while
  // changing, the browser still reads the value back from it).
  if ((Action == EFI_BROWSER_ACTION_CHANGED) && IsSecretQuestion (QuestionId) && (Type == EFI_IFR_TYPE_STRING) &&
      (Value->string != 0))
  {
    HiiSetString (Context->RegisteredHandle, Value->string, const_cast<CHAR16 *>(u""), nullptr);
  }

  ZeroMem (FormData->CHAPSecret, sizeof (FormData->CHAPSecret));
  ZeroMem (FormData->ReverseCHAPSecret, sizeof (FormData->ReverseCHAPSecret));
  if (!EFI_ERROR (Status) &&
      !SetBrowserData (&IScsiSetupFormsetGuid, ISCSI_CONFIG_STORE_NAME, sizeof (*FormData), (UINT8 *) FormData,
                       nullptr))
  {
    Status = EFI_OUT_OF_RESOURCES;
  }

  IScsiFreeSecretPool (FormData, sizeof (*FormData));
  return Status;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiFormAction (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  EFI_BROWSER_ACTION                    Action,
  EFI_QUESTION_ID                       QuestionId,
  UINT8                                 Type,
  EFI_IFR_TYPE_VALUE                    *Value,
  EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  if (Action > EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }

  if ((This == nullptr) || (Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  return IScsiFormActionWorker (ISCSI_SETUP_CONTEXT_FROM_ACCESS (This), Action, QuestionId, Type, Value,
                                ActionRequest);
}
