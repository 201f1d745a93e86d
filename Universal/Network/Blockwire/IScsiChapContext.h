/** @file
  What CHAP needs of the session and connection records and of the login
  key handling, declared here until the session code brings the full
  records: only the fields CHAP reads or writes, in the records' own names.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_CHAP_CONTEXT_H_
#define QUIL_BLOCKWIRE_ISCSI_CHAP_CONTEXT_H_

#include "IScsiChap.h"

#define ISCSI_NAME_MAX_SIZE  224

#pragma pack(1)
///
/// The per-port session variable as stored.
///
struct IScsiPortVariable {
  UINT8     Enabled;
  UINT8     InitiatorInfoFromDhcp;
  UINT8     LocalIp[4];
  UINT8     SubnetMask[4];
  UINT8     Gateway[4];
  UINT8     TargetInfoFromDhcp;
  CHAR8     TargetName[ISCSI_NAME_MAX_SIZE];
  UINT8     TargetIp[4];
  UINT16    TargetPort;
  UINT8     BootLun[8];
  UINT8     IsId[6];
};

///
/// The basic header of a login request.
///
struct ISCSI_LOGIN_REQUEST {
  UINT8     OpCode;
  UINT8     Flags;
  UINT8     VersionMax;
  UINT8     VersionMin;
  UINT8     TotalAHSLength;
  UINT8     DataSegmentLength[3];
  UINT8     Isid[6];
  UINT16    Tsih;
  UINT32    InitiatorTaskTag;
  UINT16    Cid;
  UINT16    Reserved1;
  UINT32    CmdSN;
  UINT32    ExpStatSN;
  UINT8     Reserved2[16];
};
#pragma pack()
static_assert (sizeof (IScsiPortVariable) == 259, "session variable layout");
static_assert (OFFSET_OF (IScsiPortVariable, TargetName) == 15, "session variable layout");
static_assert (sizeof (ISCSI_LOGIN_REQUEST) == 48, "login request header");
static_assert (OFFSET_OF (ISCSI_LOGIN_REQUEST, DataSegmentLength) == 5, "login request header");

#define ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT  0x80

struct IScsiSessionConfigData {
  IScsiPortVariable    NvData;
};

struct IScsiSessionRecord {
  IScsiSessionConfigData    ConfigData;
  IScsiChapAuthData         AuthData;
  CHAR8                     InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINT16                    TargetPortalGroupTag;
};

struct IScsiConnectionRecord {
  IScsiSessionRecord    *Session;
  UINT8                 AuthStep;
  NetBufQueue           RspQue;
};

///
/// One key=value pair of a login text; both point into the caller's copy.
///
struct IScsiLoginKey {
  LIST_ENTRY    Link;
  CHAR8         *Key;
  CHAR8         *Value;
};

extern "C" {
EFI_STATUS   EFIAPI IScsiAppendKey (NetBuf *Pdu, CONST CHAR8 *Key, CONST CHAR8 *Value);
LIST_ENTRY * EFIAPI IScsiSplitKeys (CHAR8 *Data, UINT32 Length);
CHAR8 *      EFIAPI IScsiTakeKeyValue (LIST_ENTRY *KeyValueList, CONST CHAR8 *Key);
VOID         EFIAPI IScsiFreeKeyList (LIST_ENTRY *KeyValueList);
}

#endif // QUIL_BLOCKWIRE_ISCSI_CHAP_CONTEXT_H_
