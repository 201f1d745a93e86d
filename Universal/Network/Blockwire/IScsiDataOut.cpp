/** @file
  Write data of a task: Data-Out sequences, unsolicited after the command
  or solicited by the target's R2Ts, each PDU no longer than the target
  declared it receives. The PDUs wrap the caller's buffer; nothing is
  copied. An R2T asks only for bytes inside the write and within the
  negotiated burst, or it is a protocol error.
**/
#include "IScsiSession.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" NetBuf * EFIAPI
IScsiBuildDataOutPdu (
  UINT8            *Data,
  UINT32           Length,
  UINT32           DataSN,
  IScsiTaskRecord  *Task,
  UINT64           Lun
  )
{
  NetBuf  *Header = NbufAlloc (ISCSI_BHS_SIZE);
  if (Header == nullptr) {
    return nullptr;
  }

  ISCSI_SCSI_DATA_OUT  *Out = (ISCSI_SCSI_DATA_OUT *) NbufClaimSpace (Header, ISCSI_BHS_SIZE, FALSE);
  ZeroMem (Out, ISCSI_BHS_SIZE);
  Out->OpCode = ISCSI_OPCODE_SCSI_DATA_OUT;
  IScsiSetDataSegmentLength (Out, Length);
  if (Task->TargetTransferTag != ISCSI_RESERVED_TAG) {
    CopyMem (Out->Lun, &Lun, sizeof (Out->Lun));
  }

  IScsiPutBe32 (Out->InitiatorTaskTag, Task->InitiatorTaskTag);
  IScsiPutBe32 (Out->TargetTransferTag, Task->TargetTransferTag);
  IScsiPutBe32 (Out->ExpStatSN, Task->Conn->ExpStatSN);
  IScsiPutBe32 (Out->DataSN, DataSN);
  IScsiPutBe32 (Out->BufferOffset, Task->XferOffset);

  NetBuf  *Payload = IScsiWrapDataSegment (Data, Length);
  if (Payload == nullptr) {
    NbufRelease (Header);
    return nullptr;
  }

  return IScsiJoinPdu (Header, Payload);
}

extern "C" LIST_ENTRY * EFIAPI
IScsiBuildDataOutSequence (
  UINT8            *Data,
  IScsiTaskRecord  *Task,
  UINT64           Lun
  )
{
  LIST_ENTRY  *Sequence = (LIST_ENTRY *) AllocatePool (sizeof (LIST_ENTRY));
  if (Sequence == nullptr) {
    return nullptr;
  }

  InitListHead (Sequence);
  UINT32  SegmentLimit = Task->Conn->MaxRecvDataSegmentLength;
  NetBuf  *Last        = nullptr;
  for (UINT32 DataSN = 0; Task->XferLength != 0; DataSN++) {
    UINT32  Length = MIN (Task->XferLength, SegmentLimit);
    Last = IScsiBuildDataOutPdu (Data, Length, DataSN, Task, Lun);
    if (Last == nullptr) {
      IScsiReleaseBufferList (Sequence);
      return nullptr;
    }

    ListInsertTail (Sequence, &Last->Link);
    Task->XferOffset += Length;
    Task->XferLength -= Length;
    Data             += Length;
  }

  if (Last != nullptr) {
    ((ISCSI_SCSI_DATA_OUT *) NbufByteAt (Last, 0, nullptr))->Flags |= ISCSI_DATA_PDU_FLAG_FINAL;
  }

  return Sequence;
}

extern "C" EFI_STATUS EFIAPI
IScsiSendDataOutSequence (
  UINT8            *Data,
  IScsiTaskRecord  *Task,
  UINT64           Lun
  )
{
  LIST_ENTRY  *Sequence = IScsiBuildDataOutSequence (Data, Task, Lun);
  if (Sequence == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = EFI_SUCCESS;
  for (LIST_ENTRY *Entry = ListFirstNode (Sequence); !IsListEnd (Sequence, Entry) && !EFI_ERROR (Status);
       Entry = ListNextNode (Sequence, Entry))
  {
    Status = IScsiTcpTransmit (&Task->Conn->TcpIo, NET_BUF_FROM_LINK (Entry));
  }

  IScsiReleaseBufferList (Sequence);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiHandleR2T (
  NetBuf                                      *Pdu,
  IScsiTaskRecord                             *Task,
  UINT64                                      Lun,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet
  )
{
  CONST ISCSI_READY_TO_TRANSFER  *R2T  = (CONST ISCSI_READY_TO_TRANSFER *) NbufByteAt (Pdu, 0, nullptr);
  IScsiConnectionRecord          *Conn = Task->Conn;
  if ((IScsiGetBe32 (R2T->InitiatorTaskTag) != Task->InitiatorTaskTag) ||
      (IScsiGetBe32 (R2T->StatSN) != Conn->ExpStatSN))
  {
    return EFI_PROTOCOL_ERROR;
  }

  EFI_STATUS  Status = IScsiCheckSequence (&Task->ExpDataSN, IScsiGetBe32 (R2T->R2TSN));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Task->TargetTransferTag = IScsiGetBe32 (R2T->TargetTransferTag);
  Task->XferOffset        = IScsiGetBe32 (R2T->BufferOffset);
  Task->XferLength        = IScsiGetBe32 (R2T->DesiredDataTransferLength);
  // An R2T for nothing, one with the reserved tag (the Data-Out would look
  // unsolicited), or one past the write or the burst is not followed.
  if ((Task->XferLength == 0) || (Task->TargetTransferTag == ISCSI_RESERVED_TAG) ||
      ((UINT64) Task->XferOffset + Task->XferLength > Packet->OutTransferLength) ||
      (Task->XferLength > Conn->Session->MaxBurstLength))
  {
    DEBUG ((DEBUG_ERROR, "iSCSI: an R2T asks for data outside the write\n"));
    return EFI_PROTOCOL_ERROR;
  }

  return IScsiSendDataOutSequence ((UINT8 *) Packet->OutDataBuffer + Task->XferOffset, Task, Lun);
}
