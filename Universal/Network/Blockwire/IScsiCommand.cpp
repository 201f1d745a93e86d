/** @file
  One SCSI command of the full-feature phase: its task, the SCSI Command
  PDU with its additional header segments and immediate data, the
  unsolicited Data-Out, and the wait for the target's PDUs until the
  status has arrived. One task is in flight per session; the caller waits.
**/
#include "IScsiDriver.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// The pad of a wrapped data segment (never written: fragments only read it).
UINT8  mZeroPad[ISCSI_PAD_ALIGN];

// With four-byte padding, 13 becomes 16 and 16 stays 16.
UINT32
RoundUpToPad (UINT32 Length)
{
  return Length + IScsiPadLength (Length);
}

/// Bytes of additional header segments the command needs.
UINT32
AhsLength (CONST EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet)
{
  // IScsiBuildCommandPdu allocates exactly this many bytes and WriteAhs fills them, so the
  // conditions and sizes here must match WriteAhs. A bidirectional command with a long CDB needs
  // both segments.
  UINT32  Length = 0;
  if (Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
    Length += sizeof (ISCSI_BI_EXP_READ_DATA_LEN_AHS);
  }

  if (Packet->CdbLength > ISCSI_CDB_IN_BHS) {
    Length += sizeof (ISCSI_AHS_HEADER) + RoundUpToPad (Packet->CdbLength - ISCSI_CDB_IN_BHS);
  }

  return Length;
}

// Writes the segments one after the other into space sized by AhsLength. Pad bytes after a long
// CDB are not written here; they are zero because the caller clears the whole header first.
VOID
WriteAhs (CONST EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, UINT8 *Ahs)
{
  if (Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
    ISCSI_BI_EXP_READ_DATA_LEN_AHS  *ReadLength = (ISCSI_BI_EXP_READ_DATA_LEN_AHS *) Ahs;
    // The length counts the bytes after the reserved byte.
    IScsiPutBe16 (ReadLength->AHSLength, sizeof (ReadLength->ExpReadDataLength) + 1);
    ReadLength->AHSType = ISCSI_AHS_TYPE_BI_EXP_READ_DATA;
    // The basic header has a single transfer length, which a bidirectional command uses for its
    // write side, so the read length travels here.
    IScsiPutBe32 (ReadLength->ExpReadDataLength, Packet->InTransferLength);
    Ahs += sizeof (*ReadLength);
  }

  if (Packet->CdbLength > ISCSI_CDB_IN_BHS) {
    UINT32            Rest      = Packet->CdbLength - ISCSI_CDB_IN_BHS;
    ISCSI_AHS_HEADER  *Extended = (ISCSI_AHS_HEADER *) Ahs;
    // The pad is not counted: a 29-byte CDB leaves 13 bytes, giving a length of 14, although 16
    // bytes are reserved for them.
    IScsiPutBe16 (Extended->AHSLength, (UINT16) (Rest + 1));
    Extended->AHSType = ISCSI_AHS_TYPE_EXT_CDB;
    CopyMem (Ahs + sizeof (*Extended), (CONST UINT8 *) Packet->Cdb + ISCSI_CDB_IN_BHS, Rest);
  }
}

/// Twice the packet's time-out, saturated; 0 waits without limit.
UINT64
CommandWaitLimit (CONST EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet)
{
  // The test against half the maximum comes before the doubling, which could otherwise wrap to a
  // very short limit.
  return (Packet->Timeout > MAX_UINT64 / 2) ? MAX_UINT64 : 2 * Packet->Timeout;
}

// Hands one received PDU to its handler. An error from here ends the command in
// IScsiRunScsiCommand; success lets it read on until the status has arrived.
EFI_STATUS
DispatchTargetPdu (NetBuf *Pdu, IScsiTaskRecord *Task, UINT64 Lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet)
{
  switch (IScsiPduOpcode (NbufByteAt (Pdu, 0, nullptr))) {
    case ISCSI_OPCODE_SCSI_DATA_IN:
      return IScsiHandleDataIn (Pdu, Task, Packet);
    case ISCSI_OPCODE_R2T:
      return IScsiHandleR2T (Pdu, Task, Lun, Packet);
    case ISCSI_OPCODE_SCSI_RSP:
      return IScsiHandleScsiResponse (Pdu, Task, Packet);
    case ISCSI_OPCODE_NOP_IN:
      return IScsiHandleNopIn (Pdu, Task);
    case ISCSI_OPCODE_VENDOR_T0:
    case ISCSI_OPCODE_VENDOR_T1:
    case ISCSI_OPCODE_VENDOR_T2:
      // Vendor-specific PDUs are skipped without effect, and the caller goes on to the next one.
      return EFI_SUCCESS;
    default:
      DEBUG ((DEBUG_ERROR, "iSCSI: unexpected PDU, opcode 0x%02x\n", IScsiPduOpcode (NbufByteAt (Pdu, 0, nullptr))));
      return EFI_PROTOCOL_ERROR;
  }
}

/// Sends the command with its immediate and unsolicited data.
EFI_STATUS
SendCommand (IScsiConnectionRecord *Conn, IScsiTaskRecord *Task, UINT64 Lun,
             EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet)
{
  IScsiSessionRecord  *Session = Conn->Session;
  NetBuf              *Pdu     = IScsiBuildCommandPdu (Packet, Lun, Task);
  if (Pdu == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Immediate data counts as already sent. The length must be read from the header before the PDU
  // is released.
  Task->XferOffset = IScsiDataSegmentLength (NbufByteAt (Pdu, 0, nullptr));
  EFI_STATUS  Status = IScsiTcpTransmit (&Conn->TcpIo, Pdu);
  NbufRelease (Pdu);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // This is the write case in which IScsiBuildCommandPdu left out the final flag, so the target is
  // waiting for more data. The two conditions must be changed together.
  if (!Session->InitialR2T && (Task->XferOffset < Session->FirstBurstLength) &&
      (Task->XferOffset < Packet->OutTransferLength))
  {
    // The reserved tag marks the data as unsolicited, not as the answer to an R2T.
    Task->TargetTransferTag = ISCSI_RESERVED_TAG;
    // The first burst includes the immediate data. With a burst of 65536, 8192 bytes already sent
    // and 100000 to write, this gives MIN (57344, 91808) = 57344; the remainder is left for the
    // target to request.
    Task->XferLength        = MIN (Session->FirstBurstLength - Task->XferOffset,
                                   Packet->OutTransferLength - Task->XferOffset);
    Status = IScsiSendDataOutSequence ((UINT8 *) Packet->OutDataBuffer + Task->XferOffset, Task, Lun);
  }

  return Status;
}

} // namespace

extern "C" NetBuf * EFIAPI
IScsiWrapDataSegment (
  UINT8   *Data,
  UINT32  Length
  )
{
  NetExtFragment  Fragments[2] = {
    { Length,                  Data     },
    { IScsiPadLength (Length), mZeroPad }
  };
  // The pad fragment is dropped when it would be empty: 5 bytes take a 3-byte pad and two
  // fragments, 8 bytes only one. The first fragment points at Data itself, so the caller must keep
  // that memory valid while the buffer is in use.
  return NbufWrapFragments (Fragments, (Fragments[1].Len == 0) ? 1 : 2, 0, 0, IScsiFragmentFreeNone, nullptr);
}

extern "C" EFI_STATUS EFIAPI
IScsiNewTask (
  IScsiConnectionRecord  *Conn,
  IScsiTaskRecord        **Task
  )
{
  IScsiSessionRecord  *Session = Conn->Session;
  // Tested before anything is allocated or counted, so a refused command uses up neither a task
  // tag nor a CmdSN.
  if (IScsiSequenceIsLater (Session->CmdSN, Session->MaxCmdSN)) {
    DEBUG ((DEBUG_WARN, "iSCSI: the target's command window is closed\n"));
    return EFI_NOT_READY;
  }

  IScsiTaskRecord  *NewTask = (IScsiTaskRecord *) AllocateZeroPool (sizeof (IScsiTaskRecord));
  if (NewTask == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  NewTask->SoFarInOrder     = TRUE;
  // The task takes the current tag and CmdSN, and the session's counters move on afterwards for
  // the next command.
  NewTask->InitiatorTaskTag = Session->InitiatorTaskTag;
  NewTask->CmdSN            = Session->CmdSN;
  NewTask->Conn             = Conn;
  ListInsertTail (&Session->TcbList, &NewTask->Link);

  // The reserved tag never names a task.
  Session->InitiatorTaskTag++;
  // The tag counter skips the reserved value and restarts at 0.
  if (Session->InitiatorTaskTag == ISCSI_RESERVED_TAG) {
    Session->InitiatorTaskTag = 0;
  }

  Session->CmdSN++;
  *Task = NewTask;
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI
IScsiFreeTask (
  IScsiTaskRecord  *Task
  )
{
  // The task must leave the session's list before its memory goes, or the list would keep a
  // dangling link.
  ListRemoveEntry (&Task->Link);
  FreePool (Task);
}

// Builds header, additional segments and immediate data from the packet and the negotiated session
// values. Returns null when a buffer cannot be had. The task must come from IScsiNewTask, which
// supplies its connection, tag and CmdSN.
extern "C" NetBuf * EFIAPI
IScsiBuildCommandPdu (
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet,
  UINT64                                      Lun,
  IScsiTaskRecord                             *Task
  )
{
  IScsiConnectionRecord  *Conn      = Task->Conn;
  IScsiSessionRecord     *Session   = Conn->Session;
  UINT32                 AhsBytes   = AhsLength (Packet);
  UINT32                 HeaderSize = ISCSI_BHS_SIZE + AhsBytes;
  NetBuf                 *Header    = NbufAlloc (HeaderSize);
  if (Header == nullptr) {
    return nullptr;
  }

  UINT8  *Bytes = NbufClaimSpace (Header, HeaderSize, FALSE);
  // Clearing everything gives zero to the reserved fields, the pad of a long CDB and the unused
  // tail of a short one.
  ZeroMem (Bytes, HeaderSize);
  ISCSI_SCSI_COMMAND  *Cmd = (ISCSI_SCSI_COMMAND *) Bytes;
  Cmd->OpCode = ISCSI_OPCODE_SCSI_CMD;
  Cmd->Flags  = ISCSI_TASK_ATTR_SIMPLE;
  switch (Packet->DataDirection) {
    case EFI_EXT_SCSI_DATA_DIRECTION_READ:
      Cmd->Flags |= ISCSI_CMD_PDU_FLAG_READ;
      IScsiPutBe32 (Cmd->ExpDataXferLength, Packet->InTransferLength);
      break;
    case EFI_EXT_SCSI_DATA_DIRECTION_WRITE:
      Cmd->Flags |= ISCSI_CMD_PDU_FLAG_WRITE;
      IScsiPutBe32 (Cmd->ExpDataXferLength, Packet->OutTransferLength);
      break;
    default:
      // Any direction other than read or write is treated as bidirectional, with the write length
      // here and the read length in the additional segment.
      Cmd->Flags |= ISCSI_CMD_PDU_FLAG_READ | ISCSI_CMD_PDU_FLAG_WRITE;
      IScsiPutBe32 (Cmd->ExpDataXferLength, Packet->OutTransferLength);
      break;
  }

  // The field counts four-byte words, not bytes, which is why each segment has to be padded.
  Cmd->TotalAHSLength = (UINT8) (AhsBytes / ISCSI_PAD_ALIGN);
  // Copied without byte swapping, so Lun must already be in wire order.
  CopyMem (Cmd->Lun, &Lun, sizeof (Cmd->Lun));
  IScsiPutBe32 (Cmd->InitiatorTaskTag, Task->InitiatorTaskTag);
  IScsiPutBe32 (Cmd->CmdSN, Task->CmdSN);
  IScsiPutBe32 (Cmd->ExpStatSN, Conn->ExpStatSN);
  // Only the first part of a long CDB fits here; WriteAhs adds the rest.
  CopyMem (Cmd->Cdb, Packet->Cdb, MIN ((UINT32) Packet->CdbLength, (UINT32) ISCSI_CDB_IN_BHS));
  WriteAhs (Packet, Bytes + ISCSI_BHS_SIZE);

  UINT32  Immediate = 0;
  if (Session->ImmediateData && (Packet->OutTransferLength != 0)) {
    // The smallest of three limits: 100000 bytes to write, a segment limit of 8192 and a first
    // burst of 65536 give 8192 immediate bytes.
    Immediate = MIN (Packet->OutTransferLength, MIN (Conn->MaxRecvDataSegmentLength, Session->FirstBurstLength));
  }

  // Without F the target expects unsolicited Data-Out to follow.
  if (Session->InitialR2T || (Immediate == Session->FirstBurstLength) || (Immediate == Packet->OutTransferLength)) {
    Cmd->Flags |= ISCSI_CMD_PDU_FLAG_FINAL;
  }

  if (Immediate == 0) {
    return Header;
  }

  IScsiSetDataSegmentLength (Cmd, Immediate);
  NetBuf  *Data = IScsiWrapDataSegment ((UINT8 *) Packet->OutDataBuffer, Immediate);
  if (Data == nullptr) {
    // The header is not joined to anything yet, so it has to be released here.
    NbufRelease (Header);
    return nullptr;
  }

  return IScsiJoinPdu (Header, Data);
}

extern "C" EFI_STATUS EFIAPI
IScsiRunScsiCommand (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL             *PassThru,
  UINT8                                       *Target,
  UINT64                                      Lun,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet
  )
{
  IScsiPortInstance   *Port    = ISCSI_PORT_FROM_PASS_THRU (PassThru);
  IScsiSessionRecord  *Session = &Port->Session;
  // The list must be tested too, because the first connection is taken from it just below.
  if ((Session->State != ISCSI_SESSION_STATE_LOGGED_IN) || IsListEmpty (&Session->Conns)) {
    return EFI_DEVICE_ERROR;
  }

  IScsiConnectionRecord  *Conn      = BASE_CR (ListFirstNode (&Session->Conns), IScsiConnectionRecord, Link);
  UINT64                 WaitLimit  = CommandWaitLimit (Packet);
  IScsiTaskRecord        *Task      = nullptr;
  EFI_STATUS             Status     = IScsiNewTask (Conn, &Task);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = SendCommand (Conn, Task, Lun, Packet);
  IScsiInBuffer  InBuffer = { (UINT8 *) Packet->InDataBuffer, Packet->InTransferLength };
  BOOLEAN        Armed    = FALSE;
  // Runs until a handler has marked the status as received or a step fails. A failed send skips
  // the loop, and the task is still freed below.
  while (!EFI_ERROR (Status) && !Task->StatusXferd) {
    if (WaitLimit != 0) {
      // Set again before each read, so the limit applies to the wait for one PDU and not to the
      // whole command.
      Status = gBS->SetTimer (Conn->TimeoutEvent, TimerRelative, WaitLimit);
      if (EFI_ERROR (Status)) {
        break;
      }

      Armed = TRUE;
    }

    NetBuf  *Pdu = nullptr;
    Status = IScsiReadPdu (Conn, &Pdu, &InBuffer, FALSE, FALSE, Armed ? Conn->TimeoutEvent : nullptr);
    if (EFI_ERROR (Status)) {
      break;
    }

    Status = DispatchTargetPdu (Pdu, Task, Lun, Packet);
    NbufRelease (Pdu);
  }

  // A timer left running could expire during a later command on the same connection.
  if (Armed) {
    gBS->SetTimer (Conn->TimeoutEvent, TimerCancel, 0);
  }

  IScsiFreeTask (Task);
  return Status;
}
