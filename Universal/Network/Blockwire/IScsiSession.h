/** @file
  The iSCSI session of a port and its one connection: the records, the
  login with its security and operational stages, the negotiated values,
  the sequence-number rules, the PDU receive routine, and the tasks of the
  full-feature phase. Error recovery level 0: a failure aborts the session
  and the pass-thru protocol logs in anew.

  Everything runs in the caller's context (TPL_APPLICATION or
  TPL_CALLBACK) and waits by polling the connection's TCP socket.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_SESSION_H_
#define QUIL_BLOCKWIRE_ISCSI_SESSION_H_

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/NetLib.h>
#include <Protocol/ScsiPassThruExt.h>

#include "IScsiChap.h"
#include "IScsiConfig.h"
#include "IScsiPdu.h"
#include "IScsiTcpIo.h"

#define ISCSI_SESSION_SIGNATURE     SIGNATURE_32 ('I', 'S', 'S', 'N')  // ISSN
#define ISCSI_CONNECTION_SIGNATURE  SIGNATURE_32 ('I', 'S', 'C', 'N')  // ISCN
static_assert (ISCSI_SESSION_SIGNATURE == 0x4E535349 && ISCSI_CONNECTION_SIGNATURE == 0x4E435349,
               "first letter in the low byte");

//
// Session states.
//
#define ISCSI_SESSION_STATE_FREE       0
#define ISCSI_SESSION_STATE_LOGGED_IN  1
#define ISCSI_SESSION_STATE_FAILED     2

//
// Connection states.
//
#define ISCSI_CONN_STATE_FREE          0
#define ISCSI_CONN_STATE_IN_LOGIN      2

/// A login request: the basic header and the room for its key text.
#define ISCSI_LOGIN_KEY_SPACE    8192
#define ISCSI_LOGIN_PDU_SIZE     (ISCSI_BHS_SIZE + ISCSI_LOGIN_KEY_SPACE)
/// Login PDUs never carry more (RFC 7143 6.2), whatever was declared.
#define ISCSI_LOGIN_MAX_DATA_SEGMENT_LENGTH  8192

/// What the target may send before it declares its own limit.
#define ISCSI_DEFAULT_MAX_RECV_DATA_SEGMENT_LENGTH  8192
/// What the initiator declares it receives in one data segment.
#define ISCSI_MAX_RECV_DATA_SEGMENT_LENGTH          65536

//
// Offers of the operational stage.
//
#define ISCSI_DEFAULT_MAX_CONNECTIONS         1
#define ISCSI_DEFAULT_MAX_BURST_LENGTH        262144
#define ISCSI_DEFAULT_FIRST_BURST_LENGTH      65536
#define ISCSI_DEFAULT_TIME2WAIT               2
#define ISCSI_DEFAULT_TIME2RETAIN             20
#define ISCSI_DEFAULT_MAX_OUTSTANDING_R2T     1
#define ISCSI_DEFAULT_ERROR_RECOVERY_LEVEL    0

//
// Ranges of the negotiated values (RFC 7143 13).
//
#define ISCSI_MAX_ERROR_RECOVERY_LEVEL        2
#define ISCSI_MAX_TIME2WAIT_OR_RETAIN         3600
#define ISCSI_MAX_CONNECTION_COUNT            65535
#define ISCSI_MAX_OUTSTANDING_R2T_COUNT       65535
#define ISCSI_MIN_DATA_SEGMENT_OR_BURST       512
#define ISCSI_MAX_DATA_SEGMENT_OR_BURST       16777215

/// The connect and each login response end after this long (100 ns units: 16 s).
#define ISCSI_CONNECT_TIMEOUT         160000000ULL
#define ISCSI_LOGIN_RESPONSE_TIMEOUT  160000000ULL

#define ISCSI_DIGEST_NONE   0
#define ISCSI_DIGEST_CRC32  1

//
// Key texts of the operational stage and of a redirection.
//
#define ISCSI_KEY_HEADER_DIGEST            "HeaderDigest"
#define ISCSI_KEY_DATA_DIGEST              "DataDigest"
#define ISCSI_KEY_ERROR_RECOVERY_LEVEL     "ErrorRecoveryLevel"
#define ISCSI_KEY_INITIAL_R2T              "InitialR2T"
#define ISCSI_KEY_IMMEDIATE_DATA           "ImmediateData"
#define ISCSI_KEY_MAX_RECV_DATA_SEGMENT_LENGTH  "MaxRecvDataSegmentLength"
#define ISCSI_KEY_MAX_BURST_LENGTH         "MaxBurstLength"
#define ISCSI_KEY_FIRST_BURST_LENGTH       "FirstBurstLength"
#define ISCSI_KEY_MAX_CONNECTIONS          "MaxConnections"
#define ISCSI_KEY_DATA_PDU_IN_ORDER        "DataPDUInOrder"
#define ISCSI_KEY_DATA_SEQUENCE_IN_ORDER   "DataSequenceInOrder"
#define ISCSI_KEY_DEFAULT_TIME2WAIT        "DefaultTime2Wait"
#define ISCSI_KEY_DEFAULT_TIME2RETAIN      "DefaultTime2Retain"
#define ISCSI_KEY_MAX_OUTSTANDING_R2T      "MaxOutstandingR2T"
#define ISCSI_KEY_TARGET_ALIAS             "TargetAlias"
#define ISCSI_KEY_TARGET_ADDRESS           "TargetAddress"
#define ISCSI_KEY_VALUE_NONE               "None"
#define ISCSI_KEY_VALUE_CRC32              "CRC32"
#define ISCSI_KEY_VALUE_YES                "Yes"
#define ISCSI_KEY_VALUE_NO                 "No"
/// Room for one formatted key value.
#define ISCSI_KEY_VALUE_SIZE               256

struct IScsiPortInstance;

///
/// A port's session. The records hold numbers in host order.
///
struct IScsiSessionRecord {
  UINT32                    Signature;
  IScsiSessionConfigData    ConfigData;
  IScsiChapAuthData         AuthData;
  CHAR8                     InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINTN                     InitiatorNameLength;
  UINT8                     State;
  UINT8                     Isid[ISCSI_ISID_SIZE];
  UINT16                    Tsih;
  UINT32                    CmdSN;
  UINT32                    ExpCmdSN;
  UINT32                    MaxCmdSN;
  UINT32                    InitiatorTaskTag;
  UINT16                    NextCid;
  LIST_ENTRY                Conns;
  UINT32                    ConnCount;
  LIST_ENTRY                TcbList;
  UINT16                    TargetPortalGroupTag;
  UINT32                    MaxConnections;
  BOOLEAN                   InitialR2T;
  BOOLEAN                   ImmediateData;
  UINT32                    MaxBurstLength;
  UINT32                    FirstBurstLength;
  UINT32                    DefaultTime2Wait;
  UINT32                    DefaultTime2Retain;
  UINT16                    MaxOutstandingR2T;
  BOOLEAN                   DataPDUInOrder;
  BOOLEAN                   DataSequenceInOrder;
  UINT8                     ErrorRecoveryLevel;
};

///
/// The session's connection (pool).
///
struct IScsiConnectionRecord {
  UINT32                Signature;
  LIST_ENTRY            Link;
  EFI_EVENT             TimeoutEvent;
  IScsiSessionRecord    *Session;
  UINT8                 State;
  UINT8                 CurrentStage;
  UINT8                 NextStage;
  UINT8                 AuthStep;
  BOOLEAN               PartialRspRcvd;
  BOOLEAN               TransitInitiated;
  UINT16                Cid;
  UINT32                ExpStatSN;
  NetBufQueue           RspQue;
  IScsiTcpSocket        TcpIo;
  UINT32                MaxRecvDataSegmentLength;
  UINT32                HeaderDigest;
  UINT32                DataDigest;
  /// The operational keys went out once, and the target's answer to them
  /// was applied: later exchanges of the stage carry no keys (RFC 7143 6.2).
  BOOLEAN               OperationalOffered;
  BOOLEAN               OperationalAnswered;
};

///
/// One key=value pair of a login text; both point into the caller's copy.
///
struct IScsiLoginKey {
  LIST_ENTRY    Link;
  CHAR8         *Key;
  CHAR8         *Value;
};

///
/// Where a Data-In payload goes: the caller's read buffer.
///
struct IScsiInBuffer {
  UINT8     *Data;
  UINT32    Length;
};

///
/// One SCSI command in flight (zero-filled pool, on the session's TcbList).
///
struct IScsiTaskRecord {
  LIST_ENTRY               Link;
  BOOLEAN                  SoFarInOrder;
  UINT32                   ExpDataSN;
  BOOLEAN                  StatusXferd;
  UINT32                   InitiatorTaskTag;
  UINT32                   CmdSN;
  UINT32                   TargetTransferTag;
  UINT32                   XferOffset;
  UINT32                   XferLength;
  IScsiConnectionRecord    *Conn;
};

extern "C" {
//
// Sessions.
//
VOID       EFIAPI IScsiSessionDefaults (IScsiSessionRecord *Session, BOOLEAN Recovery);
EFI_STATUS EFIAPI IScsiLoginSession (IScsiPortInstance *Port);
EFI_STATUS EFIAPI IScsiAbortSession (IScsiSessionRecord *Session);
EFI_STATUS EFIAPI IScsiReinstateSession (IScsiPortInstance *Port);

//
// Connections and their login.
//
IScsiConnectionRecord * EFIAPI IScsiConnectionCreate (IScsiPortInstance *Port, IScsiSessionRecord *Session);
VOID       EFIAPI IScsiConnectionDestroy (IScsiConnectionRecord *Conn);
VOID       EFIAPI IScsiAttachConnection (IScsiSessionRecord *Session, IScsiConnectionRecord *Conn);
VOID       EFIAPI IScsiDetachConnection (IScsiConnectionRecord *Conn);
EFI_STATUS EFIAPI IScsiConnectionLogin (IScsiConnectionRecord *Conn);
EFI_STATUS EFIAPI IScsiSendLoginRequest (IScsiConnectionRecord *Conn);
EFI_STATUS EFIAPI IScsiReceiveLoginResponse (IScsiConnectionRecord *Conn);
NetBuf *   EFIAPI IScsiBuildLoginRequest (IScsiConnectionRecord *Conn);
EFI_STATUS EFIAPI IScsiHandleLoginResponse (IScsiConnectionRecord *Conn, NetBuf *Pdu);

//
// Negotiation.
//
EFI_STATUS EFIAPI IScsiWriteOperationalKeys (IScsiConnectionRecord *Conn, NetBuf *Pdu);
EFI_STATUS EFIAPI IScsiApplyTargetKeys (IScsiConnectionRecord *Conn);
/// The first usable "TargetAddress" of a redirection into the session's target fields.
EFI_STATUS EFIAPI IScsiApplyRedirect (IScsiSessionRecord *Session, CHAR8 *Data, UINT32 Length);
/// Leading blanks and zeros skipped, digits up to the first other character; a
/// value without digits or beyond 32 bits is EFI_PROTOCOL_ERROR.
EFI_STATUS EFIAPI IScsiNetNumberToValue (CONST CHAR8 *Text, UINT32 *Value);

//
// Login keys.
//
EFI_STATUS   EFIAPI IScsiAppendKey (NetBuf *Pdu, CONST CHAR8 *Key, CONST CHAR8 *Value);
LIST_ENTRY * EFIAPI IScsiSplitKeys (CHAR8 *Data, UINT32 Length);
CHAR8 *      EFIAPI IScsiTakeKeyValue (LIST_ENTRY *KeyValueList, CONST CHAR8 *Key);
VOID         EFIAPI IScsiFreeKeyList (LIST_ENTRY *KeyValueList);
/// The text of a response queue copied into *Text and split into *Keys:
/// EFI_OUT_OF_RESOURCES without a copy, EFI_PROTOCOL_ERROR when it does not split.
EFI_STATUS   EFIAPI IScsiQueueKeys (NetBufQueue *Queue, CHAR8 **Text, LIST_ENTRY **Keys);
VOID         EFIAPI IScsiFreeQueueKeys (CHAR8 *Text, LIST_ENTRY *Keys);

//
// Sequence numbers (RFC 1982 serial arithmetic) and PDU receive.
//
BOOLEAN    EFIAPI IScsiSequenceIsLater (UINT32 First, UINT32 Second);
EFI_STATUS EFIAPI IScsiCheckSequence (UINT32 *ExpSN, UINT32 NewSN);
VOID       EFIAPI IScsiUpdateCommandWindow (IScsiSessionRecord *Session, UINT32 MaxCmdSN, UINT32 ExpCmdSN);
EFI_STATUS EFIAPI IScsiReadPdu (IScsiConnectionRecord *Conn, NetBuf **Pdu, CONST IScsiInBuffer *InBuffer,
                                BOOLEAN HeaderDigest, BOOLEAN DataDigest, EFI_EVENT TimeoutEvent);
EFI_STATUS EFIAPI IScsiPadDataSegment (NetBuf *Pdu, UINT32 DataLength);
/// One buffer of a header and its data segment; both are released when it is (or on failure).
NetBuf *   EFIAPI IScsiJoinPdu (NetBuf *Header, NetBuf *Data);
VOID       EFIAPI IScsiReleaseBufferList (VOID *Arg);

//
// The full-feature phase.
//
EFI_STATUS EFIAPI IScsiRunScsiCommand (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, UINT8 *Target, UINT64 Lun,
                                       EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);
EFI_STATUS EFIAPI IScsiNewTask (IScsiConnectionRecord *Conn, IScsiTaskRecord **Task);
VOID       EFIAPI IScsiFreeTask (IScsiTaskRecord *Task);
NetBuf *   EFIAPI IScsiBuildCommandPdu (EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, UINT64 Lun,
                                        IScsiTaskRecord *Task);
NetBuf *   EFIAPI IScsiWrapDataSegment (UINT8 *Data, UINT32 Length);
NetBuf *   EFIAPI IScsiBuildDataOutPdu (UINT8 *Data, UINT32 Length, UINT32 DataSN, IScsiTaskRecord *Task,
                                        UINT64 Lun);
LIST_ENTRY * EFIAPI IScsiBuildDataOutSequence (UINT8 *Data, IScsiTaskRecord *Task, UINT64 Lun);
EFI_STATUS EFIAPI IScsiSendDataOutSequence (UINT8 *Data, IScsiTaskRecord *Task, UINT64 Lun);
EFI_STATUS EFIAPI IScsiHandleDataIn (NetBuf *Pdu, IScsiTaskRecord *Task,
                                     EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);
EFI_STATUS EFIAPI IScsiHandleR2T (NetBuf *Pdu, IScsiTaskRecord *Task, UINT64 Lun,
                                  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);
EFI_STATUS EFIAPI IScsiHandleScsiResponse (NetBuf *Pdu, IScsiTaskRecord *Task,
                                           EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);
EFI_STATUS EFIAPI IScsiHandleNopIn (NetBuf *Pdu, IScsiTaskRecord *Task);
VOID       EFIAPI IScsiFragmentFreeNone (VOID *Arg);
}

#endif // QUIL_BLOCKWIRE_ISCSI_SESSION_H_
