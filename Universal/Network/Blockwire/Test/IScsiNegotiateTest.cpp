// The operational stage: the offer's keys in their order, and the target's
// answers applied by each key's rule, out-of-range and unasked-for answers
// refused. Redirections: which "TargetAddress" values lead somewhere.
#include "../IScsiSession.h"
#include "BlockwireTestSupport.h"
#include "ScriptedTarget.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using scripted::KeyList;

// Works on the negotiation alone, without a connection: SetUp builds a session and a connection
// record as they stand in the operational stage. Apply queues an answer text as if it had been
// received and lets IScsiApplyTargetKeys work it into both records. The offer, the redirection and
// the answers are all tested on these same two records.
class NegotiateTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    memset(&Session, 0, sizeof(Session));
    // Has to follow the memset, which would wipe the defaults. They are also the values that the
    // offer carries and that answers are weighed against.
    IScsiSessionDefaults(&Session, FALSE);
    memset(&Conn, 0, sizeof(Conn));
    // IScsiApplyTargetKeys is given only the connection and reaches the session through this
    // pointer.
    Conn.Session = &Session;
    Conn.CurrentStage = ISCSI_LOGIN_OPERATIONAL_NEGOTIATION;
    Conn.MaxRecvDataSegmentLength = ISCSI_DEFAULT_MAX_RECV_DATA_SEGMENT_LENGTH;
    NbufQueueInit(&Conn.RspQue);
  }
  void TearDown() override {
    // Buffers still queued count as taken from the pool, so the queue is emptied before the leak
    // check.
    NbufQueueFlush(&Conn.RspQue);
    EXPECT_EQ(PoolTaken(), 0);
    BlockwireFirmwareTest::TearDown();
  }

  EFI_STATUS Apply(const KeyList &Keys) {
    scripted::Bytes Text = scripted::KeyText(Keys);
    // One byte more than the text, so an empty answer still asks for a buffer of nonzero size.
    NetBuf *Buffer = NbufAlloc((UINT32)Text.size() + 1);
    if (!Text.empty()) {
      memcpy(NbufClaimSpace(Buffer, (UINT32)Text.size(), FALSE), Text.data(), Text.size());
    }
    NbufQueueAppend(&Conn.RspQue, Buffer);
    // The status is kept while the queue is flushed. Every call therefore leaves an empty queue,
    // so answers never add up from one call to the next.
    EFI_STATUS Status = IScsiApplyTargetKeys(&Conn);
    NbufQueueFlush(&Conn.RspQue);
    return Status;
  }

  // The plain answers with one key replaced (an empty value removes it).
  static KeyList With(const std::string &Key, const std::string &Value) {
    KeyList Keys;
    bool Found = false;
    // The order of the plain answers is kept and the new value takes the old one's place.
    for (auto &Pair : scripted::PlainAnswers()) {
      if (Pair.first == Key) {
        Found = true;
        if (!Value.empty()) Keys.push_back({Key, Value});
      } else {
        Keys.push_back(Pair);
      }
    }
    // A key the plain answers lack goes at the end. This is how answers that were never offered,
    // such as OFMarker, are made.
    if (!Found) Keys.push_back({Key, Value});
    return Keys;
  }

  IScsiSessionRecord Session;
  IScsiConnectionRecord Conn;
};

TEST_F(NegotiateTest, TheOfferCarriesEveryKeyInItsOrderWithTheSessionsValues) {
  NetBuf *Pdu = NbufAlloc(ISCSI_LOGIN_PDU_SIZE);
  // The header's space is claimed first because the keys are written behind it, and the writer
  // also keeps the header's data segment length up to date.
  memset(NbufClaimSpace(Pdu, ISCSI_BHS_SIZE, FALSE), 0, ISCSI_BHS_SIZE);
  ASSERT_EQ(IScsiWriteOperationalKeys(&Conn, Pdu), EFI_SUCCESS);
  scripted::Pdu Sent;
  Sent.Data.resize(Pdu->TotalSize - ISCSI_BHS_SIZE);
  NbufCopyOut(Pdu, ISCSI_BHS_SIZE, (UINT32)Sent.Data.size(), Sent.Data.data());
  uint8_t Header[ISCSI_BHS_SIZE];
  NbufCopyOut(Pdu, 0, ISCSI_BHS_SIZE, Header);
  // The length in the header has to match the bytes that follow the header exactly.
  EXPECT_EQ(IScsiDataSegmentLength(Header), Sent.Data.size());
  NbufRelease(Pdu);
  KeyList Expected = {{"HeaderDigest", "None"},          {"DataDigest", "None"},
                      {"ErrorRecoveryLevel", "0"},       {"InitialR2T", "No"},
                      {"ImmediateData", "Yes"},          {"MaxRecvDataSegmentLength", "65536"},
                      {"MaxBurstLength", "262144"},      {"FirstBurstLength", "65536"},
                      {"MaxConnections", "1"},           {"DataPDUInOrder", "Yes"},
                      {"DataSequenceInOrder", "Yes"},    {"DefaultTime2Wait", "2"},
                      {"DefaultTime2Retain", "20"},      {"MaxOutstandingR2T", "1"}};
  // KeyList compares in order, so a key that moved fails this as surely as a wrong value.
  EXPECT_EQ(Sent.Keys(), Expected);
}

TEST_F(NegotiateTest, EachAnswerFollowsItsKeysRule) {
  struct Case {
    const char *What;
    KeyList Answers;
    EFI_STATUS Status;
    // Left null where the status alone says enough, as it does for every refused answer.
    std::function<void(const IScsiSessionRecord &, const IScsiConnectionRecord &)> Check;
  };
  // Offered and answered values combine by key. MaxBurstLength takes the smaller, so 262144
  // against 16384 gives 16384. ImmediateData is Yes AND No, giving No, and InitialR2T is No OR
  // Yes, giving Yes. MaxRecvDataSegmentLength is simply what the target states. The value
  // 4294983680 is 2^32 + 16384: cut to 32 bits it would pass for a valid 16384, so it has to be
  // refused.
  Case Cases[] = {
      {"the plain answers", scripted::PlainAnswers(), EFI_SUCCESS,
       [](auto &S, auto &C) {
         EXPECT_EQ(C.MaxRecvDataSegmentLength, 8192u);
         EXPECT_EQ(S.MaxBurstLength, 262144u);
         EXPECT_FALSE(S.InitialR2T);
         EXPECT_TRUE(S.ImmediateData);
       }},
      {"CRC32 for a header digest offered as None", With("HeaderDigest", "CRC32"), EFI_PROTOCOL_ERROR, nullptr},
      {"a digest neither None nor CRC32", With("DataDigest", "MD5"), EFI_PROTOCOL_ERROR, nullptr},
      {"no MaxRecvDataSegmentLength keeps 8192", With("MaxRecvDataSegmentLength", ""), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(C.MaxRecvDataSegmentLength, 8192u); }},
      {"the target's receive limit is declarative", With("MaxRecvDataSegmentLength", "262144"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(C.MaxRecvDataSegmentLength, 262144u); }},
      {"a receive limit of 0 would stall every Data-Out", With("MaxRecvDataSegmentLength", "0"), EFI_PROTOCOL_ERROR,
       nullptr},
      {"a receive limit below 512", With("MaxRecvDataSegmentLength", "511"), EFI_PROTOCOL_ERROR, nullptr},
      {"DefaultTime2Wait 0 gives 0", With("DefaultTime2Wait", "0"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.DefaultTime2Wait, 0u); }},
      {"DefaultTime2Wait is the larger", With("DefaultTime2Wait", "5"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.DefaultTime2Wait, 5u); }},
      {"DefaultTime2Wait above 3600", With("DefaultTime2Wait", "3601"), EFI_PROTOCOL_ERROR, nullptr},
      {"DefaultTime2Retain is the smaller", With("DefaultTime2Retain", "7"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.DefaultTime2Retain, 7u); }},
      {"MaxBurstLength is the smaller", With("MaxBurstLength", "16384"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.MaxBurstLength, 16384u); }},
      {"leading blanks and zeros", With("MaxBurstLength", "  0016384"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.MaxBurstLength, 16384u); }},
      {"a number beyond 32 bits does not wrap", With("MaxBurstLength", "4294983680"), EFI_PROTOCOL_ERROR, nullptr},
      {"a number without digits", With("MaxBurstLength", "many"), EFI_PROTOCOL_ERROR, nullptr},
      {"FirstBurstLength is the smaller", With("FirstBurstLength", "8192"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_EQ(S.FirstBurstLength, 8192u); }},
      {"ErrorRecoveryLevel above 2", With("ErrorRecoveryLevel", "3"), EFI_PROTOCOL_ERROR, nullptr},
      {"MaxConnections 0", With("MaxConnections", "0"), EFI_PROTOCOL_ERROR, nullptr},
      {"MaxOutstandingR2T 65536", With("MaxOutstandingR2T", "65536"), EFI_PROTOCOL_ERROR, nullptr},
      {"ImmediateData is an AND", With("ImmediateData", "No"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_FALSE(S.ImmediateData); }},
      {"InitialR2T is an OR", With("InitialR2T", "Yes"), EFI_SUCCESS,
       [](auto &S, auto &C) { EXPECT_TRUE(S.InitialR2T); }},
      {"a yes-or-no key with another value", With("ImmediateData", "Maybe"), EFI_PROTOCOL_ERROR, nullptr},
      {"a required key missing", With("MaxBurstLength", ""), EFI_PROTOCOL_ERROR, nullptr},
      {"InitialR2T may be left out only when it is Yes", With("InitialR2T", ""), EFI_PROTOCOL_ERROR, nullptr},
      {"a key that was never offered", With("OFMarker", "No"), EFI_PROTOCOL_ERROR, nullptr},
      {"TargetAlias is ignored", With("TargetAlias", "disk one"), EFI_SUCCESS, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Undoes the case before. A burst length lowered to 16384 would otherwise stay and take part
    // in the next negotiation.
    IScsiSessionDefaults(&Session, FALSE);
    // This limit lives in the connection, so it is reset separately. A case whose answer leaves
    // the key out expects to find 8192 here.
    Conn.MaxRecvDataSegmentLength = ISCSI_DEFAULT_MAX_RECV_DATA_SEGMENT_LENGTH;
    EXPECT_EQ(Apply(C.Answers), C.Status);
    // After a refusal the records are not looked at, so nothing is promised about keys applied
    // before the faulty one.
    if (C.Check && C.Status == EFI_SUCCESS) {
      C.Check(Session, Conn);
    }
  }
}

TEST_F(NegotiateTest, FirstBurstLengthNeedNotBeAnsweredWhenNoUnsolicitedDataCanFlow) {
  KeyList Answers = With("FirstBurstLength", "");
  // InitialR2T=Yes makes the initiator wait for an R2T and ImmediateData=No keeps data out of the
  // command. Together they leave no first burst to limit, so its key may be missing.
  Answers = [&] {
    KeyList Out;
    for (auto &Pair : Answers) {
      if (Pair.first == "InitialR2T") Pair.second = "Yes";
      if (Pair.first == "ImmediateData") Pair.second = "No";
      Out.push_back(Pair);
    }
    return Out;
  }();
  EXPECT_EQ(Apply(Answers), EFI_SUCCESS);
  EXPECT_TRUE(Session.InitialR2T);
  EXPECT_FALSE(Session.ImmediateData);
  // The session's own value stays when no answer comes.
  EXPECT_EQ(Session.FirstBurstLength, 65536u);
  // Given anyway, it is not a key left over.
  Answers.push_back({"FirstBurstLength", "512"});
  IScsiSessionDefaults(&Session, FALSE);
  EXPECT_EQ(Apply(Answers), EFI_SUCCESS);
  // An empty response queue is a protocol error, not an empty answer.
  EXPECT_EQ(IScsiApplyTargetKeys(&Conn), EFI_PROTOCOL_ERROR);
}

TEST_F(NegotiateTest, ARedirectionTakesTheFirstUsableDottedQuadAddress) {
  // Address and Port count only in the cases that succeed. A missing port means 3260, while a port
  // that is present but empty or malformed makes the whole address unusable.
  struct {
    const char *What;
    KeyList Keys;
    EFI_STATUS Status;
    uint8_t Address[4];
    uint16_t Port;
  } Cases[] = {
      {"address, port and tag", {{"TargetAddress", "10.0.0.5:3261,1"}}, EFI_SUCCESS, {10, 0, 0, 5}, 3261},
      {"address and tag, no port", {{"TargetAddress", "10.0.0.5,1"}}, EFI_SUCCESS, {10, 0, 0, 5}, 3260},
      {"address alone", {{"TargetAddress", "192.168.7.9"}}, EFI_SUCCESS, {192, 168, 7, 9}, 3260},
      {"a host name is skipped", {{"TargetAddress", "disk.example:3261,1"}, {"TargetAddress", "10.1.1.1:3262"}},
       EFI_SUCCESS, {10, 1, 1, 1}, 3262},
      {"an IPv6 literal is skipped", {{"TargetAddress", "[::1]:3260,1"}}, EFI_NOT_FOUND, {}, 0},
      {"a port above 65535 is skipped", {{"TargetAddress", "10.0.0.5:65536,1"}}, EFI_NOT_FOUND, {}, 0},
      {"an empty port is skipped", {{"TargetAddress", "10.0.0.5:,1"}}, EFI_NOT_FOUND, {}, 0},
      {"a port with letters is skipped", {{"TargetAddress", "10.0.0.5:32a"}}, EFI_NOT_FOUND, {}, 0},
      {"not a dotted quad", {{"TargetAddress", "10.0.5:3260"}}, EFI_NOT_FOUND, {}, 0},
      {"no TargetAddress at all", {{"TargetAlias", "x"}}, EFI_NOT_FOUND, {}, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Cleared for each case, so the port still being 0 after a failure shows that the skipped
    // addresses stored none.
    memset(&Session.ConfigData, 0, sizeof(Session.ConfigData));
    scripted::Bytes Text = scripted::KeyText(Case.Keys);
    EXPECT_EQ(IScsiApplyRedirect(&Session, (CHAR8 *)Text.data(), (UINT32)Text.size()), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(memcmp(Session.ConfigData.NvData.TargetIp, Case.Address, 4), 0);
      EXPECT_EQ((uint16_t)Session.ConfigData.NvData.TargetPort, Case.Port);
    } else {
      EXPECT_EQ((uint16_t)Session.ConfigData.NvData.TargetPort, 0);
    }
  }
}

TEST(IScsiSequenceTest, SerialNumbersCompareAcrossTheWrapAndTheWindowOnlyGrows) {
  EXPECT_TRUE(IScsiSequenceIsLater(1, 0));
  // The distance is taken modulo 2^32: from 0xFFFFFFFF to 0 is one step forward, so 0 is the later
  // number.
  EXPECT_TRUE(IScsiSequenceIsLater(0, 0xFFFFFFFF));
  EXPECT_FALSE(IScsiSequenceIsLater(0xFFFFFFFF, 0));
  EXPECT_FALSE(IScsiSequenceIsLater(5, 5));
  UINT32 Expected = 0xFFFFFFFF;
  // The expected number is accepted and Expected moves one on, here across the wrap to 0.
  EXPECT_EQ(IScsiCheckSequence(&Expected, 0xFFFFFFFF), EFI_SUCCESS);
  EXPECT_EQ(Expected, 0u);
  // The same number again now lies behind Expected and counts as a duplicate. The 1 on the next
  // line would skip 0, which is a gap and a protocol error. Neither moves Expected.
  EXPECT_EQ(IScsiCheckSequence(&Expected, 0xFFFFFFFF), EFI_NOT_READY);
  EXPECT_EQ(IScsiCheckSequence(&Expected, 1), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Expected, 0u);

  IScsiSessionRecord Session = {};
  Session.ExpCmdSN = 10;
  Session.MaxCmdSN = 20;
  // MaxCmdSN is passed before ExpCmdSN, the reverse of the order in which they are set above.
  IScsiUpdateCommandWindow(&Session, 30, 12);
  EXPECT_EQ(Session.MaxCmdSN, 30u);
  EXPECT_EQ(Session.ExpCmdSN, 12u);
  IScsiUpdateCommandWindow(&Session, 25, 11);  // older numbers lower nothing
  EXPECT_EQ(Session.MaxCmdSN, 30u);
  EXPECT_EQ(Session.ExpCmdSN, 12u);
  IScsiUpdateCommandWindow(&Session, 40, 50);  // MaxCmdSN < ExpCmdSN - 1: ignored
  EXPECT_EQ(Session.MaxCmdSN, 30u);
  // 49 is exactly ExpCmdSN - 1, the lowest MaxCmdSN allowed. It leaves room for no command, yet
  // both numbers still move up.
  IScsiUpdateCommandWindow(&Session, 49, 50);  // an empty window is a window
  EXPECT_EQ(Session.MaxCmdSN, 49u);
  EXPECT_EQ(Session.ExpCmdSN, 50u);
}

}  // namespace
