/** @file
  A port's stored configuration: the initiator name protocol over "I_NAME",
  the variable name of a port (its MAC string), and the loading of the
  session and CHAP variables into the session when the port starts. The
  CHAP variable keeps the secrets as the user typed them: the login needs
  them in clear, and the variable format has no other form.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" EFI_STATUS EFIAPI
IScsiControllerMacText (
  EFI_HANDLE  Controller,
  CHAR16      *MacText
  )
{
  EFI_MAC_ADDRESS  Mac;
  UINTN            MacLength = 0;
  EFI_STATUS       Status    = NetQueryMacAddress (Controller, &Mac, &MacLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiMacText (Mac.Addr, MacLength, NetQueryVlanId (Controller), MacText);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiGetFixedVariable (
  CONST CHAR16  *Name,
  EFI_GUID      *Guid,
  VOID          *Buffer,
  UINTN         Size
  )
{
  UINTN       Read   = Size;
  EFI_STATUS  Status = gRT->GetVariable (const_cast<CHAR16 *>(Name), Guid, nullptr, &Read, Buffer);
  if (!EFI_ERROR (Status) && (Read != Size)) {
    // A shorter variable is no configuration of this layout.
    Status = EFI_NOT_FOUND;
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    ZeroMem (Buffer, Size);
  }

  return Status;
}

extern "C" VOID EFIAPI
IScsiTerminateStoredTexts (
  IScsiPortVariable      *Session,
  IScsiPortChapVariable  *Chap
  )
{
  if (Session != nullptr) {
    Session->TargetName[sizeof (Session->TargetName) - 1] = '\0';
  }

  if (Chap != nullptr) {
    Chap->CHAPName[sizeof (Chap->CHAPName) - 1]                   = '\0';
    Chap->CHAPSecret[sizeof (Chap->CHAPSecret) - 1]               = '\0';
    Chap->ReverseCHAPName[sizeof (Chap->ReverseCHAPName) - 1]     = '\0';
    Chap->ReverseCHAPSecret[sizeof (Chap->ReverseCHAPSecret) - 1] = '\0';
  }
}

extern "C" EFI_STATUS EFIAPI
IScsiReadConfig (
  IScsiPortInstance  *Port
  )
{
  IScsiSessionRecord  *Session = &Port->Session;
  UINTN               Size     = sizeof (Session->InitiatorName);
  EFI_STATUS          Status   = IScsiInitiatorNameGet (&mIScsiInitiatorName, &Size, Session->InitiatorName);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Session->InitiatorName[sizeof (Session->InitiatorName) - 1] = '\0';
  Session->InitiatorNameLength                                 = Size;

  CHAR16  MacText[ISCSI_MAC_TEXT_LENGTH];
  Status = IScsiControllerMacText (Port->Controller, MacText);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiPortVariable  *NvData = &Session->ConfigData.NvData;
  Status = IScsiGetFixedVariable (MacText, &gEfiIScsiInitiatorNameProtocolGuid, NvData, sizeof (*NvData));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (NvData->Enabled == 0) {
    return EFI_NOT_STARTED;
  }

  IScsiPortChapVariable  *Chap = &Session->AuthData.AuthConfig;
  Status = IScsiGetFixedVariable (MacText, &IScsiChapVariableGuid, Chap, sizeof (*Chap));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiTerminateStoredTexts (NvData, Chap);
  if (NvData->InitiatorInfoFromDhcp != 0) {
    return IScsiRunDhcp (Port->Image, Port->Controller, &Session->ConfigData);
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiInitiatorNameGet (
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL  *This,
  UINTN                              *BufferSize,
  VOID                               *Buffer
  )
{
  if ((BufferSize == nullptr) || (Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  return gRT->GetVariable (const_cast<CHAR16 *>(ISCSI_INITIATOR_NAME_VARIABLE), &gEfiIScsiInitiatorNameProtocolGuid,
                           nullptr, BufferSize, Buffer);
}

extern "C" EFI_STATUS EFIAPI
IScsiInitiatorNameSet (
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL  *This,
  UINTN                              *BufferSize,
  VOID                               *Buffer
  )
{
  if ((BufferSize == nullptr) || (Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*BufferSize > ISCSI_NAME_MAX_SIZE) {
    *BufferSize = ISCSI_NAME_MAX_SIZE;
    return EFI_INVALID_PARAMETER;
  }

  // The size counts the NUL: an empty buffer holds no name, and a name
  // without its NUL would be stored unterminated.
  CHAR8  *Name = (CHAR8 *) Buffer;
  if ((*BufferSize == 0) || (Name[*BufferSize - 1] != '\0')) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = IScsiIsNameValid (Name, *BufferSize - 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return gRT->SetVariable (const_cast<CHAR16 *>(ISCSI_INITIATOR_NAME_VARIABLE), &gEfiIScsiInitiatorNameProtocolGuid,
                           ISCSI_VARIABLE_ATTRIBUTES, *BufferSize, Buffer);
}
