/** @file
  The security stage of a login: the keys of each request and the checks on
  each response as the CHAP exchange advances, the response computation
  MD5 (identifier || secret || challenge) and the check of the target's
  proof in mutual CHAP. Secrets never reach a log.
**/
#include "IScsiSession.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

/// "0x", two digits per byte of the initiator's 16-byte challenge, NUL.
constexpr UINT32  mChapChallengeTextSize = 2 * ISCSI_CHAP_OUT_CHALLENGE_LEN + 3;
// The tag is later narrowed to the UINT16 TargetPortalGroupTag, so this bound keeps that cast
// lossless: "65535" is accepted, "65536" is refused.
constexpr UINT32  mMaxPortalGroupTag     = 0xFFFF;
// A CHAP identifier is one byte on the wire and in the hash. Without the bound, "256" would be
// accepted and then hashed as 0.
constexpr UINT32  mMaxChapIdentifier     = 0xFF;

/// The length of a stored text without its NUL, never past the field.
UINT32
FieldTextLength (CONST CHAR8 *Field, UINTN FieldSize)
{
  // The scan stops at FieldSize, so a secret that fills all 17 bytes of its field without a NUL
  // has length 17, and an empty field has length 0.
  return (UINT32) SafeAsciiStrnLen (Field, FieldSize);
}

/// A response with a secret as stored in the CHAP variable (NUL-terminated or filling its field).
EFI_STATUS
ResponseWithStoredSecret (UINT32 Identifier, CONST CHAR8 *SecretField, CONST UINT8 *Challenge, UINT32 ChallengeLength,
                          UINT8 *Response)
{
  // Both directions come through here: CHAPSecret to answer the target, ReverseCHAPSecret to check
  // it. The length is passed on explicitly because the field need not hold a terminator.
  UINT32  SecretLength = FieldTextLength (SecretField, ISCSI_CHAP_SECRET_STORAGE);
  return IScsiChapResponse (Identifier, SecretField, SecretLength, Challenge, ChallengeLength, Response);
}

/// Equal in every byte, taking the same time wherever the first difference is.
BOOLEAN
SameBytes (CONST UINT8 *First, CONST UINT8 *Second, UINTN Length)
{
  // Differing bits are collected with OR and the loop has no early exit: 0x5A against 0x5B leaves
  // 0x01 set whatever follows. A Length of 0 counts as equal, so callers must rule that out where
  // it matters.
  UINT8  Difference = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Difference |= (UINT8) (First[Index] ^ Second[Index]);
  }

  return (BOOLEAN) (Difference == 0);
}

// Asks the target to leave the security stage after this request. The header must already be in
// the PDU, because its Flags byte is changed in place; IScsiChapWriteKeys checks for it first.
VOID
SetTransitBit (NetBuf *Pdu)
{
  ISCSI_LOGIN_REQUEST  *Header = (ISCSI_LOGIN_REQUEST *) NbufByteAt (Pdu, 0, nullptr);
  Header->Flags |= ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT;
}

// Two challenges that were never set both have length 0 and must not count as a match, hence the
// first test. Lengths are compared before bytes, so a 16-byte challenge does not match a 24-byte
// one that begins with it.
BOOLEAN
SameChallenge (CONST UINT8 *First, UINT32 FirstLength, CONST UINT8 *Second, UINT32 SecondLength)
{
  return (BOOLEAN) ((FirstLength != 0) && (FirstLength == SecondLength) && SameBytes (First, Second, FirstLength));
}

// Without CHAP there is nothing left to negotiate, so the same request already asks for the stage
// change. With CHAP the transit bit waits until the response is sent. AuthStep stays at
// ISCSI_AUTH_INITIAL here; CheckAuthMethodAnswer advances it once the target has agreed.
VOID
WriteIdentificationKeys (IScsiSessionRecord *Session, NetBuf *Pdu)
{
  IScsiAppendKey (Pdu, ISCSI_KEY_INITIATOR_NAME, Session->InitiatorName);
  IScsiAppendKey (Pdu, ISCSI_KEY_SESSION_TYPE, ISCSI_SESSION_TYPE_NORMAL);
  IScsiAppendKey (Pdu, ISCSI_KEY_TARGET_NAME, Session->ConfigData.NvData.TargetName);
  if (Session->AuthData.AuthConfig.CHAPType == ISCSI_CHAP_AUTH_NONE) {
    IScsiAppendKey (Pdu, ISCSI_KEY_AUTH_METHOD, ISCSI_AUTH_METHOD_NONE);
    SetTransitBit (Pdu);
  } else {
    IScsiAppendKey (Pdu, ISCSI_KEY_AUTH_METHOD, ISCSI_AUTH_METHOD_CHAP);
  }
}

/// The initiator's challenge to the target: a fresh identifier byte and 16 random bytes.
VOID
WriteMutualChallenge (IScsiChapAuthData *AuthData, NetBuf *Pdu, CHAR8 *ChallengeText)
{
  UINT8  Identifier = 0;
  IScsiRandomBytes (&Identifier, 1);
  // Kept because IScsiChapVerify must hash the same identifier when the target's answer arrives.
  AuthData->OutIdentifier = Identifier;

  CHAR8  IdentifierText[8];
  // The identifier goes out in decimal. It is at most 255, so three digits and the NUL fit the
  // eight bytes.
  AsciiBufferPrint (IdentifierText, sizeof (IdentifierText), "%d", AuthData->OutIdentifier);
  IScsiAppendKey (Pdu, ISCSI_KEY_CHAP_IDENTIFIER, IdentifierText);

  // The target's own challenge must never come back to it (RFC 7143 12.1.3):
  // it could answer with the initiator's response.
  AuthData->OutChallengeLength = ISCSI_CHAP_OUT_CHALLENGE_LEN;
  // A repeat can only happen when the target's challenge is also 16 bytes long; with any other
  // length the first draw ends the loop.
  do {
    IScsiRandomBytes (AuthData->OutChallenge, ISCSI_CHAP_OUT_CHALLENGE_LEN);
  } while (SameChallenge (AuthData->OutChallenge, AuthData->OutChallengeLength, AuthData->InChallenge,
                          AuthData->InChallengeLength));
  // Capacity for the converter: "0x", 32 digits and the NUL make 35 for 16 bytes. A smaller value
  // would make IScsiBinToHexText write no text.
  UINT32  TextSize = mChapChallengeTextSize;
  IScsiBinToHexText (AuthData->OutChallenge, AuthData->OutChallengeLength, ChallengeText, &TextSize);
  IScsiAppendKey (Pdu, ISCSI_KEY_CHAP_CHALLENGE, ChallengeText);
}

// Writer and reader share AuthStep and must alternate. The writer moves step one to two and, in
// mutual CHAP, three to four; the reader moves initial to one and two to three. Writing at step
// two or four, where an answer is still due, gives EFI_PROTOCOL_ERROR.
EFI_STATUS
WriteChapKeys (IScsiConnectionRecord *Conn, NetBuf *Pdu, CHAR8 *ResponseText, CHAR8 *ChallengeText)
{
  IScsiChapAuthData  *AuthData = &Conn->Session->AuthData;
  switch (Conn->AuthStep) {
    case ISCSI_AUTH_INITIAL:
      WriteIdentificationKeys (Conn->Session, Pdu);
      return EFI_SUCCESS;

    case ISCSI_CHAP_STEP_ONE: {
      CHAR8  AlgorithmText[8];
      AsciiBufferPrint (AlgorithmText, sizeof (AlgorithmText), "%d", ISCSI_CHAP_ALGORITHM_MD5);
      IScsiAppendKey (Pdu, ISCSI_KEY_CHAP_ALGORITHM, AlgorithmText);
      Conn->AuthStep = ISCSI_CHAP_STEP_TWO;
      return EFI_SUCCESS;
    }

    case ISCSI_CHAP_STEP_THREE: {
      // One byte longer than the stored field and zeroed, so a name that uses all 127 bytes still
      // ends in a NUL.
      CHAR8  Name[ISCSI_CHAP_NAME_MAX_LEN + 1] = {};
      CopyMem (Name, AuthData->AuthConfig.CHAPName, ISCSI_CHAP_NAME_MAX_LEN);
      IScsiAppendKey (Pdu, ISCSI_KEY_CHAP_NAME, Name);
      UINT32  TextSize = ISCSI_CHAP_RSP_TEXT_SIZE;
      // The response was computed by AnswerTargetChallenge when the target's challenge was read;
      // here it is only turned into text.
      IScsiBinToHexText (AuthData->CHAPResponse, ISCSI_CHAP_RSP_LEN, ResponseText, &TextSize);
      IScsiAppendKey (Pdu, ISCSI_KEY_CHAP_RESPONSE, ResponseText);
      // One-way CHAP stays at step three, where ReadChapKeys asks for no further keys. Mutual CHAP
      // moves to step four, so the next response must carry the target's proof.
      if (AuthData->AuthConfig.CHAPType == ISCSI_CHAP_MUTUAL) {
        WriteMutualChallenge (AuthData, Pdu, ChallengeText);
        Conn->AuthStep = ISCSI_CHAP_STEP_FOUR;
      }

      SetTransitBit (Pdu);
      return EFI_SUCCESS;
    }

    default:
      return EFI_PROTOCOL_ERROR;
  }
}

} // namespace

// Both text buffers are allocated before any key is written, and each is freed on every path, also
// when only the other allocation failed.
extern "C" EFI_STATUS EFIAPI
IScsiChapWriteKeys (
  IScsiConnectionRecord  *Conn,
  NetBuf                 *Pdu
  )
{
  CHAR8  *ResponseText  = (CHAR8 *) AllocateZeroPool (ISCSI_CHAP_RSP_TEXT_SIZE);
  CHAR8  *ChallengeText = (CHAR8 *) AllocateZeroPool (mChapChallengeTextSize);
  EFI_STATUS  Status;
  if ((ResponseText == nullptr) || (ChallengeText == nullptr)) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (NbufByteAt (Pdu, 0, nullptr) == NULL) {
    // An empty PDU has no login header, and SetTransitBit would write through a null pointer.
    Status = EFI_PROTOCOL_ERROR;
  } else {
    Status = WriteChapKeys (Conn, Pdu, ResponseText, ChallengeText);
  }

  if (ResponseText != nullptr) {
    FreePool (ResponseText);
  }

  if (ChallengeText != nullptr) {
    FreePool (ChallengeText);
  }

  return Status;
}

namespace {

EFI_STATUS
CheckAuthMethodAnswer (IScsiConnectionRecord *Conn, LIST_ENTRY *Keys)
{
  IScsiSessionRecord  *Session = Conn->Session;
  CHAR8  *TagText = IScsiTakeKeyValue (Keys, ISCSI_KEY_TARGET_PORTAL_GROUP_TAG);
  UINT32 Tag      = 0;
  // The portal group tag is mandatory in this answer; a missing, non-decimal or too large one ends
  // the login.
  if ((TagText == nullptr) || EFI_ERROR (IScsiDecimalTextToValue (TagText, mMaxPortalGroupTag, &Tag))) {
    return EFI_PROTOCOL_ERROR;
  }

  Session->TargetPortalGroupTag = (UINT16) Tag;

  CHAR8  *Method = IScsiTakeKeyValue (Keys, ISCSI_KEY_AUTH_METHOD);
  if (Method == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }

  BOOLEAN  ChapAnswered   = (BOOLEAN) (AsciiStrCmp (Method, ISCSI_AUTH_METHOD_CHAP) == 0);
  BOOLEAN  ChapConfigured = (BOOLEAN) (Session->AuthData.AuthConfig.CHAPType != ISCSI_CHAP_AUTH_NONE);
  // The answer must agree with the configuration in both directions. If CHAP is configured and the
  // target picks "None", going on would log in without authentication. The comparison is with the
  // whole value, so "CHAP,None" counts as other than CHAP.
  if (ChapAnswered != ChapConfigured) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the target answered AuthMethod %a\n", ChapAnswered ? "CHAP" : "other than CHAP"));
    return EFI_PROTOCOL_ERROR;
  }

  Conn->AuthStep = ISCSI_CHAP_STEP_ONE;
  return EFI_SUCCESS;
}

/// The target's challenge: a non-empty binary value that fits the buffer.
EFI_STATUS
ReadTargetChallenge (IScsiChapAuthData *AuthData, CONST CHAR8 *ChallengeText)
{
  // Capacity on entry, decoded size on return. Up to 1024 bytes fit, which is 2048 hex digits; a
  // longer value fails in the converter. A bare "0x" decodes without error to 0 bytes, so the
  // empty case needs its own test.
  UINT32      Length = ISCSI_CHAP_AUTH_MAX_LEN;
  EFI_STATUS  Status = IScsiBinaryTextToBin (AuthData->InChallenge, &Length, ChallengeText);
  if (EFI_ERROR (Status) || (Length == 0)) {
    // The buffer may be partly overwritten by now. Length 0 keeps SameChallenge from matching what
    // is left in it.
    AuthData->InChallengeLength = 0;
    return EFI_PROTOCOL_ERROR;
  }

  // A challenge the initiator itself sent, reflected back, would make the
  // initiator compute the answer to its own question.
  if (SameChallenge (AuthData->InChallenge, Length, AuthData->OutChallenge, AuthData->OutChallengeLength)) {
    // OutChallenge can only stem from an earlier exchange on this session, since
    // WriteMutualChallenge runs after this step.
    DEBUG ((DEBUG_ERROR, "iSCSI: the target sent back the initiator's own CHAP challenge\n"));
    AuthData->InChallengeLength = 0;
    return EFI_SECURITY_VIOLATION;
  }

  AuthData->InChallengeLength = Length;
  return EFI_SUCCESS;
}

// Takes the algorithm, identifier and challenge, all three required, and prepares the response for
// the next request. Only MD5 is accepted because it is the only algorithm WriteChapKeys offers. A
// rejected key leaves AuthStep at step two.
EFI_STATUS
AnswerTargetChallenge (IScsiConnectionRecord *Conn, LIST_ENTRY *Keys)
{
  IScsiChapAuthData  *AuthData = &Conn->Session->AuthData;
  CHAR8  *AlgorithmText  = IScsiTakeKeyValue (Keys, ISCSI_KEY_CHAP_ALGORITHM);
  CHAR8  *IdentifierText = IScsiTakeKeyValue (Keys, ISCSI_KEY_CHAP_IDENTIFIER);
  CHAR8  *ChallengeText  = IScsiTakeKeyValue (Keys, ISCSI_KEY_CHAP_CHALLENGE);
  UINT32 Algorithm       = 0;
  UINT32 Identifier      = 0;
  if ((AlgorithmText == nullptr) || (IdentifierText == nullptr) || (ChallengeText == nullptr) ||
      EFI_ERROR (IScsiDecimalTextToValue (AlgorithmText, MAX_UINT32, &Algorithm)) ||
      (Algorithm != ISCSI_CHAP_ALGORITHM_MD5) ||
      EFI_ERROR (IScsiDecimalTextToValue (IdentifierText, mMaxChapIdentifier, &Identifier)))
  {
    return EFI_PROTOCOL_ERROR;
  }

  EFI_STATUS  Status = ReadTargetChallenge (AuthData, ChallengeText);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  AuthData->InIdentifier = Identifier;
  Status = ResponseWithStoredSecret (AuthData->InIdentifier, AuthData->AuthConfig.CHAPSecret,
                                                AuthData->InChallenge, AuthData->InChallengeLength,
                                                AuthData->CHAPResponse);
  // The step advances even when the response could not be computed, so the caller must go by the
  // returned status and not by AuthStep.
  Conn->AuthStep = ISCSI_CHAP_STEP_THREE;
  return Status;
}

BOOLEAN
IsExpectedTargetName (CONST IScsiChapAuthData *AuthData, CONST CHAR8 *Name)
{
  CONST CHAR8  *Expected = AuthData->AuthConfig.ReverseCHAPName;
  // The stored name may fill its field without a NUL, so its length is bounded. Equal lengths are
  // required before the bytes are compared: "tgt" does not match "tgt1", and CompareMem stays
  // inside both strings.
  UINTN        Length    = SafeAsciiStrnLen (Expected, ISCSI_CHAP_NAME_MAX_LEN);
  return (BOOLEAN) ((AsciiStrLen (Name) == Length) && (CompareMem (Name, Expected, Length) == 0));
}

/// Mutual CHAP: the target must name itself as configured and answer the initiator's challenge.
EFI_STATUS
CheckTargetProof (IScsiConnectionRecord *Conn, LIST_ENTRY *Keys)
{
  IScsiChapAuthData  *AuthData = &Conn->Session->AuthData;
  CHAR8  *Name         = IScsiTakeKeyValue (Keys, ISCSI_KEY_CHAP_NAME);
  CHAR8  *ResponseText = IScsiTakeKeyValue (Keys, ISCSI_KEY_CHAP_RESPONSE);
  if ((Name == nullptr) || (ResponseText == nullptr)) {
    return EFI_PROTOCOL_ERROR;
  }

  if (!IsExpectedTargetName (AuthData, Name)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the target's CHAP name is not the configured one\n"));
    return EFI_SECURITY_VIOLATION;
  }

  UINT8   TargetResponse[ISCSI_CHAP_RSP_LEN] = {};
  // A response of more than 16 bytes fails in the converter as EFI_PROTOCOL_ERROR. A shorter one
  // decodes and is caught by the length test below, as the rest of TargetResponse would still be
  // the initial zeros.
  UINT32  Length = ISCSI_CHAP_RSP_LEN;
  if (EFI_ERROR (IScsiBinaryTextToBin (TargetResponse, &Length, ResponseText))) {
    return EFI_PROTOCOL_ERROR;
  }

  if (Length != ISCSI_CHAP_RSP_LEN) {
    return EFI_SECURITY_VIOLATION;
  }

  return IScsiChapVerify (AuthData, TargetResponse);
}

// Picks the check that fits the request just sent. Step one falls to the default, because the
// writer must have moved it to step two before a response can be read.
EFI_STATUS
ReadChapKeys (IScsiConnectionRecord *Conn, LIST_ENTRY *Keys)
{
  switch (Conn->AuthStep) {
    case ISCSI_AUTH_INITIAL:
      return CheckAuthMethodAnswer (Conn, Keys);

    case ISCSI_CHAP_STEP_TWO:
      return AnswerTargetChallenge (Conn, Keys);

    case ISCSI_CHAP_STEP_THREE:
      // One-way CHAP: the target has nothing to prove, so keys in this response are not looked at.
      return EFI_SUCCESS;

    case ISCSI_CHAP_STEP_FOUR:
      return CheckTargetProof (Conn, Keys);

    default:
      return EFI_PROTOCOL_ERROR;
  }
}

} // namespace

// The key list points into Data, so both are released only after ReadChapKeys is done. Handlers
// must therefore convert or copy what they need into the session and keep no pointer to a value.
extern "C" EFI_STATUS EFIAPI
IScsiChapReadKeys (
  IScsiConnectionRecord  *Conn
  )
{
  CHAR8       *Data = nullptr;
  LIST_ENTRY  *Keys = nullptr;
  if (EFI_ERROR (IScsiQueueKeys (&Conn->RspQue, &Data, &Keys))) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = ReadChapKeys (Conn, Keys);
  IScsiFreeQueueKeys (Data, Keys);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
IScsiChapResponse (
  UINT32       ChapIdentifier,
  CONST CHAR8  *ChapSecret,
  UINT32       SecretLength,
  CONST UINT8  *ChapChallenge,
  UINT32       ChallengeLength,
  UINT8        *ChapResponse
  )
{
  if (SecretLength < ISCSI_CHAP_SECRET_MIN_LEN) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the CHAP secret is too short\n"));
    return EFI_PROTOCOL_ERROR;
  }

  // Only the low byte takes part in the hash. The order identifier, secret, challenge is fixed by
  // CHAP, and the peer hashes the same sequence.
  UINT8     Identifier = (UINT8) ChapIdentifier;
  Md5State  Md5Ctx;
  Md5Init (&Md5Ctx);
  Md5Update (&Md5Ctx, &Identifier, 1);
  Md5Update (&Md5Ctx, ChapSecret, SecretLength);
  Md5Update (&Md5Ctx, ChapChallenge, ChallengeLength);
  // Final clears the context, so no secret byte stays behind in it.
  return Md5Final (&Md5Ctx, ChapResponse);
}

// Needs the identifier and challenge that WriteMutualChallenge stored for this exchange. Returns
// success only if the target's answer fits the reverse secret and does not also fit the
// initiator's own.
extern "C" EFI_STATUS EFIAPI
IScsiChapVerify (
  IScsiChapAuthData  *AuthData,
  CONST UINT8        *TargetResponse
  )
{
  UINT8       Expected[ISCSI_CHAP_RSP_LEN];
  EFI_STATUS  Status = ResponseWithStoredSecret (AuthData->OutIdentifier, AuthData->AuthConfig.ReverseCHAPSecret,
                                                AuthData->OutChallenge, AuthData->OutChallengeLength, Expected);
  // Expected is filled only when the computation succeeded, so Status is tested first. A failed
  // computation keeps its own error code.
  if (!EFI_ERROR (Status) && !SameBytes (Expected, TargetResponse, ISCSI_CHAP_RSP_LEN)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the target failed mutual CHAP authentication\n"));
    Status = EFI_SECURITY_VIOLATION;
  }

  // A target that proves itself with the initiator's own secret is refused
  // (RFC 7143 12.1.3): one secret must never serve both directions.
  UINT8  OwnAnswer[ISCSI_CHAP_RSP_LEN];
  if (!EFI_ERROR (Status) &&
      !EFI_ERROR (ResponseWithStoredSecret (AuthData->OutIdentifier, AuthData->AuthConfig.CHAPSecret,
                                            AuthData->OutChallenge, AuthData->OutChallengeLength, OwnAnswer)) &&
      SameBytes (OwnAnswer, TargetResponse, ISCSI_CHAP_RSP_LEN))
  {
    DEBUG ((DEBUG_ERROR, "iSCSI: the target answered with the initiator's own CHAP secret\n"));
    Status = EFI_SECURITY_VIOLATION;
  }

  // Cleared on success and failure alike, after the last comparison, so no computed answer stays
  // on the stack.
  ZeroMem (Expected, sizeof (Expected));
  ZeroMem (OwnAnswer, sizeof (OwnAnswer));
  return Status;
}
