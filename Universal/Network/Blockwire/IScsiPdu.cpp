/** @file
  Receiving one PDU from the target, joining the parts of one to send,
  and the sequence-number rules that the login and the full-feature phase
  share. The header's lengths come
  from the peer: a data segment longer than the initiator declared it
  receives, or a Data-In segment that would not lie inside the caller's
  buffer, is a protocol error before a byte of it is read.
**/
#include "IScsiSession.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINT32  mSerialHalf = 0x80000000;

BOOLEAN
HasTextSegment (UINT8 Opcode)
{
  switch (Opcode) {
    case ISCSI_OPCODE_NOP_IN:
    case ISCSI_OPCODE_SCSI_RSP:
    case ISCSI_OPCODE_LOGIN_RSP:
    case ISCSI_OPCODE_TEXT_RSP:
    case ISCSI_OPCODE_ASYNC_MSG:
    case ISCSI_OPCODE_VENDOR_T0:
    case ISCSI_OPCODE_VENDOR_T1:
    case ISCSI_OPCODE_VENDOR_T2:
    case ISCSI_OPCODE_REJECT:
      return TRUE;
    default:
      return FALSE;
  }
}

/// Until the full-feature phase only login PDUs flow, and they are bounded by RFC 7143.
UINT32
DataSegmentLimit (CONST IScsiConnectionRecord *Conn)
{
  return (Conn->CurrentStage == ISCSI_FULL_FEATURE_PHASE) ? ISCSI_MAX_RECV_DATA_SEGMENT_LENGTH
                                                           : ISCSI_LOGIN_MAX_DATA_SEGMENT_LENGTH;
}

/// A new buffer on Parts that receives Length bytes and then Trailer bytes
/// that are dropped (pad and digest).
EFI_STATUS
ReceivePart (IScsiConnectionRecord *Conn, LIST_ENTRY *Parts, UINT32 Length, UINT32 Trailer, EFI_EVENT TimeoutEvent,
             NetBuf **Part)
{
  NetBuf  *Buffer = NbufAlloc (Length + Trailer);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  NbufClaimSpace (Buffer, Length + Trailer, FALSE);
  ListInsertTail (Parts, &Buffer->Link);
  EFI_STATUS  Status = IScsiTcpReceive (&Conn->TcpIo, Buffer, TimeoutEvent);
  if (!EFI_ERROR (Status)) {
    NbufCut (Buffer, Trailer, FALSE);
    *Part = Buffer;
  }

  return Status;
}

/// Data-In payload straight into the caller's buffer at the header's offset.
EFI_STATUS
ReceiveDataIn (IScsiConnectionRecord *Conn, LIST_ENTRY *Parts, CONST ISCSI_SCSI_DATA_IN *Header, UINT32 Length,
               UINT32 Trailer, CONST IScsiInBuffer *InBuffer, EFI_EVENT TimeoutEvent)
{
  UINT64  Offset = IScsiGetBe32 (Header->BufferOffset);
  if ((InBuffer == nullptr) || (InBuffer->Data == nullptr) || (Offset + Length > InBuffer->Length)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: Data-In outside the read buffer\n"));
    return EFI_PROTOCOL_ERROR;
  }

  NetExtFragment  Fragment = { Length, InBuffer->Data + Offset };
  NetBuf          *Payload = NbufWrapFragments (&Fragment, 1, 0, 0, IScsiFragmentFreeNone, nullptr);
  if (Payload == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ListInsertTail (Parts, &Payload->Link);
  EFI_STATUS  Status = IScsiTcpReceive (&Conn->TcpIo, Payload, TimeoutEvent);
  if (EFI_ERROR (Status) || (Trailer == 0)) {
    return Status;
  }

  NetBuf  *Scratch = nullptr;
  return ReceivePart (Conn, Parts, 0, Trailer, TimeoutEvent, &Scratch);
}

EFI_STATUS
ReceiveDataSegment (IScsiConnectionRecord *Conn, LIST_ENTRY *Parts, CONST ISCSI_BASIC_HEADER *Header,
                    CONST IScsiInBuffer *InBuffer, BOOLEAN DataDigest, EFI_EVENT TimeoutEvent)
{
  UINT32  Length = IScsiDataSegmentLength (Header);
  if (Length == 0) {
    return EFI_SUCCESS;
  }

  if (Length > DataSegmentLimit (Conn)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: a data segment of %u bytes exceeds the declared limit\n", Length));
    return EFI_PROTOCOL_ERROR;
  }

  UINT32  Trailer = IScsiPadLength (Length) + (DataDigest ? ISCSI_DIGEST_SIZE : 0);
  UINT8   Opcode  = IScsiPduOpcode (Header);
  if (Opcode == ISCSI_OPCODE_SCSI_DATA_IN) {
    return ReceiveDataIn (Conn, Parts, (CONST ISCSI_SCSI_DATA_IN *) Header, Length, Trailer, InBuffer, TimeoutEvent);
  }

  if (!HasTextSegment (Opcode)) {
    return EFI_PROTOCOL_ERROR;
  }

  // Digests are not checked: none is ever negotiated.
  NetBuf  *Segment = nullptr;
  return ReceivePart (Conn, Parts, Length, Trailer, TimeoutEvent, &Segment);
}

} // namespace

extern "C" VOID EFIAPI
IScsiReleaseBufferList (
  VOID  *Arg
  )
{
  LIST_ENTRY  *Head = (LIST_ENTRY *) Arg;
  NbufReleaseList (Head);
  FreePool (Head);
}

extern "C" VOID EFIAPI
IScsiFragmentFreeNone (
  VOID  *Arg
  )
{
}

extern "C" EFI_STATUS EFIAPI
IScsiReadPdu (
  IScsiConnectionRecord  *Conn,
  NetBuf                 **Pdu,
  CONST IScsiInBuffer    *InBuffer,
  BOOLEAN                HeaderDigest,
  BOOLEAN                DataDigest,
  EFI_EVENT              TimeoutEvent
  )
{
  *Pdu = nullptr;
  LIST_ENTRY  *Parts = (LIST_ENTRY *) AllocatePool (sizeof (LIST_ENTRY));
  if (Parts == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  InitListHead (Parts);
  UINT32      HeaderSize = ISCSI_BHS_SIZE + (HeaderDigest ? ISCSI_DIGEST_SIZE : 0);
  NetBuf      *Header    = nullptr;
  EFI_STATUS  Status     = ReceivePart (Conn, Parts, ISCSI_BHS_SIZE, HeaderSize - ISCSI_BHS_SIZE, TimeoutEvent, &Header);
  if (!EFI_ERROR (Status)) {
    // A header digest is never negotiated and so not checked.
    CONST ISCSI_BASIC_HEADER  *Basic = (CONST ISCSI_BASIC_HEADER *) NbufByteAt (Header, 0, nullptr);
    // No target PDU the initiator reads carries additional header segments.
    Status = (Basic->TotalAHSLength != 0) ? EFI_PROTOCOL_ERROR
                                          : ReceiveDataSegment (Conn, Parts, Basic, InBuffer, DataDigest, TimeoutEvent);
  }

  if (!EFI_ERROR (Status)) {
    *Pdu = NbufJoinList (Parts, 0, 0, IScsiReleaseBufferList, Parts);
    if (*Pdu == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (EFI_ERROR (Status)) {
    IScsiReleaseBufferList (Parts);
  }

  return Status;
}

extern "C" NetBuf * EFIAPI
IScsiJoinPdu (
  NetBuf  *Header,
  NetBuf  *Data
  )
{
  LIST_ENTRY  *Parts = (LIST_ENTRY *) AllocatePool (sizeof (LIST_ENTRY));
  if (Parts == nullptr) {
    NbufRelease (Header);
    NbufRelease (Data);
    return nullptr;
  }

  InitListHead (Parts);
  ListInsertTail (Parts, &Header->Link);
  ListInsertTail (Parts, &Data->Link);
  NetBuf  *Pdu = NbufJoinList (Parts, 0, 0, IScsiReleaseBufferList, Parts);
  if (Pdu == nullptr) {
    IScsiReleaseBufferList (Parts);
  }

  return Pdu;
}

extern "C" EFI_STATUS EFIAPI
IScsiPadDataSegment (
  NetBuf  *Pdu,
  UINT32  DataLength
  )
{
  UINT32  Pad = IScsiPadLength (DataLength);
  if (Pad == 0) {
    return EFI_SUCCESS;
  }

  UINT8  *Fill = NbufClaimSpace (Pdu, Pad, FALSE);
  if (Fill == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (Fill, Pad);
  return EFI_SUCCESS;
}

extern "C" BOOLEAN EFIAPI
IScsiSequenceIsLater (
  UINT32  First,
  UINT32  Second
  )
{
  return (BOOLEAN) (((First > Second) && (First - Second < mSerialHalf)) ||
                    ((First < Second) && (Second - First > mSerialHalf)));
}

extern "C" EFI_STATUS EFIAPI
IScsiCheckSequence (
  UINT32  *ExpSN,
  UINT32  NewSN
  )
{
  if (NewSN == *ExpSN) {
    (*ExpSN)++;
    return EFI_SUCCESS;
  }

  if (IScsiSequenceIsLater (*ExpSN, NewSN)) {
    // A number seen before: a duplicate.
    return EFI_NOT_READY;
  }

  return EFI_PROTOCOL_ERROR;
}

extern "C" VOID EFIAPI
IScsiUpdateCommandWindow (
  IScsiSessionRecord  *Session,
  UINT32              MaxCmdSN,
  UINT32              ExpCmdSN
  )
{
  // A window that ends before it begins is not a window.
  if (IScsiSequenceIsLater (ExpCmdSN - 1, MaxCmdSN)) {
    return;
  }

  if (IScsiSequenceIsLater (MaxCmdSN, Session->MaxCmdSN)) {
    Session->MaxCmdSN = MaxCmdSN;
  }

  if (IScsiSequenceIsLater (ExpCmdSN, Session->ExpCmdSN)) {
    Session->ExpCmdSN = ExpCmdSN;
  }
}
