/** @file
  iSCSI PDUs on the wire (RFC 7143): the 48-byte basic headers the
  initiator sends and reads, their opcodes and flags, the additional header
  segments of a SCSI command, and the big-endian field accessors. Every
  multi-byte field is a byte array, so a header can sit at any address.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_PDU_H_
#define QUIL_BLOCKWIRE_ISCSI_PDU_H_

#include <Uefi.h>

// Gives every PDU header one byte-exact layout, so that code can lay a struct over a received or
// newly built 48-byte buffer and reach fields by name. IScsiReadPdu first views a header as
// ISCSI_BASIC_HEADER, and the opcode from IScsiPduOpcode then decides which specific struct the
// same bytes are cast to. That works because the opcode, flags, both lengths and the initiator
// task tag sit at the same offsets in all the header structs. The accessors turn wire bytes into
// host integers, and IScsiPadLength tells how far a segment runs past its stated length.
#define ISCSI_BHS_SIZE            48
// The receive path adds this to the bytes it reads and drops them unchecked, so a header with a
// digest takes 52 bytes off the stream.
#define ISCSI_DIGEST_SIZE         4
/// Data segments and additional header segments end on a 4-byte boundary.
#define ISCSI_PAD_ALIGN           4

// Bit 0x40 lies outside the mask, so a login request sent as immediate, 0x43, still compares equal
// to 0x03.
#define ISCSI_OPCODE_MASK         0x3F
#define ISCSI_REQ_IMMEDIATE       0x40

//
// Initiator opcodes.
//
#define ISCSI_OPCODE_NOP_OUT          0x00
#define ISCSI_OPCODE_SCSI_CMD         0x01
#define ISCSI_OPCODE_LOGIN_REQ        0x03
#define ISCSI_OPCODE_TEXT_REQ         0x04
#define ISCSI_OPCODE_SCSI_DATA_OUT    0x05

//
// Target opcodes.
//
#define ISCSI_OPCODE_NOP_IN           0x20
#define ISCSI_OPCODE_SCSI_RSP         0x21
#define ISCSI_OPCODE_LOGIN_RSP        0x23
#define ISCSI_OPCODE_TEXT_RSP         0x24
#define ISCSI_OPCODE_SCSI_DATA_IN     0x25
// HasTextSegment does not list this opcode, so an R2T that carries a data segment is refused as a
// protocol error.
#define ISCSI_OPCODE_R2T              0x31
#define ISCSI_OPCODE_ASYNC_MSG        0x32
#define ISCSI_OPCODE_VENDOR_T0        0x3C
#define ISCSI_OPCODE_VENDOR_T1        0x3D
#define ISCSI_OPCODE_VENDOR_T2        0x3E
#define ISCSI_OPCODE_REJECT           0x3F

//
// Login stages and flags.
//
#define ISCSI_SECURITY_NEGOTIATION           0
#define ISCSI_LOGIN_OPERATIONAL_NEGOTIATION  1
#define ISCSI_FULL_FEATURE_PHASE             3

#define ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT   0x80
#define ISCSI_LOGIN_REQ_PDU_FLAG_CONTINUE  0x40
#define ISCSI_LOGIN_RSP_PDU_FLAG_TRANSIT   0x80
#define ISCSI_LOGIN_RSP_PDU_FLAG_CONTINUE  0x40
// The current stage sits in bits 2-3 and the next stage in bits 0-1. A request to move from
// operational negotiation to full feature has flags 0x80 | (1 << 2) | 3 = 0x87.
#define ISCSI_LOGIN_CSG_SHIFT              2
#define ISCSI_LOGIN_STAGE_MASK             0x03

#define ISCSI_LOGIN_STATUS_SUCCESS      0
#define ISCSI_LOGIN_STATUS_REDIRECTION  1

//
// SCSI Command flags.
//
#define ISCSI_CMD_PDU_FLAG_FINAL  0x80
#define ISCSI_CMD_PDU_FLAG_READ   0x40
#define ISCSI_CMD_PDU_FLAG_WRITE  0x20
#define ISCSI_TASK_ATTR_SIMPLE    0x01

//
// Data-In, Data-Out and SCSI Response flags.
//
#define ISCSI_DATA_PDU_FLAG_FINAL            0x80
#define ISCSI_DATA_IN_PDU_FLAG_OVERFLOW      0x04
#define ISCSI_DATA_IN_PDU_FLAG_UNDERFLOW     0x02
// Without this bit IScsiHandleDataIn leaves the status, StatSN and residual of a Data-In unread.
// With it the final bit must be set too, and overflow and underflow must not both be.
#define ISCSI_DATA_IN_PDU_FLAG_STATUS_VALID  0x01
// This pair adjusts the read length of a bidirectional command. The pair below adjusts the read
// length of a plain read and the write length otherwise; either pair with both bits set is a
// protocol error.
#define ISCSI_RSP_PDU_FLAG_BI_READ_OVERFLOW   0x10
#define ISCSI_RSP_PDU_FLAG_BI_READ_UNDERFLOW  0x08
#define ISCSI_RSP_PDU_FLAG_OVERFLOW           0x04
#define ISCSI_RSP_PDU_FLAG_UNDERFLOW          0x02

/// The tag of a PDU that belongs to no task, and of unsolicited Data-Out.
#define ISCSI_RESERVED_TAG  0xFFFFFFFF

//
// Additional header segment types.
//
#define ISCSI_AHS_TYPE_EXT_CDB           0x01
#define ISCSI_AHS_TYPE_BI_EXP_READ_DATA  0x02
#define ISCSI_CDB_IN_BHS                 16

#pragma pack(1)

struct ISCSI_BASIC_HEADER {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    OpcodeSpecific1[2];
  UINT8    TotalAHSLength;
  // Counts the payload without its padding; a receiver derives the pad from this value.
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  UINT8    InitiatorTaskTag[4];
  UINT8    OpcodeSpecific2[28];
};

struct ISCSI_LOGIN_REQUEST {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    VersionMax;
  UINT8    VersionMin;
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Isid[6];
  UINT8    Tsih[2];
  UINT8    InitiatorTaskTag[4];
  UINT8    Cid[2];
  UINT8    Reserved1[2];
  UINT8    CmdSN[4];
  UINT8    ExpStatSN[4];
  UINT8    Reserved2[16];
};

struct ISCSI_LOGIN_RESPONSE {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    VersionMax;
  UINT8    VersionActive;
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Isid[6];
  UINT8    Tsih[2];
  UINT8    InitiatorTaskTag[4];
  UINT8    Reserved1[4];
  UINT8    StatSN[4];
  UINT8    ExpCmdSN[4];
  UINT8    MaxCmdSN[4];
  // Tells success (0) from redirection (1), where the response text carries TargetAddress values.
  UINT8    StatusClass;
  UINT8    StatusDetail;
  UINT8    Reserved2[10];
};

struct ISCSI_SCSI_COMMAND {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Reserved[2];
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  UINT8    InitiatorTaskTag[4];
  // In a bidirectional command this is the write length, and the read length travels in its own
  // additional header segment.
  UINT8    ExpDataXferLength[4];
  UINT8    CmdSN[4];
  UINT8    ExpStatSN[4];
  UINT8    Cdb[ISCSI_CDB_IN_BHS];
};

struct ISCSI_SCSI_RESPONSE {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Response;
  UINT8    Status;
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Reserved[8];
  UINT8    InitiatorTaskTag[4];
  UINT8    SnackTag[4];
  UINT8    StatSN[4];
  UINT8    ExpCmdSN[4];
  UINT8    MaxCmdSN[4];
  UINT8    ExpDataSN[4];
  UINT8    BiReadResidualCount[4];
  UINT8    ResidualCount[4];
};

struct ISCSI_SCSI_DATA_IN {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Reserved;
  UINT8    Status;
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  UINT8    InitiatorTaskTag[4];
  UINT8    TargetTransferTag[4];
  UINT8    StatSN[4];
  UINT8    ExpCmdSN[4];
  // Together with ExpCmdSN this bounds the command window. ExpCmdSN 10 with MaxCmdSN 9 is a valid
  // but closed window; with MaxCmdSN 8 IScsiUpdateCommandWindow ignores both.
  UINT8    MaxCmdSN[4];
  // Must match the task's ExpDataSN, which then advances; an earlier number is reported as a
  // duplicate, a later one as a protocol error.
  UINT8    DataSN[4];
  // Byte position in the caller's read buffer. The sum with the segment length is taken in 64
  // bits, so an offset near 4 GiB cannot wrap past the bounds check.
  UINT8    BufferOffset[4];
  UINT8    ResidualCount[4];
};

struct ISCSI_SCSI_DATA_OUT {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Reserved1[2];
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  UINT8    InitiatorTaskTag[4];
  UINT8    TargetTransferTag[4];
  UINT8    Reserved2[4];
  UINT8    ExpStatSN[4];
  UINT8    Reserved3[4];
  UINT8    DataSN[4];
  UINT8    BufferOffset[4];
  UINT8    Reserved4[4];
};

struct ISCSI_READY_TO_TRANSFER {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Reserved1[2];
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  UINT8    InitiatorTaskTag[4];
  UINT8    TargetTransferTag[4];
  UINT8    StatSN[4];
  UINT8    ExpCmdSN[4];
  UINT8    MaxCmdSN[4];
  UINT8    R2TSN[4];
  UINT8    BufferOffset[4];
  UINT8    DesiredDataTransferLength[4];
};

struct ISCSI_NOP_IN {
  UINT8    OpCode;
  UINT8    Flags;
  UINT8    Reserved1[2];
  UINT8    TotalAHSLength;
  UINT8    DataSegmentLength[3];
  UINT8    Lun[8];
  // The reserved tag marks a ping the target started: its StatSN must equal the expected one but
  // does not advance it. With another tag the NOP-In uses up a status number.
  UINT8    InitiatorTaskTag[4];
  UINT8    TargetTransferTag[4];
  UINT8    StatSN[4];
  UINT8    ExpCmdSN[4];
  UINT8    MaxCmdSN[4];
  UINT8    Reserved2[12];
};

/// The head of every additional header segment; AHSLength counts the bytes after Reserved.
struct ISCSI_AHS_HEADER {
  UINT8    AHSLength[2];
  UINT8    AHSType;
  UINT8    Reserved;
};

struct ISCSI_BI_EXP_READ_DATA_LEN_AHS {
  UINT8    AHSLength[2];
  UINT8    AHSType;
  UINT8    Reserved;
  UINT8    ExpReadDataLength[4];
};

#pragma pack()

// A field added or miscounted stops the build here. The offset checks catch what size alone
// misses: two errors that cancel out, still 48 bytes in total but with fields shifted.
static_assert (sizeof (ISCSI_BASIC_HEADER) == ISCSI_BHS_SIZE, "basic header segment");
static_assert (sizeof (ISCSI_LOGIN_REQUEST) == ISCSI_BHS_SIZE, "login request");
static_assert (OFFSET_OF (ISCSI_LOGIN_REQUEST, Cid) == 20, "login request");
static_assert (sizeof (ISCSI_LOGIN_RESPONSE) == ISCSI_BHS_SIZE, "login response");
static_assert (OFFSET_OF (ISCSI_LOGIN_RESPONSE, StatusClass) == 36, "login response");
static_assert (sizeof (ISCSI_SCSI_COMMAND) == ISCSI_BHS_SIZE, "SCSI command");
static_assert (OFFSET_OF (ISCSI_SCSI_COMMAND, Cdb) == 32, "SCSI command");
static_assert (sizeof (ISCSI_SCSI_RESPONSE) == ISCSI_BHS_SIZE, "SCSI response");
static_assert (OFFSET_OF (ISCSI_SCSI_RESPONSE, BiReadResidualCount) == 40, "SCSI response");
static_assert (sizeof (ISCSI_SCSI_DATA_IN) == ISCSI_BHS_SIZE, "Data-In");
static_assert (OFFSET_OF (ISCSI_SCSI_DATA_IN, BufferOffset) == 40, "Data-In");
static_assert (sizeof (ISCSI_SCSI_DATA_OUT) == ISCSI_BHS_SIZE, "Data-Out");
static_assert (OFFSET_OF (ISCSI_SCSI_DATA_OUT, DataSN) == 36, "Data-Out");
static_assert (sizeof (ISCSI_READY_TO_TRANSFER) == ISCSI_BHS_SIZE, "R2T");
static_assert (OFFSET_OF (ISCSI_READY_TO_TRANSFER, DesiredDataTransferLength) == 44, "R2T");
static_assert (sizeof (ISCSI_NOP_IN) == ISCSI_BHS_SIZE, "NOP-In");
static_assert (sizeof (ISCSI_BI_EXP_READ_DATA_LEN_AHS) == 8, "bidirectional read length AHS");

//
// Big-endian fields.
//
inline UINT16
IScsiGetBe16 (CONST UINT8 *Field)
{
  return (UINT16) (((UINT16) Field[0] << 8) | Field[1]);
}

inline UINT32
IScsiGetBe24 (CONST UINT8 *Field)
{
  return ((UINT32) Field[0] << 16) | ((UINT32) Field[1] << 8) | Field[2];
}

inline UINT32
IScsiGetBe32 (CONST UINT8 *Field)
{
  // The casts come before the shifts because a UINT8 promotes to signed int, where 0x80 << 24
  // would not fit. Bytes 00 01 02 03 give 66051.
  return ((UINT32) Field[0] << 24) | ((UINT32) Field[1] << 16) | ((UINT32) Field[2] << 8) | Field[3];
}

inline VOID
IScsiPutBe16 (UINT8 *Field, UINT16 Value)
{
  Field[0] = (UINT8) (Value >> 8);
  Field[1] = (UINT8) Value;
}

// Bits above the low 24 are dropped silently, so 0x01000000 would be stored as 0; callers must
// stay at or below 0xFFFFFF.
inline VOID
IScsiPutBe24 (UINT8 *Field, UINT32 Value)
{
  Field[0] = (UINT8) (Value >> 16);
  Field[1] = (UINT8) (Value >> 8);
  Field[2] = (UINT8) Value;
}

inline VOID
IScsiPutBe32 (UINT8 *Field, UINT32 Value)
{
  Field[0] = (UINT8) (Value >> 24);
  Field[1] = (UINT8) (Value >> 16);
  Field[2] = (UINT8) (Value >> 8);
  Field[3] = (UINT8) Value;
}

// Takes VOID so that a pointer to any of the PDU structs fits without a cast.
inline UINT32
IScsiDataSegmentLength (CONST VOID *Header)
{
  return IScsiGetBe24 (((CONST ISCSI_BASIC_HEADER *) Header)->DataSegmentLength);
}

// Pass the length before padding, since the peer works out the fill itself.
inline VOID
IScsiSetDataSegmentLength (VOID *Header, UINT32 Length)
{
  IScsiPutBe24 (((ISCSI_BASIC_HEADER *) Header)->DataSegmentLength, Length);
}

inline UINT8
IScsiPduOpcode (CONST VOID *Header)
{
  return (UINT8) (((CONST ISCSI_BASIC_HEADER *) Header)->OpCode & ISCSI_OPCODE_MASK);
}

/// Bytes of zero fill after Length bytes of a segment.
inline UINT32
IScsiPadLength (UINT32 Length)
{
  // The outer modulo turns a full 4 into 0 for aligned lengths: 5 gives 4 - 1 = 3, while 8 gives 4
  // - 0 = 4, then 0.
  return (ISCSI_PAD_ALIGN - Length % ISCSI_PAD_ALIGN) % ISCSI_PAD_ALIGN;
}

#endif // QUIL_BLOCKWIRE_ISCSI_PDU_H_
