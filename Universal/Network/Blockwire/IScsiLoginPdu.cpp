/** @file
  Login requests and responses: building each request of the security
  and operational stages, and checking each response against the request
  it answers before its keys are read. A response that breaks a rule of
  the exchange ends the login with EFI_PROTOCOL_ERROR.
**/
#include "IScsiSession.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

UINT8
StageFlags (UINT8 CurrentStage, UINT8 NextStage)
{
  return (UINT8) ((CurrentStage << ISCSI_LOGIN_CSG_SHIFT) | NextStage);
}

UINT8
CurrentStageOf (UINT8 Flags)
{
  return (UINT8) ((Flags >> ISCSI_LOGIN_CSG_SHIFT) & ISCSI_LOGIN_STAGE_MASK);
}

UINT8
NextStageOf (UINT8 Flags)
{
  return (UINT8) (Flags & ISCSI_LOGIN_STAGE_MASK);
}

/// The rules every login response keeps, whatever its stage.
EFI_STATUS
CheckResponseHeader (IScsiConnectionRecord *Conn, CONST ISCSI_LOGIN_RESPONSE *Rsp)
{
  IScsiSessionRecord  *Session  = Conn->Session;
  BOOLEAN             Transit   = (BOOLEAN) ((Rsp->Flags & ISCSI_LOGIN_RSP_PDU_FLAG_TRANSIT) != 0);
  BOOLEAN             Continued = (BOOLEAN) ((Rsp->Flags & ISCSI_LOGIN_RSP_PDU_FLAG_CONTINUE) != 0);
  if ((Transit && Continued) || (CurrentStageOf (Rsp->Flags) != Conn->CurrentStage) ||
      (Transit && !Conn->TransitInitiated) || (Transit && (NextStageOf (Rsp->Flags) != Conn->NextStage)) ||
      (CompareMem (Rsp->Isid, Session->Isid, sizeof (Session->Isid)) != 0) ||
      (IScsiGetBe32 (Rsp->InitiatorTaskTag) != Session->InitiatorTaskTag))
  {
    return EFI_PROTOCOL_ERROR;
  }

  return EFI_SUCCESS;
}

/// The status and command numbers of a response.
EFI_STATUS
TakeSequenceNumbers (IScsiConnectionRecord *Conn, CONST ISCSI_LOGIN_RESPONSE *Rsp)
{
  IScsiSessionRecord  *Session  = Conn->Session;
  UINT32              StatSN   = IScsiGetBe32 (Rsp->StatSN);
  UINT32              ExpCmdSN = IScsiGetBe32 (Rsp->ExpCmdSN);
  UINT32              MaxCmdSN = IScsiGetBe32 (Rsp->MaxCmdSN);
  if ((Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION) && (Conn->AuthStep == ISCSI_AUTH_INITIAL)) {
    // The first response of the connection starts the status numbers; the
    // very first of the session must also agree on the command number.
    if ((Session->State == ISCSI_SESSION_STATE_FREE) && (ExpCmdSN != Session->CmdSN)) {
      return EFI_PROTOCOL_ERROR;
    }

    Conn->ExpStatSN   = StatSN + 1;
    Session->MaxCmdSN = MaxCmdSN;
    Session->ExpCmdSN = ExpCmdSN;
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = IScsiCheckSequence (&Conn->ExpStatSN, StatSN);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiUpdateCommandWindow (Session, MaxCmdSN, ExpCmdSN);
  return EFI_SUCCESS;
}

/// A redirection: the target names another portal in its data segment.
EFI_STATUS
FollowRedirect (IScsiConnectionRecord *Conn, NetBuf *Pdu)
{
  UINT32  Length = Pdu->TotalSize - ISCSI_BHS_SIZE;
  if (Length == 0) {
    return EFI_PROTOCOL_ERROR;
  }

  CHAR8  *Data = (CHAR8 *) AllocatePool (Length + 1);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  NbufCopyOut (Pdu, ISCSI_BHS_SIZE, Length, (UINT8 *) Data);
  Data[Length] = '\0';
  EFI_STATUS  Status = IScsiApplyRedirect (Conn->Session, Data, Length);
  FreePool (Data);
  return EFI_ERROR (Status) ? Status : EFI_MEDIA_CHANGED;
}

/// The answer to the offer is applied once; a target that does not transit
/// with it gets requests without keys and must answer them without keys.
EFI_STATUS
AnswerOperationalStage (IScsiConnectionRecord *Conn)
{
  if (!Conn->OperationalAnswered) {
    Conn->OperationalAnswered = TRUE;
    return IScsiApplyTargetKeys (Conn);
  }

  return (Conn->RspQue.BufBytes == 0) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

EFI_STATUS
HandleResponse (IScsiConnectionRecord *Conn, NetBuf *Pdu)
{
  ISCSI_LOGIN_RESPONSE  *Rsp = (ISCSI_LOGIN_RESPONSE *) NbufByteAt (Pdu, 0, nullptr);
  if ((Rsp == nullptr) || (Pdu->TotalSize < ISCSI_BHS_SIZE) || (IScsiPduOpcode (Rsp) != ISCSI_OPCODE_LOGIN_RSP)) {
    return EFI_PROTOCOL_ERROR;
  }

  if (Rsp->StatusClass == ISCSI_LOGIN_STATUS_REDIRECTION) {
    return FollowRedirect (Conn, Pdu);
  }

  if (Rsp->StatusClass != ISCSI_LOGIN_STATUS_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the target refused the login (status %02x%02x)\n", Rsp->StatusClass,
            Rsp->StatusDetail));
    return EFI_PROTOCOL_ERROR;
  }

  EFI_STATUS  Status = CheckResponseHeader (Conn, Rsp);
  if (!EFI_ERROR (Status)) {
    Status = TakeSequenceNumbers (Conn, Rsp);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  BOOLEAN  Transit = (BOOLEAN) ((Rsp->Flags & ISCSI_LOGIN_RSP_PDU_FLAG_TRANSIT) != 0);
  UINT16   Tsih    = IScsiGetBe16 (Rsp->Tsih);
  Conn->PartialRspRcvd = (BOOLEAN) ((Rsp->Flags & ISCSI_LOGIN_RSP_PDU_FLAG_CONTINUE) != 0);

  // The queue keeps the data segment after the header is gone.
  NbufCut (Pdu, ISCSI_BHS_SIZE, TRUE);
  Pdu->RefCnt++;
  NbufQueueAppend (&Conn->RspQue, Pdu);
  if (Conn->PartialRspRcvd) {
    // The next request fetches the rest of this response.
    return EFI_SUCCESS;
  }

  if (Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION) {
    Status = IScsiChapReadKeys (Conn);
  } else if (Conn->CurrentStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
    Status = AnswerOperationalStage (Conn);
  } else {
    Status = EFI_PROTOCOL_ERROR;
  }

  if (!EFI_ERROR (Status) && Transit) {
    Conn->CurrentStage = Conn->NextStage;
    if (Conn->CurrentStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
      Conn->NextStage = ISCSI_FULL_FEATURE_PHASE;
    } else {
      Conn->Session->Tsih = Tsih;
    }
  }

  return Status;
}

} // namespace

extern "C" NetBuf * EFIAPI
IScsiBuildLoginRequest (
  IScsiConnectionRecord  *Conn
  )
{
  IScsiSessionRecord  *Session = Conn->Session;
  NetBuf              *Pdu     = NbufAlloc (ISCSI_LOGIN_PDU_SIZE);
  if (Pdu == nullptr) {
    return nullptr;
  }

  ISCSI_LOGIN_REQUEST  *Req = (ISCSI_LOGIN_REQUEST *) NbufClaimSpace (Pdu, ISCSI_BHS_SIZE, FALSE);
  ZeroMem (Req, ISCSI_BHS_SIZE);
  Req->OpCode = ISCSI_OPCODE_LOGIN_REQ | ISCSI_REQ_IMMEDIATE;
  Req->Flags  = StageFlags (Conn->CurrentStage, Conn->NextStage);
  CopyMem (Req->Isid, Session->Isid, sizeof (Req->Isid));
  IScsiPutBe16 (Req->Tsih, Session->Tsih);
  IScsiPutBe32 (Req->InitiatorTaskTag, Session->InitiatorTaskTag);
  IScsiPutBe16 (Req->Cid, Conn->Cid);
  IScsiPutBe32 (Req->CmdSN, Session->CmdSN);
  IScsiPutBe32 (Req->ExpStatSN, Conn->ExpStatSN);

  if (Conn->PartialRspRcvd) {
    // An empty request lets the target continue its response.
    Conn->TransitInitiated = FALSE;
    return Pdu;
  }

  EFI_STATUS  Status;
  if (Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION) {
    Status = IScsiChapWriteKeys (Conn, Pdu);
  } else if (Conn->CurrentStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
    // Keys already negotiated must not be offered again: a later request
    // only asks to transit.
    Status = EFI_SUCCESS;
    if (!Conn->OperationalOffered) {
      Status                   = IScsiWriteOperationalKeys (Conn, Pdu);
      Conn->OperationalOffered = TRUE;
    }

    Req->Flags |= ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT;
  } else {
    Status = EFI_PROTOCOL_ERROR;
  }

  if (!EFI_ERROR (Status)) {
    Status = IScsiPadDataSegment (Pdu, IScsiDataSegmentLength (Req));
  }

  if (EFI_ERROR (Status)) {
    NbufRelease (Pdu);
    return nullptr;
  }

  Conn->TransitInitiated = (BOOLEAN) ((Req->Flags & ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT) != 0);
  return Pdu;
}

extern "C" EFI_STATUS EFIAPI
IScsiSendLoginRequest (
  IScsiConnectionRecord  *Conn
  )
{
  NetBuf  *Pdu = IScsiBuildLoginRequest (Conn);
  if (Pdu == nullptr) {
    return EFI_DEVICE_ERROR;
  }

  EFI_STATUS  Status = IScsiTcpTransmit (&Conn->TcpIo, Pdu);
  NbufRelease (Pdu);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiReceiveLoginResponse (
  IScsiConnectionRecord  *Conn
  )
{
  // A target that never answers must not hold the login forever.
  EFI_STATUS  Status = gBS->SetTimer (Conn->TimeoutEvent, TimerRelative, ISCSI_LOGIN_RESPONSE_TIMEOUT);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  NetBuf  *Pdu = nullptr;
  Status = IScsiReadPdu (Conn, &Pdu, nullptr, FALSE, FALSE, Conn->TimeoutEvent);
  gBS->SetTimer (Conn->TimeoutEvent, TimerCancel, 0);
  if (EFI_ERROR (Status)) {
    if (Status == EFI_TIMEOUT) {
      DEBUG ((DEBUG_ERROR, "iSCSI: the target did not answer a login request\n"));
    }

    return Status;
  }

  Status = IScsiHandleLoginResponse (Conn, Pdu);
  NbufRelease (Pdu);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiHandleLoginResponse (
  IScsiConnectionRecord  *Conn,
  NetBuf                 *Pdu
  )
{
  EFI_STATUS  Status = HandleResponse (Conn, Pdu);
  // A continued response keeps its parts for the next one.
  if (EFI_ERROR (Status) || !Conn->PartialRspRcvd) {
    NbufQueueFlush (&Conn->RspQue);
  }

  return Status;
}
