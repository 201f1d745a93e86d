// libFuzzer target: the target's keys of the security stage, at every CHAP
// step and with each CHAP configuration, as the login would read them, and
// the initiator's next request written after them. Byte 0 chooses the CHAP
// type (bits 0-1) and the step (bits 2-4); the rest is the response text.
#include "../IScsiSession.h"
#include "FuzzFirmware.h"

#include <Library/BaseMemoryLib.h>
#include <Sim/Fuzz.h>

#include <cstring>

namespace {

// The last challenge the initiator sent, so that reflections can be tried.
constexpr UINT8 kOutChallenge[ISCSI_CHAP_OUT_CHALLENGE_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  blockwirefuzz::StartFirmwareOnce();
  return 0;
}

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > ISCSI_LOGIN_KEY_SPACE) {
    return -1;
  }
  blockwirefuzz::PoolCheck Check;

  static IScsiSessionRecord Session;
  static IScsiConnectionRecord Conn;
  memset(&Session, 0, sizeof(Session));
  IScsiSessionDefaults(&Session, FALSE);
  strcpy(Session.InitiatorName, "iqn.2026-12.org.quil:initiator");
  strcpy(Session.ConfigData.NvData.TargetName, "iqn.2026-12.org.quil:disk");
  IScsiPortChapVariable &Chap = Session.AuthData.AuthConfig;
  Chap.CHAPType = (UINT8)(Data[0] & 3) % 3;
  strcpy(Chap.CHAPName, "quil-initiator");
  strcpy(Chap.CHAPSecret, "initiator-key1");
  strcpy(Chap.ReverseCHAPName, "quil-target");
  strcpy(Chap.ReverseCHAPSecret, "target-key-02");
  CopyMem(Session.AuthData.OutChallenge, kOutChallenge, sizeof(kOutChallenge));
  Session.AuthData.OutChallengeLength = sizeof(kOutChallenge);
  memset(&Conn, 0, sizeof(Conn));
  Conn.Session = &Session;
  Conn.AuthStep = (UINT8)((Data[0] >> 2) & 7);
  NbufQueueInit(&Conn.RspQue);

  // The text in an exactly-sized block, so that reads past it are seen.
  size_t Length = Size - 1;
  NetBuf *Text = NbufAlloc((UINT32)Length + 1);
  if (Text == nullptr) {
    return 0;
  }
  if (Length != 0) {
    memcpy(NbufClaimSpace(Text, (UINT32)Length, FALSE), Data + 1, Length);
  }
  NbufQueueAppend(&Conn.RspQue, Text);
  EFI_STATUS Status = IScsiChapReadKeys(&Conn);
  NbufQueueFlush(&Conn.RspQue);

  if (!EFI_ERROR(Status)) {
    NetBuf *Request = NbufAlloc(ISCSI_LOGIN_PDU_SIZE);
    if (Request != nullptr) {
      memset(NbufClaimSpace(Request, ISCSI_BHS_SIZE, FALSE), 0, ISCSI_BHS_SIZE);
      IScsiChapWriteKeys(&Conn, Request);
      NbufRelease(Request);
    }
  }
  return 0;
}
