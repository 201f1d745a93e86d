/** @file
  The operational stage: the initiator's offer of every session and
  connection key, and the target's answers applied by each key's rule
  (RFC 7143 13). Every number is read within its range, and every key the
  target sends must be one that was offered.
**/
#include "IScsiSession.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

namespace {

VOID
AppendNumber (NetBuf *Pdu, CONST CHAR8 *Key, UINT32 Value, CHAR8 *Text)
{
  AsciiBufferPrint (Text, ISCSI_KEY_VALUE_SIZE, "%d", Value);
  IScsiAppendKey (Pdu, Key, Text);
}

VOID
AppendText (NetBuf *Pdu, CONST CHAR8 *Key, CONST CHAR8 *Value, CHAR8 *Text)
{
  AsciiBufferPrint (Text, ISCSI_KEY_VALUE_SIZE, "%a", Value);
  IScsiAppendKey (Pdu, Key, Text);
}

CONST CHAR8 *
YesOrNo (BOOLEAN Value)
{
  return Value ? ISCSI_KEY_VALUE_YES : ISCSI_KEY_VALUE_NO;
}

CONST CHAR8 *
DigestOffer (UINT32 Digest)
{
  return (Digest == ISCSI_DIGEST_CRC32) ? "None,CRC32" : ISCSI_KEY_VALUE_NONE;
}

/// The answers of one response, taken key by key; a required key that is
/// missing or a value out of its range makes the whole answer an error.
class TargetAnswers {
 public:
  explicit TargetAnswers (LIST_ENTRY *Keys) : mKeys (Keys), mStatus (EFI_SUCCESS) {}

  EFI_STATUS Status () const { return mStatus; }

  CHAR8 *
  Take (CONST CHAR8 *Key, BOOLEAN Required)
  {
    CHAR8  *Value = IScsiTakeKeyValue (mKeys, Key);
    if ((Value == nullptr) && Required) {
      Fail ();
    }

    return Value;
  }

  /// A decimal value in [Min, Max]; *Value is left alone when the key is absent or wrong.
  BOOLEAN
  TakeNumber (CONST CHAR8 *Key, BOOLEAN Required, UINT32 Min, UINT32 Max, UINT32 *Value)
  {
    CHAR8   *Text   = Take (Key, Required);
    UINT32  Number  = 0;
    if (Text == nullptr) {
      return FALSE;
    }

    if (EFI_ERROR (IScsiNetNumberToValue (Text, &Number)) || (Number < Min) || (Number > Max)) {
      Fail ();
      return FALSE;
    }

    *Value = Number;
    return TRUE;
  }

  /// "Yes" or "No"; absent or anything else leaves *Value alone.
  BOOLEAN
  TakeBoolean (CONST CHAR8 *Key, BOOLEAN Required, BOOLEAN *Value)
  {
    CHAR8  *Text = Take (Key, Required);
    if (Text == nullptr) {
      return FALSE;
    }

    if (AsciiStrCmp (Text, ISCSI_KEY_VALUE_YES) == 0) {
      *Value = TRUE;
    } else if (AsciiStrCmp (Text, ISCSI_KEY_VALUE_NO) == 0) {
      *Value = FALSE;
    } else {
      Fail ();
      return FALSE;
    }

    return TRUE;
  }

  /// "CRC32" only when it was offered, otherwise "None".
  VOID
  TakeDigest (CONST CHAR8 *Key, UINT32 *Digest)
  {
    CHAR8  *Text = Take (Key, TRUE);
    if (Text == nullptr) {
      return;
    }

    if ((AsciiStrCmp (Text, ISCSI_KEY_VALUE_CRC32) == 0) && (*Digest == ISCSI_DIGEST_CRC32)) {
      return;
    }

    if (AsciiStrCmp (Text, ISCSI_KEY_VALUE_NONE) == 0) {
      *Digest = ISCSI_DIGEST_NONE;
      return;
    }

    Fail ();
  }

  VOID Drop (CONST CHAR8 *Key) { IScsiTakeKeyValue (mKeys, Key); }

  /// Every key the target sent was asked for.
  VOID
  RequireNoneLeft ()
  {
    if (!IsListEmpty (mKeys)) {
      Fail ();
    }
  }

 private:
  VOID Fail () { mStatus = EFI_PROTOCOL_ERROR; }

  LIST_ENTRY  *mKeys;
  EFI_STATUS  mStatus;
};

VOID
ApplyAnswers (IScsiConnectionRecord *Conn, TargetAnswers &Answers)
{
  IScsiSessionRecord  *Session = Conn->Session;
  UINT32              Value    = 0;

  Answers.TakeDigest (ISCSI_KEY_HEADER_DIGEST, &Conn->HeaderDigest);
  Answers.TakeDigest (ISCSI_KEY_DATA_DIGEST, &Conn->DataDigest);

  if (Answers.TakeNumber (ISCSI_KEY_ERROR_RECOVERY_LEVEL, TRUE, 0, ISCSI_MAX_ERROR_RECOVERY_LEVEL, &Value)) {
    Session->ErrorRecoveryLevel = (UINT8) MIN ((UINT32) Session->ErrorRecoveryLevel, Value);
  }

  // InitialR2T is an OR: an offer of Yes is Yes whatever the answer.
  if (!Session->InitialR2T) {
    Answers.TakeBoolean (ISCSI_KEY_INITIAL_R2T, TRUE, &Session->InitialR2T);
  }

  // ImmediateData is an AND.
  BOOLEAN  Immediate = FALSE;
  if (Answers.TakeBoolean (ISCSI_KEY_IMMEDIATE_DATA, TRUE, &Immediate)) {
    Session->ImmediateData = (BOOLEAN) (Session->ImmediateData && Immediate);
  }

  // Declarative: what the target receives in one PDU.
  Answers.TakeNumber (ISCSI_KEY_MAX_RECV_DATA_SEGMENT_LENGTH, FALSE, ISCSI_MIN_DATA_SEGMENT_OR_BURST,
                      ISCSI_MAX_DATA_SEGMENT_OR_BURST, &Conn->MaxRecvDataSegmentLength);

  if (Answers.TakeNumber (ISCSI_KEY_MAX_BURST_LENGTH, TRUE, ISCSI_MIN_DATA_SEGMENT_OR_BURST,
                          ISCSI_MAX_DATA_SEGMENT_OR_BURST, &Value))
  {
    Session->MaxBurstLength = MIN (Session->MaxBurstLength, Value);
  }

  // FirstBurstLength does not apply when no unsolicited data can be sent.
  BOOLEAN  FirstBurstApplies = (BOOLEAN) !(Session->InitialR2T && !Session->ImmediateData);
  if (FirstBurstApplies &&
      Answers.TakeNumber (ISCSI_KEY_FIRST_BURST_LENGTH, TRUE, ISCSI_MIN_DATA_SEGMENT_OR_BURST,
                          ISCSI_MAX_DATA_SEGMENT_OR_BURST, &Value))
  {
    Session->FirstBurstLength = MIN (Session->FirstBurstLength, Value);
  }

  if (Answers.TakeNumber (ISCSI_KEY_MAX_CONNECTIONS, TRUE, 1, ISCSI_MAX_CONNECTION_COUNT, &Value)) {
    Session->MaxConnections = MIN (Session->MaxConnections, Value);
  }

  if (!Session->DataPDUInOrder) {
    Answers.TakeBoolean (ISCSI_KEY_DATA_PDU_IN_ORDER, TRUE, &Session->DataPDUInOrder);
  }

  if (!Session->DataSequenceInOrder) {
    Answers.TakeBoolean (ISCSI_KEY_DATA_SEQUENCE_IN_ORDER, TRUE, &Session->DataSequenceInOrder);
  }

  if (Answers.TakeNumber (ISCSI_KEY_DEFAULT_TIME2WAIT, TRUE, 0, ISCSI_MAX_TIME2WAIT_OR_RETAIN, &Value)) {
    Session->DefaultTime2Wait = (Value == 0) ? 0 : MAX (Session->DefaultTime2Wait, Value);
  }

  if (Answers.TakeNumber (ISCSI_KEY_DEFAULT_TIME2RETAIN, TRUE, 0, ISCSI_MAX_TIME2WAIT_OR_RETAIN, &Value)) {
    Session->DefaultTime2Retain = (Value == 0) ? 0 : MIN (Session->DefaultTime2Retain, Value);
  }

  if (Answers.TakeNumber (ISCSI_KEY_MAX_OUTSTANDING_R2T, TRUE, 1, ISCSI_MAX_OUTSTANDING_R2T_COUNT, &Value)) {
    Session->MaxOutstandingR2T = (UINT16) MIN ((UINT32) Session->MaxOutstandingR2T, Value);
  }

  // Keys that need no answer, or whose answer changes nothing.
  Answers.Drop (ISCSI_KEY_SESSION_TYPE);
  Answers.Drop (ISCSI_KEY_TARGET_ALIAS);
  Answers.Drop (ISCSI_KEY_TARGET_PORTAL_GROUP_TAG);
  Answers.Drop (ISCSI_KEY_INITIAL_R2T);
  Answers.Drop (ISCSI_KEY_DATA_PDU_IN_ORDER);
  Answers.Drop (ISCSI_KEY_DATA_SEQUENCE_IN_ORDER);
  if (!FirstBurstApplies) {
    Answers.Drop (ISCSI_KEY_FIRST_BURST_LENGTH);
  }

  Answers.RequireNoneLeft ();
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiNetNumberToValue (
  CONST CHAR8  *Text,
  UINT32       *Value
  )
{
  UINTN  Index = 0;
  while (Text[Index] == ' ') {
    Index++;
  }

  BOOLEAN  HasDigit = FALSE;
  while (Text[Index] == '0') {
    HasDigit = TRUE;
    Index++;
  }

  UINT64  Number = 0;
  for ( ; (Text[Index] >= '0') && (Text[Index] <= '9'); Index++) {
    HasDigit = TRUE;
    Number   = Number * 10 + (UINT64) (Text[Index] - '0');
    if (Number > MAX_UINT32) {
      return EFI_PROTOCOL_ERROR;
    }
  }

  if (!HasDigit) {
    return EFI_PROTOCOL_ERROR;
  }

  *Value = (UINT32) Number;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiWriteOperationalKeys (
  IScsiConnectionRecord  *Conn,
  NetBuf                 *Pdu
  )
{
  IScsiSessionRecord  *Session = Conn->Session;
  CHAR8               Text[ISCSI_KEY_VALUE_SIZE];

  // A key that does not fit is left out; the target then applies its default.
  AppendText (Pdu, ISCSI_KEY_HEADER_DIGEST, DigestOffer (Conn->HeaderDigest), Text);
  AppendText (Pdu, ISCSI_KEY_DATA_DIGEST, DigestOffer (Conn->DataDigest), Text);
  AppendNumber (Pdu, ISCSI_KEY_ERROR_RECOVERY_LEVEL, Session->ErrorRecoveryLevel, Text);
  AppendText (Pdu, ISCSI_KEY_INITIAL_R2T, YesOrNo (Session->InitialR2T), Text);
  AppendText (Pdu, ISCSI_KEY_IMMEDIATE_DATA, YesOrNo (Session->ImmediateData), Text);
  AppendNumber (Pdu, ISCSI_KEY_MAX_RECV_DATA_SEGMENT_LENGTH, ISCSI_MAX_RECV_DATA_SEGMENT_LENGTH, Text);
  AppendNumber (Pdu, ISCSI_KEY_MAX_BURST_LENGTH, Session->MaxBurstLength, Text);
  AppendNumber (Pdu, ISCSI_KEY_FIRST_BURST_LENGTH, Session->FirstBurstLength, Text);
  AppendNumber (Pdu, ISCSI_KEY_MAX_CONNECTIONS, Session->MaxConnections, Text);
  AppendText (Pdu, ISCSI_KEY_DATA_PDU_IN_ORDER, YesOrNo (Session->DataPDUInOrder), Text);
  AppendText (Pdu, ISCSI_KEY_DATA_SEQUENCE_IN_ORDER, YesOrNo (Session->DataSequenceInOrder), Text);
  AppendNumber (Pdu, ISCSI_KEY_DEFAULT_TIME2WAIT, Session->DefaultTime2Wait, Text);
  AppendNumber (Pdu, ISCSI_KEY_DEFAULT_TIME2RETAIN, Session->DefaultTime2Retain, Text);
  AppendNumber (Pdu, ISCSI_KEY_MAX_OUTSTANDING_R2T, Session->MaxOutstandingR2T, Text);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiApplyTargetKeys (
  IScsiConnectionRecord  *Conn
  )
{
  if (Conn->RspQue.BufNum == 0) {
    return EFI_PROTOCOL_ERROR;
  }

  CHAR8       *Data  = nullptr;
  LIST_ENTRY  *Keys  = nullptr;
  EFI_STATUS  Status = IScsiQueueKeys (&Conn->RspQue, &Data, &Keys);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  TargetAnswers  Answers (Keys);
  ApplyAnswers (Conn, Answers);
  IScsiFreeQueueKeys (Data, Keys);
  return Answers.Status ();
}
