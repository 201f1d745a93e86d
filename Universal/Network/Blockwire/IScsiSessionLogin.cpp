/** @file
  A port's session: its defaults and offers, the login of its one
  connection, the abort (an abortive close, no logout) and the
  reinstatement that logs in again with the same ISID after a failure.
**/
#include "IScsiDriver.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" VOID EFIAPI
IScsiSessionDefaults (
  IScsiSessionRecord  *Session,
  BOOLEAN             Recovery
  )
{
  if (!Recovery) {
    Session->Signature = ISCSI_SESSION_SIGNATURE;
    Session->State     = ISCSI_SESSION_STATE_FREE;
    Session->ConnCount = 0;
    InitListHead (&Session->Conns);
    InitListHead (&Session->TcbList);
  }

  Session->Tsih                 = 0;
  Session->CmdSN                = 1;
  Session->InitiatorTaskTag     = 1;
  Session->NextCid              = 1;
  Session->TargetPortalGroupTag = 0;

  Session->MaxConnections      = ISCSI_DEFAULT_MAX_CONNECTIONS;
  Session->InitialR2T          = FALSE;
  Session->ImmediateData       = TRUE;
  Session->MaxBurstLength      = ISCSI_DEFAULT_MAX_BURST_LENGTH;
  Session->FirstBurstLength    = ISCSI_DEFAULT_FIRST_BURST_LENGTH;
  Session->DefaultTime2Wait    = ISCSI_DEFAULT_TIME2WAIT;
  Session->DefaultTime2Retain  = ISCSI_DEFAULT_TIME2RETAIN;
  Session->MaxOutstandingR2T   = ISCSI_DEFAULT_MAX_OUTSTANDING_R2T;
  Session->DataPDUInOrder      = TRUE;
  Session->DataSequenceInOrder = TRUE;
  Session->ErrorRecoveryLevel  = ISCSI_DEFAULT_ERROR_RECOVERY_LEVEL;
}

extern "C" EFI_STATUS EFIAPI
IScsiLoginSession (
  IScsiPortInstance  *Port
  )
{
  IScsiSessionRecord  *Session = &Port->Session;

  // A controller that cannot say reports media; only a clear "no" stops the login.
  BOOLEAN  MediaPresent = TRUE;
  NetProbeMedia (Port->Controller, &MediaPresent);
  if (!MediaPresent) {
    return EFI_NO_MEDIA;
  }

  CopyMem (Session->Isid, Session->ConfigData.NvData.IsId, sizeof (Session->Isid));

  IScsiConnectionRecord  *Conn = IScsiConnectionCreate (Port, Session);
  if (Conn == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  IScsiAttachConnection (Session, Conn);
  EFI_STATUS  Status = IScsiConnectionLogin (Conn);
  if (EFI_ERROR (Status)) {
    IScsiTcpReset (&Conn->TcpIo);
    IScsiDetachConnection (Conn);
    IScsiConnectionDestroy (Conn);
    return Status;
  }

  Session->State = ISCSI_SESSION_STATE_LOGGED_IN;

  // The pass-thru handle is a child of the TCP connection in the driver model.
  EFI_TCP4_PROTOCOL  *Tcp4 = nullptr;
  gBS->OpenProtocol (Conn->TcpIo.Handle, &gEfiTcp4ProtocolGuid, (VOID **) &Tcp4, Port->Image, Port->PassThruHandle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiAbortSession (
  IScsiSessionRecord  *Session
  )
{
  if (Session->State != ISCSI_SESSION_STATE_LOGGED_IN) {
    return EFI_SUCCESS;
  }

  IScsiPortInstance  *Port = ISCSI_PORT_FROM_SESSION (Session);
  while (!IsListEmpty (&Session->Conns)) {
    IScsiConnectionRecord  *Conn = BASE_CR (ListFirstNode (&Session->Conns), IScsiConnectionRecord, Link);
    gBS->CloseProtocol (Conn->TcpIo.Handle, &gEfiTcp4ProtocolGuid, Port->Image, Port->PassThruHandle);
    IScsiTcpReset (&Conn->TcpIo);
    IScsiDetachConnection (Conn);
    IScsiConnectionDestroy (Conn);
  }

  Session->State = ISCSI_SESSION_STATE_FAILED;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiReinstateSession (
  IScsiPortInstance  *Port
  )
{
  IScsiSessionRecord  *Session = &Port->Session;
  // Only a session that was logged in before is brought back; the first
  // login is the driver's Start.
  if (Session->State == ISCSI_SESSION_STATE_FREE) {
    return EFI_NOT_STARTED;
  }

  IScsiAbortSession (Session);
  IScsiSessionDefaults (Session, TRUE);
  return IScsiLoginSession (Port);
}
