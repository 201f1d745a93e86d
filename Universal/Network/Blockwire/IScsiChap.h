/** @file
  CHAP authentication (RFC 1994 over RFC 3720 login keys) of the iSCSI
  driver: the session's CHAP state, the security-stage key writer and
  reader, the response computation and the binary-value text conversions.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_CHAP_H_
#define QUIL_BLOCKWIRE_ISCSI_CHAP_H_

#include <Uefi.h>
#include <Library/NetLib.h>

#include "IScsiMd5.h"

#define ISCSI_CHAP_AUTH_NONE    0
#define ISCSI_CHAP_UNI          1
#define ISCSI_CHAP_MUTUAL       2

#define ISCSI_CHAP_NAME_MAX_LEN     127
#define ISCSI_CHAP_SECRET_STORAGE   17
/// A secret must be longer than this to be used in a response.
#define ISCSI_CHAP_SECRET_MIN_LEN   11
#define ISCSI_CHAP_RSP_LEN          MD5_DIGEST_SIZE
#define ISCSI_CHAP_AUTH_MAX_LEN     1024
#define ISCSI_CHAP_OUT_CHALLENGE_LEN  16
/// "0x", two digits per response byte, NUL.
#define ISCSI_CHAP_RSP_TEXT_SIZE    (2 * ISCSI_CHAP_RSP_LEN + 3)
#define ISCSI_CHAP_ALGORITHM_MD5    5

#define ISCSI_KEY_INITIATOR_NAME        "InitiatorName"
#define ISCSI_KEY_SESSION_TYPE          "SessionType"
#define ISCSI_SESSION_TYPE_NORMAL       "Normal"
#define ISCSI_KEY_TARGET_NAME           "TargetName"
#define ISCSI_KEY_AUTH_METHOD           "AuthMethod"
#define ISCSI_AUTH_METHOD_CHAP          "CHAP"
#define ISCSI_AUTH_METHOD_NONE          "None"
#define ISCSI_KEY_TARGET_PORTAL_GROUP_TAG  "TargetPortalGroupTag"
#define ISCSI_KEY_CHAP_ALGORITHM        "CHAP_A"
#define ISCSI_KEY_CHAP_IDENTIFIER       "CHAP_I"
#define ISCSI_KEY_CHAP_CHALLENGE        "CHAP_C"
#define ISCSI_KEY_CHAP_NAME             "CHAP_N"
#define ISCSI_KEY_CHAP_RESPONSE         "CHAP_R"

/// AuthStep of a connection: how far the CHAP exchange has come.
#define ISCSI_AUTH_INITIAL              0
#define ISCSI_CHAP_STEP_ONE             1
#define ISCSI_CHAP_STEP_TWO             2
#define ISCSI_CHAP_STEP_THREE           3
#define ISCSI_CHAP_STEP_FOUR            4

#pragma pack(1)
///
/// The per-port CHAP variable as stored.
///
struct IScsiPortChapVariable {
  UINT8    CHAPType;
  CHAR8    CHAPName[ISCSI_CHAP_NAME_MAX_LEN];
  CHAR8    CHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
  CHAR8    ReverseCHAPName[ISCSI_CHAP_NAME_MAX_LEN];
  CHAR8    ReverseCHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
};
#pragma pack()
static_assert (sizeof (IScsiPortChapVariable) == 289, "CHAP variable layout");
static_assert (OFFSET_OF (IScsiPortChapVariable, CHAPSecret) == 128, "CHAP variable layout");
static_assert (OFFSET_OF (IScsiPortChapVariable, ReverseCHAPName) == 145, "CHAP variable layout");
static_assert (OFFSET_OF (IScsiPortChapVariable, ReverseCHAPSecret) == 272, "CHAP variable layout");

///
/// The session's CHAP configuration and the state of one exchange.
///
struct IScsiChapAuthData {
  IScsiPortChapVariable    AuthConfig;
  UINT32                   InIdentifier;
  UINT8                    InChallenge[ISCSI_CHAP_AUTH_MAX_LEN];
  UINT32                   InChallengeLength;
  UINT8                    CHAPResponse[ISCSI_CHAP_RSP_LEN];
  UINT32                   OutIdentifier;
  UINT8                    OutChallenge[ISCSI_CHAP_AUTH_MAX_LEN];
  UINT32                   OutChallengeLength;
};

struct IScsiConnectionRecord;

extern "C" {
EFI_STATUS EFIAPI IScsiChapWriteKeys (IScsiConnectionRecord *Conn, NetBuf *Pdu);
EFI_STATUS EFIAPI IScsiChapReadKeys (IScsiConnectionRecord *Conn);

EFI_STATUS EFIAPI IScsiChapResponse (UINT32 ChapIdentifier, CONST CHAR8 *ChapSecret, UINT32 SecretLength,
                                     CONST UINT8 *ChapChallenge, UINT32 ChallengeLength, UINT8 *ChapResponse);
EFI_STATUS EFIAPI IScsiChapVerify (IScsiChapAuthData *AuthData, CONST UINT8 *TargetResponse);

EFI_STATUS EFIAPI IScsiBinToHexText (CONST UINT8 *BinBuffer, UINT32 BinLength, CHAR8 *HexStr, UINT32 *HexLength);
EFI_STATUS EFIAPI IScsiHexTextToBin (UINT8 *BinBuffer, UINT32 *BinLength, CONST CHAR8 *HexStr);
/// A binary value as the peer may send it: 0x/0X hex digits or 0b/0B base64.
EFI_STATUS EFIAPI IScsiBinaryTextToBin (UINT8 *BinBuffer, UINT32 *BinLength, CONST CHAR8 *Text);

/// A decimal value of digits only, at most MaxValue; else EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI IScsiDecimalTextToValue (CONST CHAR8 *Text, UINT32 MaxValue, UINT32 *Value);

VOID EFIAPI IScsiRandomBytes (UINT8 *Bytes, UINTN Count);
}

#endif // QUIL_BLOCKWIRE_ISCSI_CHAP_H_
