/** @file
  The session's connection: its record with the TCP socket to the target,
  and its login, the exchange of login requests and responses from the
  TCP connect to the full-feature phase.
**/
#include "IScsiDriver.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// A login that a target keeps going without end is given up.
constexpr UINTN  mMaxLoginExchanges = 64;

// Fills the socket's settings from the session's copy of the configuration, so a target address
// changed by DHCP or a redirection is the one connected to.
VOID
SocketConfigFromPort (CONST IScsiPortVariable *NvData, IScsiTcpConfig *Config)
{
  CopyMem (&Config->LocalIp, NvData->LocalIp, sizeof (Config->LocalIp));
  CopyMem (&Config->SubnetMask, NvData->SubnetMask, sizeof (Config->SubnetMask));
  CopyMem (&Config->Gateway, NvData->Gateway, sizeof (Config->Gateway));
  CopyMem (&Config->RemoteIp, NvData->TargetIp, sizeof (Config->RemoteIp));
  Config->RemotePort = NvData->TargetPort;
}

} // namespace

// Builds a connection ready for login but does not put it on the session's list;
// IScsiAttachConnection does that. Each failure releases what was acquired so far and returns
// null.
extern "C" IScsiConnectionRecord * EFIAPI
IScsiConnectionCreate (
  IScsiPortInstance   *Port,
  IScsiSessionRecord  *Session
  )
{
  IScsiConnectionRecord  *Conn = (IScsiConnectionRecord *) AllocateZeroPool (sizeof (IScsiConnectionRecord));
  if (Conn == nullptr) {
    return nullptr;
  }

  Conn->Signature                = ISCSI_CONNECTION_SIGNATURE;
  Conn->State                    = ISCSI_CONN_STATE_FREE;
  Conn->CurrentStage             = ISCSI_SECURITY_NEGOTIATION;
  Conn->NextStage                = ISCSI_LOGIN_OPERATIONAL_NEGOTIATION;
  Conn->AuthStep                 = ISCSI_AUTH_INITIAL;
  Conn->PartialRspRcvd           = FALSE;
  Conn->ExpStatSN                = 0;
  // The id is used up even if a later step fails, so a retry gets the next one.
  Conn->Cid                      = Session->NextCid++;
  Conn->Session                  = Session;
  Conn->MaxRecvDataSegmentLength = ISCSI_DEFAULT_MAX_RECV_DATA_SEGMENT_LENGTH;
  Conn->HeaderDigest             = ISCSI_DIGEST_NONE;
  Conn->DataDigest               = ISCSI_DIGEST_NONE;
  InitListHead (&Conn->Link);
  NbufQueueInit (&Conn->RspQue);

  // The timer has no notify function; it is only a signal that the connect can check for its time
  // limit.
  EFI_STATUS  Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Conn->TimeoutEvent);
  if (EFI_ERROR (Status)) {
    FreePool (Conn);
    return nullptr;
  }

  IScsiTcpConfig  Config;
  SocketConfigFromPort (&Session->ConfigData.NvData, &Config);
  Status = IScsiTcpCreate (Port->Image, Port->Controller, &Config, &Conn->TcpIo);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Conn->TimeoutEvent);
    FreePool (Conn);
    return nullptr;
  }

  return Conn;
}

// Frees the record without unlinking it. An attached connection must go through
// IScsiDetachConnection first, or the session's list would keep a link into freed memory.
extern "C" VOID EFIAPI
IScsiConnectionDestroy (
  IScsiConnectionRecord  *Conn
  )
{
  IScsiTcpDestroy (&Conn->TcpIo);
  NbufQueueFlush (&Conn->RspQue);
  gBS->CloseEvent (Conn->TimeoutEvent);
  FreePool (Conn);
}

extern "C" VOID EFIAPI
IScsiAttachConnection (
  IScsiSessionRecord     *Session,
  IScsiConnectionRecord  *Conn
  )
{
  ListInsertTail (&Session->Conns, &Conn->Link);
  Conn->Session = Session;
  Session->ConnCount++;
}

extern "C" VOID EFIAPI
IScsiDetachConnection (
  IScsiConnectionRecord  *Conn
  )
{
  ListRemoveEntry (&Conn->Link);
  // The link is made to point at itself again, so the record holds no pointers into the session's
  // list. Conn->Session is kept, as the count below needs it.
  InitListHead (&Conn->Link);
  Conn->Session->ConnCount--;
}

// Connects, then trades login PDUs until the stage reaches full feature. A failure tears nothing
// down here: the record and its socket remain for the caller to destroy.
extern "C" EFI_STATUS EFIAPI
IScsiConnectionLogin (
  IScsiConnectionRecord  *Conn
  )
{
  EFI_STATUS  Status = gBS->SetTimer (Conn->TimeoutEvent, TimerRelative, ISCSI_CONNECT_TIMEOUT);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = IScsiTcpConnect (&Conn->TcpIo, Conn->TimeoutEvent);
  // The timer is cancelled before the status is looked at, so it is stopped on success and on
  // failure alike.
  gBS->SetTimer (Conn->TimeoutEvent, TimerCancel, 0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the TCP connection to the target failed: %r\n", Status));
    return Status;
  }

  Conn->State = ISCSI_CONN_STATE_IN_LOGIN;
  for (UINTN Exchange = 0; Conn->CurrentStage != ISCSI_FULL_FEATURE_PHASE; Exchange++) {
    // The stage is tested before this limit, so a login that completes in the 64th exchange still
    // succeeds; only the need for a 65th fails.
    if (Exchange == mMaxLoginExchanges) {
      DEBUG ((DEBUG_ERROR, "iSCSI: the target did not end the login\n"));
      return EFI_PROTOCOL_ERROR;
    }

    Status = IScsiSendLoginRequest (Conn);
    // A response is awaited only if the request went out, and the one check below then covers both
    // calls.
    if (!EFI_ERROR (Status)) {
      Status = IScsiReceiveLoginResponse (Conn);
    }

    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return EFI_SUCCESS;
}
