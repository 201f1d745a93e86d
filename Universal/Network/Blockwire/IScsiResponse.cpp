/** @file
  The target's answers to a task: Data-In (its payload already placed in
  the read buffer, perhaps carrying the status), the SCSI Response with
  the residuals and the sense data, and NOP-In. Residuals and sense
  lengths come from the peer: a count that would take a transfer length
  below zero or beyond 32 bits is a protocol error, and no more sense
  bytes are copied than the caller has room for and the PDU holds.
**/
#include "IScsiSession.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

constexpr UINT32  mSenseLengthSize = 2;

/// Overflow: the target had Residual bytes more than the buffer took.
EFI_STATUS
AddResidual (UINT32 *Length, UINT32 Residual)
{
  if ((UINT64) *Length + Residual > MAX_UINT32) {
    return EFI_PROTOCOL_ERROR;
  }

  *Length += Residual;
  return EFI_BAD_BUFFER_SIZE;
}

/// Underflow: Residual bytes of the transfer were not moved.
EFI_STATUS
SubtractResidual (UINT32 *Length, UINT32 Residual)
{
  if (Residual > *Length) {
    return EFI_PROTOCOL_ERROR;
  }

  *Length -= Residual;
  return EFI_SUCCESS;
}

/// The residual rule of one pair of overflow and underflow bits.
EFI_STATUS
ApplyResidual (BOOLEAN Overflow, BOOLEAN Underflow, UINT32 Residual, UINT32 *Length)
{
  if (Overflow) {
    return AddResidual (Length, Residual);
  }

  if (Underflow) {
    return SubtractResidual (Length, Residual);
  }

  return EFI_SUCCESS;
}

/// The first error wins; a success keeps an earlier warning-like result.
EFI_STATUS
Worse (EFI_STATUS Current, EFI_STATUS Next)
{
  if (Current == EFI_PROTOCOL_ERROR) {
    return Current;
  }

  return (Next == EFI_SUCCESS) ? Current : Next;
}

VOID
CopySense (NetBuf *Pdu, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet)
{
  UINT32  Segment = Pdu->TotalSize - ISCSI_BHS_SIZE;
  if ((Segment < mSenseLengthSize) || (Packet->SenseData == nullptr)) {
    Packet->SenseDataLength = 0;
    return;
  }

  UINT8  SenseLengthField[mSenseLengthSize];
  NbufCopyOut (Pdu, ISCSI_BHS_SIZE, mSenseLengthSize, SenseLengthField);
  UINT32  Length = MIN ((UINT32) Packet->SenseDataLength, (UINT32) IScsiGetBe16 (SenseLengthField));
  Length = MIN (Length, Segment - mSenseLengthSize);
  NbufCopyOut (Pdu, ISCSI_BHS_SIZE + mSenseLengthSize, Length, (UINT8 *) Packet->SenseData);
  Packet->SenseDataLength = (UINT8) Length;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiHandleDataIn (
  NetBuf                                      *Pdu,
  IScsiTaskRecord                             *Task,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet
  )
{
  CONST ISCSI_SCSI_DATA_IN  *DataIn = (CONST ISCSI_SCSI_DATA_IN *) NbufByteAt (Pdu, 0, nullptr);
  IScsiConnectionRecord     *Conn   = Task->Conn;
  EFI_STATUS                Status  = IScsiCheckSequence (&Task->ExpDataSN, IScsiGetBe32 (DataIn->DataSN));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (IScsiGetBe32 (DataIn->InitiatorTaskTag) != Task->InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }

  IScsiUpdateCommandWindow (Conn->Session, IScsiGetBe32 (DataIn->MaxCmdSN), IScsiGetBe32 (DataIn->ExpCmdSN));
  if ((DataIn->Flags & ISCSI_DATA_IN_PDU_FLAG_STATUS_VALID) == 0) {
    return EFI_SUCCESS;
  }

  BOOLEAN  Overflow  = (BOOLEAN) ((DataIn->Flags & ISCSI_DATA_IN_PDU_FLAG_OVERFLOW) != 0);
  BOOLEAN  Underflow = (BOOLEAN) ((DataIn->Flags & ISCSI_DATA_IN_PDU_FLAG_UNDERFLOW) != 0);
  if (((DataIn->Flags & ISCSI_DATA_PDU_FLAG_FINAL) == 0) || (Overflow && Underflow)) {
    return EFI_PROTOCOL_ERROR;
  }

  Task->StatusXferd = TRUE;
  Status            = IScsiCheckSequence (&Conn->ExpStatSN, IScsiGetBe32 (DataIn->StatSN));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Packet->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
  Packet->TargetStatus      = DataIn->Status;
  return ApplyResidual (Overflow, Underflow, IScsiGetBe32 (DataIn->ResidualCount), &Packet->InTransferLength);
}

extern "C" EFI_STATUS EFIAPI
IScsiHandleScsiResponse (
  NetBuf                                      *Pdu,
  IScsiTaskRecord                             *Task,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet
  )
{
  CONST ISCSI_SCSI_RESPONSE  *Rsp  = (CONST ISCSI_SCSI_RESPONSE *) NbufByteAt (Pdu, 0, nullptr);
  IScsiConnectionRecord      *Conn = Task->Conn;
  if (IScsiGetBe32 (Rsp->InitiatorTaskTag) != Task->InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }

  EFI_STATUS  Status = IScsiCheckSequence (&Conn->ExpStatSN, IScsiGetBe32 (Rsp->StatSN));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  IScsiUpdateCommandWindow (Conn->Session, IScsiGetBe32 (Rsp->MaxCmdSN), IScsiGetBe32 (Rsp->ExpCmdSN));
  Task->StatusXferd         = TRUE;
  Packet->HostAdapterStatus = Rsp->Response;
  if (Rsp->Response != 0) {
    // The target could not run the command; there is no SCSI status.
    return EFI_SUCCESS;
  }

  Packet->TargetStatus = Rsp->Status;
  BOOLEAN  BiOverflow  = (BOOLEAN) ((Rsp->Flags & ISCSI_RSP_PDU_FLAG_BI_READ_OVERFLOW) != 0);
  BOOLEAN  BiUnderflow = (BOOLEAN) ((Rsp->Flags & ISCSI_RSP_PDU_FLAG_BI_READ_UNDERFLOW) != 0);
  BOOLEAN  Overflow    = (BOOLEAN) ((Rsp->Flags & ISCSI_RSP_PDU_FLAG_OVERFLOW) != 0);
  BOOLEAN  Underflow   = (BOOLEAN) ((Rsp->Flags & ISCSI_RSP_PDU_FLAG_UNDERFLOW) != 0);
  if ((BiOverflow && BiUnderflow) || (Overflow && Underflow)) {
    return EFI_PROTOCOL_ERROR;
  }

  Status = ApplyResidual (BiOverflow, BiUnderflow, IScsiGetBe32 (Rsp->BiReadResidualCount), &Packet->InTransferLength);
  UINT32  *Length = (Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ) ? &Packet->InTransferLength
                                                                                : &Packet->OutTransferLength;
  Status = Worse (Status, ApplyResidual (Overflow, Underflow, IScsiGetBe32 (Rsp->ResidualCount), Length));
  if (Status == EFI_PROTOCOL_ERROR) {
    return Status;
  }

  CopySense (Pdu, Packet);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiHandleNopIn (
  NetBuf           *Pdu,
  IScsiTaskRecord  *Task
  )
{
  CONST ISCSI_NOP_IN     *NopIn  = (CONST ISCSI_NOP_IN *) NbufByteAt (Pdu, 0, nullptr);
  IScsiConnectionRecord  *Conn   = Task->Conn;
  UINT32                 StatSN  = IScsiGetBe32 (NopIn->StatSN);
  if (IScsiGetBe32 (NopIn->InitiatorTaskTag) == ISCSI_RESERVED_TAG) {
    // A ping of the target's own carries the next status number without using it.
    if (StatSN != Conn->ExpStatSN) {
      return EFI_PROTOCOL_ERROR;
    }
  } else {
    EFI_STATUS  Status = IScsiCheckSequence (&Conn->ExpStatSN, StatSN);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  IScsiUpdateCommandWindow (Conn->Session, IScsiGetBe32 (NopIn->MaxCmdSN), IScsiGetBe32 (NopIn->ExpCmdSN));
  return EFI_SUCCESS;
}
