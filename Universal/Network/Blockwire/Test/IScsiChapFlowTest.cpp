// CHAP of the security stage against a scripted target: the response
// computation against hashlib vectors, the keys of each request, one-way and
// mutual exchanges, and the target answers that must end the login.
#include "../IScsiSession.h"
#include "BlockwireTestSupport.h"
#include "ChapVectors.h"

#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Sim/Machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using KeyMap = std::map<std::string, std::string>;

// Room for the 48-byte login header that Send claims first, plus 8192 bytes of key text after it.
constexpr uint32_t kRequestSize = 8240;

TEST(IScsiChapResponseTest, MatchesHashlibVectorsAndRefusesSecretsOfTenBytesOrFewer) {
  for (const auto &Vector : kChapResponseVectors) {
    Bytes Challenge = MessageBytes(Vector.ChallengeLength, Vector.ChallengeSeed);
    if (Vector.ChallengeHex != nullptr) {
      uint32_t Length = (uint32_t)Challenge.size();
      // Length goes in as the buffer's capacity and comes back as the decoded size. The text
      // replaces the generated bytes, and the next check makes sure it filled exactly the vector's
      // length.
      ASSERT_EQ(IScsiBinaryTextToBin(Challenge.data(), &Length, Vector.ChallengeHex), EFI_SUCCESS);
      ASSERT_EQ(Length, Vector.ChallengeLength);
    }
    uint8_t Response[16] = {};
    ASSERT_EQ(IScsiChapResponse(Vector.Identifier, Vector.Secret, (uint32_t)strlen(Vector.Secret), Challenge.data(),
                                (uint32_t)Challenge.size(), Response),
              EFI_SUCCESS);
    EXPECT_EQ(Bytes(Response, Response + 16), Bytes(Vector.Response, Vector.Response + 16)) << Vector.Secret;
  }
  // Only the identifier's low byte enters the digest.
  uint8_t Low[16], Wide[16];
  // 0x1FF and 0xFF share the low byte 0xFF, so both calls below must give the same digest. The
  // secret has 11 bytes, the shortest length accepted.
  const uint8_t Challenge[2] = {0xAB, 0x0C};
  IScsiChapResponse(0xFF, "0123456789A", 11, Challenge, 2, Low);
  IScsiChapResponse(0x1FF, "0123456789A", 11, Challenge, 2, Wide);
  EXPECT_EQ(memcmp(Low, Wide, 16), 0);

  // With a 10-byte secret the call must fail before it writes: the zeros put here have to survive
  // it.
  uint8_t Untouched[16] = {};
  EXPECT_EQ(IScsiChapResponse(1, "0123456789", 10, Challenge, 2, Untouched), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Bytes(Untouched, Untouched + 16), Bytes(16, 0));
}

// A target of the security stage that answers as a test scripts it.
class ChapFlowTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    // The session is cleared once per test, while FreshConnection may run many times within one.
    // What the session remembers, such as the configuration and the last challenge sent, therefore
    // outlives a connection.
    memset(&Session, 0, sizeof(Session));
    FreshConnection();
    strcpy(Session.InitiatorName, "iqn.2026-12.org.quil:initiator");
    strcpy(Session.ConfigData.NvData.TargetName, "iqn.2026-12.org.quil:disk");
    // One-way CHAP is the default; a test that wants another type calls Configure again before its
    // first request.
    Configure(ISCSI_CHAP_UNI);
  }
  void TearDown() override {
    // A test may leave buffers in the response queue, as the one with the garbage text does. They
    // must be released before the pool is counted, or they would show up as a leak.
    NbufQueueFlush(&Conn.RspQue);
    EXPECT_EQ(PoolTaken(), 0) << "pool blocks left behind";
    BlockwireFirmwareTest::TearDown();
  }

  // Every login uses a new connection record.
  void FreshConnection() {
    // Clearing the record also puts AuthStep back to the start of the exchange. It forgets the
    // queue's links without releasing buffers, so the queue must be empty by now; Answer sees to
    // that by flushing it after each read.
    memset(&Conn, 0, sizeof(Conn));
    Conn.Session = &Session;
    NbufQueueInit(&Conn.RspQue);
  }

  // Writes into the session, so the settings hold across FreshConnection. The secrets go in as C
  // strings, and bytes behind the new NUL keep their old content.
  void Configure(uint8_t Type) {
    IScsiPortChapVariable &Config = Session.AuthData.AuthConfig;
    Config.CHAPType = Type;
    strcpy(Config.CHAPName, "quil-initiator");
    strcpy(Config.CHAPSecret, kSecret);
    strcpy(Config.ReverseCHAPName, "quil-target");
    strcpy(Config.ReverseCHAPSecret, kReverseSecret);
  }

  // What a test sees of one request. The map loses the order of the keys, so comparisons do not
  // depend on it; a repeated key is caught while the map is filled.
  struct Request {
    EFI_STATUS Status;
    KeyMap Keys;
    bool Transit;
  };

  // One request of the security stage, its keys read back from the PDU.
  Request Send() {
    NetBuf *Pdu = NbufAlloc(kRequestSize);
    // Send returns a value, so it can use only the EXPECT_ checks; the ASSERT_ ones need a
    // function returning void.
    EXPECT_NE(Pdu, nullptr);
    // The header space has to be claimed before the keys are written: IScsiChapWriteKeys refuses a
    // buffer without it and stores the length and flags there.
    UINT8 *Header = NbufClaimSpace(Pdu, sizeof(ISCSI_LOGIN_REQUEST), FALSE);
    memset(Header, 0, sizeof(ISCSI_LOGIN_REQUEST));
    Request Out;
    Out.Status = IScsiChapWriteKeys(&Conn, Pdu);
    auto *Login = (ISCSI_LOGIN_REQUEST *)Header;
    // The length is a 24-bit big-endian number: the bytes 00 01 02 would give 258. It must equal
    // the text behind the header exactly, with no padding counted.
    uint32_t SegmentLength = (Login->DataSegmentLength[0] << 16) | (Login->DataSegmentLength[1] << 8) |
                             Login->DataSegmentLength[2];
    EXPECT_EQ(SegmentLength, Pdu->TotalSize - 48);
    std::string Text(Pdu->TotalSize - 48, '\0');
    NbufCopyOut(Pdu, 48, (UINT32)Text.size(), (UINT8 *)Text.data());
    // Every pair ends in a NUL, the last one too. For "A=1\0B=2\0" the first End is 3 and Start
    // moves to 4; the second End is 7 and Start becomes 8, the size of the text, which ends the
    // loop.
    for (size_t Start = 0; Start < Text.size();) {
      size_t End = Text.find('\0', Start);
      std::string Pair = Text.substr(Start, End - Start);
      size_t Equal = Pair.find('=');
      EXPECT_NE(Equal, std::string::npos) << Pair;
      // Counted before the assignment below, which would create the key and hide a repeat by
      // overwriting its value.
      EXPECT_EQ(Out.Keys.count(Pair.substr(0, Equal)), 0u) << "key written twice: " << Pair;
      Out.Keys[Pair.substr(0, Equal)] = Pair.substr(Equal + 1);
      Start = End + 1;
    }
    Out.Transit = (Login->Flags & ISCSI_LOGIN_REQ_PDU_FLAG_TRANSIT) != 0;
    NbufRelease(Pdu);
    return Out;
  }

  // One response: the pairs (in order) become the response queue's data,
  // split over two buffers as a continued response would be.
  EFI_STATUS Answer(const std::vector<std::pair<std::string, std::string>> &Pairs) {
    std::string Text;
    for (const auto &Pair : Pairs) {
      Text += Pair.first + "=" + Pair.second;
      Text += '\0';
    }
    // The cut falls wherever the middle is, even inside a key, so the reader has to join the
    // buffers first. "CHAP_A=5\0" has 9 bytes and splits into "CHAP" and "_A=5\0".
    size_t Half = Text.size() / 2;
    for (const std::string &Part : {Text.substr(0, Half), Text.substr(Half)}) {
      // One byte more than needed, so that an empty part still asks for a buffer of nonzero size.
      // Answer({}) queues two buffers without data.
      NetBuf *Buffer = NbufAlloc((UINT32)Part.size() + 1);
      if (!Part.empty()) {
        memcpy(NbufClaimSpace(Buffer, (UINT32)Part.size(), FALSE), Part.data(), Part.size());
      }
      NbufQueueAppend(&Conn.RspQue, Buffer);
    }
    EFI_STATUS Status = IScsiChapReadKeys(&Conn);
    // Flushed whatever the status was, so that the next answer does not start with the keys of
    // this one.
    NbufQueueFlush(&Conn.RspQue);
    return Status;
  }

  // The target's own computation of a CHAP response (the MD5 is checked
  // against hashlib elsewhere).
  static Bytes TargetResponse(uint8_t Identifier, const char *Secret, const Bytes &Challenge) {
    // The digest runs over the identifier as one byte, then the secret without its NUL, then the
    // challenge, in that order; any other order gives a different response.
    Md5State Ctx;
    Md5Init(&Ctx);
    Md5Update(&Ctx, &Identifier, 1);
    Md5Update(&Ctx, Secret, strlen(Secret));
    Md5Update(&Ctx, Challenge.data(), Challenge.size());
    Bytes Digest(16);
    Md5Final(&Ctx, Digest.data());
    return Digest;
  }

  // Requests 0 and 1 with their answers: the exchange stands at step 2.
  void AgreeOnChap() {
    // Keeps the alternation the state machine demands: each request must be written before its
    // answer is read, because both move AuthStep.
    Request First = Send();
    ASSERT_EQ(First.Status, EFI_SUCCESS);
    ASSERT_EQ(Answer({{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}}), EFI_SUCCESS);
    Request Second = Send();
    ASSERT_EQ(Second.Status, EFI_SUCCESS);
    EXPECT_EQ(Second.Keys, (KeyMap{{"CHAP_A", "5"}}));
    EXPECT_FALSE(Second.Transit);
  }

  // Step 2 answered with the fixed challenge; the exchange stands at step 3.
  void ChallengeInitiator() {
    // Identifier 42 and kChallenge are fixed, so tests can compute the expected CHAP_R on their
    // own. Reading this answer also computes the initiator's response, which the next Send only
    // writes out.
    AgreeOnChap();
    ASSERT_EQ(Answer({{"CHAP_A", "5"}, {"CHAP_I", "42"}, {"CHAP_C", UpperHex(kChallenge)}}), EFI_SUCCESS);
  }

  // The secrets have 16 and 15 characters: above the minimum of 11, and short enough to fit with
  // their NUL in the 17-byte field. They differ because a proof made with the initiator's own
  // secret is refused.
  static constexpr const char *kSecret = "initiator-key-01";
  static constexpr const char *kReverseSecret = "target-key-0002";
  const Bytes kChallenge = MessageBytes(24, 9);

  IScsiSessionRecord Session;
  IScsiConnectionRecord Conn;
};

TEST_F(ChapFlowTest, WithoutChapTheFirstRequestAsksToTransitAndNoneIsAccepted) {
  Configure(ISCSI_CHAP_AUTH_NONE);
  Request First = Send();
  ASSERT_EQ(First.Status, EFI_SUCCESS);
  EXPECT_EQ(First.Keys, (KeyMap{{"InitiatorName", "iqn.2026-12.org.quil:initiator"}, {"SessionType", "Normal"},
                                {"TargetName", "iqn.2026-12.org.quil:disk"}, {"AuthMethod", "None"}}));
  EXPECT_TRUE(First.Transit);
  // "0300" must be read as decimal 300, not as octal, and the extra TargetAlias key must not fail
  // the login.
  EXPECT_EQ(Answer({{"TargetPortalGroupTag", "0300"}, {"AuthMethod", "None"}, {"TargetAlias", "x"}}), EFI_SUCCESS);
  EXPECT_EQ(Session.TargetPortalGroupTag, 300);
  EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_ONE);
}

TEST_F(ChapFlowTest, OneWayChapAnswersTheTargetsChallengeAndTransits) {
  Request First = Send();
  // Looking up a missing key yields an empty string, so an absent AuthMethod fails here as a
  // mismatch.
  EXPECT_EQ(First.Keys["AuthMethod"], "CHAP");
  EXPECT_FALSE(First.Transit);
  ASSERT_EQ(Answer({{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}}), EFI_SUCCESS);
  EXPECT_EQ(Session.TargetPortalGroupTag, 1);
  Request Second = Send();
  EXPECT_EQ(Second.Keys, (KeyMap{{"CHAP_A", "5"}}));
  ASSERT_EQ(Answer({{"CHAP_A", "5"}, {"CHAP_I", "42"}, {"CHAP_C", UpperHex(kChallenge)}}), EFI_SUCCESS);
  EXPECT_EQ(Session.AuthData.InIdentifier, 42u);
  EXPECT_EQ(Bytes(Session.AuthData.InChallenge, Session.AuthData.InChallenge + Session.AuthData.InChallengeLength),
            kChallenge);

  Request Third = Send();
  ASSERT_EQ(Third.Status, EFI_SUCCESS);
  EXPECT_TRUE(Third.Transit);
  // The size is checked before the lookups below, because operator[] would add a missing key and
  // change the count.
  EXPECT_EQ(Third.Keys.size(), 2u);
  EXPECT_EQ(Third.Keys["CHAP_N"], "quil-initiator");
  EXPECT_EQ(Third.Keys["CHAP_R"], UpperHex(TargetResponse(42, kSecret, kChallenge)));
  // "0x" and two digits for each of the 16 digest bytes: 2 + 32 = 34.
  EXPECT_EQ(Third.Keys["CHAP_R"].size(), 34u);
  EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_THREE);
  // In one-way CHAP the target proves nothing, so an answer without keys is accepted; the same
  // answer fails in mutual CHAP.
  EXPECT_EQ(Answer({}), EFI_SUCCESS);  // the target transits
}

TEST_F(ChapFlowTest, MutualChapSendsAFreshChallengeAndAcceptsOnlyTheRightProof) {
  // The name must match in full, so both a longer name and a prefix are refused. A short proof
  // decodes and then fails as a security violation, while 17 bytes are already a protocol error.
  struct {
    const char *Label;
    const char *Name;
    bool Base64;
    int Corrupt;  // index of the response byte to flip, or -1
    size_t Length;
    EFI_STATUS Status;
  } Cases[] = {
      {"correct proof", "quil-target", false, -1, 16, EFI_SUCCESS},
      {"correct proof in base64", "quil-target", true, -1, 16, EFI_SUCCESS},
      {"one bit wrong", "quil-target", false, 15, 16, EFI_SECURITY_VIOLATION},
      {"another name", "quil-target2", false, -1, 16, EFI_SECURITY_VIOLATION},
      {"name prefix", "quil-targe", false, -1, 16, EFI_SECURITY_VIOLATION},
      {"short proof", "quil-target", false, -1, 15, EFI_SECURITY_VIOLATION},
      {"oversized proof", "quil-target", false, -1, 17, EFI_PROTOCOL_ERROR},
  };
  // Starts empty, so the first case passes the comparison; from then on each challenge is held
  // against the one before it.
  Bytes PreviousChallenge;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    FreshConnection();
    Configure(ISCSI_CHAP_MUTUAL);
    ChallengeInitiator();
    Request Third = Send();
    ASSERT_EQ(Third.Status, EFI_SUCCESS);
    EXPECT_TRUE(Third.Transit);
    // Mutual CHAP has one step more than the one-way exchange, which stops at step three: here the
    // target's proof is still to come.
    EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_FOUR);
    EXPECT_EQ(Third.Keys["CHAP_R"], UpperHex(TargetResponse(42, kSecret, kChallenge)));

    uint32_t Identifier = 0;
    // The upper limit of 255 holds the identifier to one byte, the form in which it enters the
    // digest.
    ASSERT_EQ(IScsiDecimalTextToValue(Third.Keys["CHAP_I"].c_str(), 255, &Identifier), EFI_SUCCESS);
    EXPECT_EQ(Identifier, Session.AuthData.OutIdentifier);
    Bytes Challenge(16);
    uint32_t Length = 16;
    ASSERT_EQ(Third.Keys["CHAP_C"].size(), 34u);
    ASSERT_EQ(IScsiBinaryTextToBin(Challenge.data(), &Length, Third.Keys["CHAP_C"].c_str()), EFI_SUCCESS);
    ASSERT_EQ(Length, 16u);
    EXPECT_NE(Challenge, PreviousChallenge) << "the initiator's challenge repeats";
    PreviousChallenge = Challenge;

    // The roles are reversed here: the target hashes the initiator's identifier and challenge with
    // the reverse secret.
    Bytes Proof = TargetResponse((uint8_t)Identifier, kReverseSecret, Challenge);
    // A length of 15 drops the last digest byte, 17 appends 0x5A, and 16 leaves the proof as it
    // is.
    Proof.resize(Case.Length, 0x5A);
    if (Case.Corrupt >= 0) {
      // The only corrupted case flips the lowest bit of byte 15, so a comparison that stopped
      // before the last byte would let it through.
      Proof[Case.Corrupt] ^= 0x01;
    }
    std::string ProofText = UpperHex(Proof);
    if (Case.Base64) {
      ASSERT_EQ(Proof.size(), 16u);
      static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      ProofText = "0b";
      // Five groups of three bytes become 20 characters, which leaves byte 15 over. Each group is
      // cut into 6-bit pieces from the top: 00 01 02 gives the indices 0, 0, 4, 2, or "AAEC".
      for (size_t Index = 0; Index < 15; Index += 3) {
        uint32_t Group = (Proof[Index] << 16) | (Proof[Index + 1] << 8) | Proof[Index + 2];
        for (int Shift = 18; Shift >= 0; Shift -= 6) ProofText += Alphabet[(Group >> Shift) & 0x3F];
      }
      // The leftover byte gives two characters, its upper six bits and then its lower two bits
      // shifted up by four, and "==" fills the group. 0xFF would become "/w==".
      ProofText += Alphabet[Proof[15] >> 2];
      ProofText += Alphabet[(Proof[15] & 0x03) << 4];
      ProofText += "==";
    }
    EXPECT_EQ(Answer({{"CHAP_N", Case.Name}, {"CHAP_R", ProofText}}), Case.Status);
  }
}

TEST_F(ChapFlowTest, ReflectionsOfTheInitiatorsOwnChallengeOrSecretAreRefused) {
  // The target's proof made with the initiator's own secret: one secret
  // serving both directions.
  for (bool SameSecrets : {false, true}) {
    // With different secrets the proof fails because its digest is wrong. With equal ones the
    // digest would match the configured reverse secret, so the refusal must come from comparing
    // the two secrets.
    SCOPED_TRACE(SameSecrets ? "both secrets configured alike" : "the target uses the initiator's secret");
    FreshConnection();
    Configure(ISCSI_CHAP_MUTUAL);
    if (SameSecrets) {
      strcpy(Session.AuthData.AuthConfig.ReverseCHAPSecret, kSecret);
    }
    ChallengeInitiator();
    Request Third = Send();
    uint32_t Identifier = 0;
    ASSERT_EQ(IScsiDecimalTextToValue(Third.Keys["CHAP_I"].c_str(), 255, &Identifier), EFI_SUCCESS);
    Bytes Challenge(16);
    uint32_t Length = 16;
    ASSERT_EQ(IScsiBinaryTextToBin(Challenge.data(), &Length, Third.Keys["CHAP_C"].c_str()), EFI_SUCCESS);
    EXPECT_NE(Challenge, kChallenge) << "the initiator never sends the target's challenge back";
    Bytes Proof = TargetResponse((uint8_t)Identifier, kSecret, Challenge);
    EXPECT_EQ(Answer({{"CHAP_N", "quil-target"}, {"CHAP_R", UpperHex(Proof)}}), EFI_SECURITY_VIOLATION);
  }

  // A target challenge equal to the one the initiator sent last.
  FreshConnection();
  Configure(ISCSI_CHAP_MUTUAL);
  ChallengeInitiator();
  Request Third = Send();
  // Only the connection is new. The session still holds the challenge sent in Third, and no newer
  // one has been made when the target returns it, so the initiator can recognise it as its own.
  FreshConnection();
  AgreeOnChap();
  EXPECT_EQ(Answer({{"CHAP_A", "5"}, {"CHAP_I", "9"}, {"CHAP_C", Third.Keys["CHAP_C"]}}), EFI_SECURITY_VIOLATION);
}

TEST_F(ChapFlowTest, MutualChapWithoutTheTargetsProofFails) {
  Configure(ISCSI_CHAP_MUTUAL);
  ChallengeInitiator();
  // The request moves the exchange on to waiting for the proof; the empty answer then lacks CHAP_N
  // and CHAP_R, which is a protocol error and not a security violation.
  ASSERT_EQ(Send().Status, EFI_SUCCESS);
  EXPECT_EQ(Answer({}), EFI_PROTOCOL_ERROR);
}

TEST_F(ChapFlowTest, AuthMethodMustMatchTheConfiguration) {
  // The method answered must be the one configured, in both directions: None is refused when CHAP
  // is set, and CHAP when None is set. The group tag is mandatory, purely decimal and at most
  // 65535, so 65536 and "1x" fail.
  struct {
    uint8_t Type;
    std::vector<std::pair<std::string, std::string>> Keys;
    EFI_STATUS Status;
  } Cases[] = {
      {ISCSI_CHAP_UNI, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_MUTUAL, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "Reject"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_AUTH_NONE, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_UNI, {{"AuthMethod", "CHAP"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_UNI, {{"TargetPortalGroupTag", "1"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_UNI, {{"TargetPortalGroupTag", "65536"}, {"AuthMethod", "CHAP"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_UNI, {{"TargetPortalGroupTag", "1x"}, {"AuthMethod", "CHAP"}}, EFI_PROTOCOL_ERROR},
      {ISCSI_CHAP_AUTH_NONE, {{"TargetPortalGroupTag", "65535"}, {"AuthMethod", "None"}}, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    FreshConnection();
    Configure(Case.Type);
    // No request is sent first: on a fresh connection the reader takes the keys as the answer to
    // the opening request.
    EXPECT_EQ(Answer(Case.Keys), Case.Status) << "type " << (int)Case.Type << ", first key " << Case.Keys[0].first;
  }
}

TEST_F(ChapFlowTest, MalformedChallengesAreRefusedAndTheLimitsHold) {
  // 1024 bytes is the largest challenge accepted, so these two lengths sit on either side of the
  // limit.
  Bytes Largest = MessageBytes(1024, 3);
  Bytes TooLarge = MessageBytes(1025, 3);
  // Decoded matters only for the accepted cases. An odd number of hex digits leaves the last one
  // as a byte of its own, so "0xABC" is AB 0C. The identifiers 0 and 255 are the ends of the
  // range, and 256 is refused.
  struct {
    std::vector<std::pair<std::string, std::string>> Keys;
    EFI_STATUS Status;
    Bytes Decoded;
  } Cases[] = {
      {{{"CHAP_A", "7"}, {"CHAP_I", "1"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5,7"}, {"CHAP_I", "1"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_I", "1"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "256"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "0x01"}, {"CHAP_C", "0xAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0x"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0xABZZ"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "ABCD"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0bAB"}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", UpperHex(TooLarge)}}, EFI_PROTOCOL_ERROR, {}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0xABC"}}, EFI_SUCCESS, {0xAB, 0x0C}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "255"}, {"CHAP_C", "0bAAEC"}}, EFI_SUCCESS, {0x00, 0x01, 0x02}},
      {{{"CHAP_A", "5"}, {"CHAP_I", "0"}, {"CHAP_C", UpperHex(Largest)}}, EFI_SUCCESS, Largest},
  };
  for (const auto &Case : Cases) {
    FreshConnection();
    // Setting the step by hand skips the first two requests, so the answer is read at once as the
    // target's challenge.
    Conn.AuthStep = ISCSI_CHAP_STEP_TWO;
    // The filler keeps bytes left by an earlier case from passing for freshly decoded ones.
    memset(Session.AuthData.InChallenge, 0xEE, sizeof(Session.AuthData.InChallenge));
    // Twelve characters are enough to tell the cases apart; the largest challenges run to more
    // than 2000.
    std::string Label = Case.Keys.back().second.substr(0, 12);
    EXPECT_EQ(Answer(Case.Keys), Case.Status) << Label;
    if (Case.Status == EFI_SUCCESS) {
      const auto &Auth = Session.AuthData;
      EXPECT_EQ(Bytes(Auth.InChallenge, Auth.InChallenge + Auth.InChallengeLength), Case.Decoded) << Label;
      EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_THREE);
    }
  }
}

TEST_F(ChapFlowTest, SecretLengthLimitIsElevenBytes) {
  for (const char *Secret : {"0123456789A", "0123456789"}) {
    FreshConnection();
    Conn.AuthStep = ISCSI_CHAP_STEP_TWO;
    memset(Session.AuthData.AuthConfig.CHAPSecret, 0, sizeof(Session.AuthData.AuthConfig.CHAPSecret));
    strcpy(Session.AuthData.AuthConfig.CHAPSecret, Secret);
    // The two secrets have 11 and 10 characters. The short one already fails while the challenge
    // is read, because the response is computed there and not when the next request is written.
    EFI_STATUS Expected = strlen(Secret) >= 11 ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
    EXPECT_EQ(Answer({{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0xAB0C"}}), Expected) << Secret;
  }
  // A secret filling its 17 bytes without a NUL is read no further than the field.
  FreshConnection();
  Conn.AuthStep = ISCSI_CHAP_STEP_TWO;
  memset(Session.AuthData.AuthConfig.CHAPSecret, 'k', sizeof(Session.AuthData.AuthConfig.CHAPSecret));
  EXPECT_EQ(Answer({{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0xAB0C"}}), EFI_SUCCESS);
  // The expected digest covers exactly 17 bytes of 'k', so reading past the field, or stopping
  // short of its end, would give another result.
  EXPECT_EQ(Bytes(Session.AuthData.CHAPResponse, Session.AuthData.CHAPResponse + 16),
            TargetResponse(1, std::string(17, 'k').c_str(), {0xAB, 0x0C}));
}

TEST_F(ChapFlowTest, StepsOutOfOrderAndRequestsWithoutHeaderAreProtocolErrors) {
  // Step one is the initiator's turn to offer CHAP_A, so an answer arriving now is out of order.
  Conn.AuthStep = ISCSI_CHAP_STEP_ONE;
  EXPECT_EQ(Answer({{"CHAP_A", "5"}}), EFI_PROTOCOL_ERROR);
  Conn.AuthStep = 9;
  EXPECT_EQ(Answer({}), EFI_PROTOCOL_ERROR);
  Conn.AuthStep = ISCSI_CHAP_STEP_TWO;
  // Step two waits for the target's challenge, so it is the writing of a request that is refused
  // here.
  EXPECT_EQ(Send().Status, EFI_PROTOCOL_ERROR);

  NetBuf *Empty = NbufAlloc(kRequestSize);
  // The opening step can normally be written, which leaves the unclaimed header as the reason for
  // the error. The buffer must also stay empty.
  Conn.AuthStep = ISCSI_AUTH_INITIAL;
  EXPECT_EQ(IScsiChapWriteKeys(&Conn, Empty), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Empty->TotalSize, 0u);
  NbufRelease(Empty);

  // A response text that is not key=value pairs cannot be split.
  NetBuf *Garbage = NbufAlloc(8);
  // The text is terminated but has no '=', so it is no pair. The explicit count of 5 takes in the
  // NUL.
  memcpy(NbufClaimSpace(Garbage, 5, FALSE), "CHAP\0", 5);
  NbufQueueAppend(&Conn.RspQue, Garbage);
  // Text that cannot be split is reported with this status, not as a protocol error. Answer is
  // bypassed here, so the buffer stays queued until TearDown flushes it.
  EXPECT_EQ(IScsiChapReadKeys(&Conn), EFI_OUT_OF_RESOURCES);
}

TEST_F(ChapFlowTest, SecretsNeverReachTheDebugLog) {
  sim::Machine::Current().ClearDebugLog();
  Configure(ISCSI_CHAP_MUTUAL);
  ChallengeInitiator();
  Send();
  // A proof of the right length but the wrong content takes the refusal path, where a message
  // about the secrets would be most likely.
  Answer({{"CHAP_N", "quil-target"}, {"CHAP_R", UpperHex(Bytes(16, 0))}});
  Configure(ISCSI_CHAP_UNI);
  // Ten characters, one below the minimum, so the too-short path runs as well and its messages are
  // searched too.
  strcpy(Session.AuthData.AuthConfig.CHAPSecret, "shortsecre");
  Conn.AuthStep = ISCSI_CHAP_STEP_TWO;
  Answer({{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0xAB"}});
  const std::string &Log = sim::Machine::Current().DebugLog();
  // Shows that messages were captured at all; with an empty log the three searches below would
  // pass without proving anything.
  EXPECT_NE(Log.find("mutual CHAP"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(kSecret), std::string::npos);
  EXPECT_EQ(Log.find(kReverseSecret), std::string::npos);
  EXPECT_EQ(Log.find("shortsecre"), std::string::npos);
}

TEST_F(ChapFlowTest, RandomBytesDifferFromCallToCallWithAndWithoutRdRand) {
  for (bool HasRdRand : {false, true}) {
    // Taken by reference, so that the assignment below changes the simulated processor itself.
    // Index 2 is ECX of CPUID leaf 1, whose bit 30 (0x40000000) announces RDRAND.
    auto &Leaf = sim::Machine::Current().Cpu().Cpuid[{1, 0xFFFFFFFF}];
    Leaf[2] = HasRdRand ? 0x40000000u : 0;
    Bytes First(40), Second(40);
    IScsiRandomBytes(First.data(), First.size());
    IScsiRandomBytes(Second.data(), Second.size());
    EXPECT_NE(First, Second) << "RDRAND " << HasRdRand;
    // The vectors start as zeros, so a call that wrote nothing would be caught here.
    EXPECT_NE(First, Bytes(40, 0)) << "RDRAND " << HasRdRand;
  }
}

}  // namespace
