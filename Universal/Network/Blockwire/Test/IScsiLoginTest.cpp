// Logins against targets the tests script: the request headers and their
// sequence numbers, the rules a response must keep, continued responses,
// a target that does not transit at once, redirection, and targets that
// never answer, cannot be reached or refuse the connection.
#include "BlockwireTestSupport.h"
#include "ScriptedTarget.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using scripted::KeyList;
using scripted::Pdu;
using scripted::Peer;

// Each test hands a scripted::Target a lambda that plays the target's side of a connection,
// reading requests with P.Next() and answering with P.Send(). LoginTo then points Port at that
// target and runs the whole login, so the status it returns and the fields left in Port->Session
// are what the tests examine. Scripts usually end in WaitForClose, leaving it to the initiator to
// drop the connection.
class LoginTest : public PortTest {
 protected:
  // The port number comes from the target, so the target has to exist before this is called.
  // Configuring on every call lets one test log in to several targets in turn with the same Port.
  EFI_STATUS LoginTo(scripted::Target &Target) {
    Configure(Target.Port(), "iqn.2026-12.org.quil:disk", 1);
    return IScsiLoginSession(Port);
  }
};

TEST_F(LoginTest, RequestsCarryTheSessionsNumbersAndTheLoginReachesTheFullFeaturePhase) {
  // Requests and Lock are declared before Target and so destroyed after it, because the script
  // holds references to both.
  std::vector<Pdu> Requests;
  std::mutex Lock;
  scripted::Target Target([&](Peer &P, unsigned) {
    Pdu First = P.Next();
    // T is set here, which ends the security stage. The tag 7 is sent only in this answer and must
    // turn up in the session below.
    P.Send(scripted::LoginResponse(First, P, true, {{"TargetPortalGroupTag", "7"}, {"AuthMethod", "None"}}));
    Pdu Second = P.Next();
    {
      // Kept before the last answer: once it is sent the test may look.
      std::lock_guard<std::mutex> Guard(Lock);
      Requests = {First, Second};
    }
    // The TSIH is given only in the answer that ends the login. Requests before it carry 0 there,
    // which the loop below checks.
    P.Send(scripted::LoginResponse(Second, P, true, scripted::PlainAnswers(), scripted::kTsih));
    P.WaitForClose();
  });
  ASSERT_EQ(LoginTo(Target), EFI_SUCCESS);
  IScsiSessionRecord &Session = Port->Session;
  EXPECT_EQ(Session.State, ISCSI_SESSION_STATE_LOGGED_IN);
  EXPECT_EQ(Session.Tsih, scripted::kTsih);
  EXPECT_EQ(Session.TargetPortalGroupTag, 7);
  EXPECT_EQ(Session.ExpCmdSN, 1u);
  EXPECT_EQ(Session.MaxCmdSN, 64u);
  // Aborting an established session leaves it FAILED, whereas a login that fails leaves it FREE,
  // as the next test shows.
  IScsiAbortSession(&Session);
  EXPECT_EQ(Session.State, ISCSI_SESSION_STATE_FAILED);

  std::lock_guard<std::mutex> Guard(Lock);
  ASSERT_EQ(Requests.size(), 2u);
  for (size_t Index = 0; Index < 2; Index++) {
    const Pdu &Request = Requests[Index];
    SCOPED_TRACE(Index);
    // The login opcode 0x03 with the immediate bit 0x40.
    EXPECT_EQ(Request.Header[0], 0x43);
    EXPECT_EQ(Request.Header[2], 0);  // versions
    EXPECT_EQ(Request.Header[3], 0);
    // The ISID fills bytes 8 to 13, and the TSIH follows at 14.
    EXPECT_EQ(scripted::Bytes(Request.Header.begin() + 8, Request.Header.begin() + 14),
              scripted::Bytes({0x12, 0x54, 0x00, 0x12, 0x34, 0x56}));
    EXPECT_EQ(scripted::Get16(Request.Header, 14), 0) << "TSIH";
    EXPECT_EQ(Request.Itt(), 1u) << "not advanced by logins";
    EXPECT_EQ(scripted::Get16(Request.Header, 20), 1) << "CID";
    EXPECT_EQ(Request.Field32(24), 1u) << "CmdSN, not advanced by logins";
    EXPECT_EQ(Request.Data.back(), 0) << "every key ends with a NUL";
  }
  // The flags byte holds T in 0x80, the current stage in bits 2 and 3 and the next stage in bits 0
  // and 1. So 0x80 | 0 << 2 | 1 gives 0x81 here, and 0x80 | 1 << 2 | 3 gives 0x87 for the second
  // request.
  EXPECT_EQ(Requests[0].Flags(), 0x81) << "T, security to operational";
  EXPECT_EQ(Requests[1].Flags(), 0x87) << "T, operational to full feature";
  EXPECT_EQ(Requests[0].Field32(28), 0u) << "ExpStatSN before any status";
  // One past the status number of the first response, which was therefore 100.
  EXPECT_EQ(Requests[1].Field32(28), 101u);
  EXPECT_EQ(Requests[0].KeyMap()["TargetName"], "iqn.2026-12.org.quil:disk");
  EXPECT_EQ(Requests[0].KeyMap()["AuthMethod"], "None");
}

TEST_F(LoginTest, ResponsesBreakingTheExchangeRulesEndTheLogin) {
  struct Case {
    const char *What;
    // Changes a response that was built correct, so the status can be put down to that one change.
    std::function<void(Pdu &Response)> Spoil;
    EFI_STATUS Status;
  };
  // The correct answer to the first request has flags 0x81. Setting C makes it 0xC1, the wrong
  // current stage makes it 0x85, and the wrong next stage makes it 0x83, a jump to full feature
  // when only operational was asked for. Bytes 36 and 37 are the status class and detail, class 1
  // being a redirection.
  Case Cases[] = {
      {"T and C both set", [](Pdu &R) { R.Header[1] |= 0x40; }, EFI_PROTOCOL_ERROR},
      {"another current stage", [](Pdu &R) { R.Header[1] = (uint8_t)((R.Header[1] & ~0x0C) | 0x04); },
       EFI_PROTOCOL_ERROR},
      {"a next stage not asked for", [](Pdu &R) { R.Header[1] = (uint8_t)((R.Header[1] & ~0x03) | 0x03); },
       EFI_PROTOCOL_ERROR},
      {"another ISID", [](Pdu &R) { R.Header[13] ^= 1; }, EFI_PROTOCOL_ERROR},
      {"another task tag", [](Pdu &R) { scripted::Put32(R.Header, 16, 2); }, EFI_PROTOCOL_ERROR},
      {"not a login response", [](Pdu &R) { R.Header[0] = 0x24; }, EFI_PROTOCOL_ERROR},
      {"a target error", [](Pdu &R) { R.Header[36] = 2; R.Header[37] = 1; }, EFI_PROTOCOL_ERROR},
      {"a redirection without a target address", [](Pdu &R) { R.Header[36] = 1; R.Data.clear(); },
       EFI_PROTOCOL_ERROR},
      {"the first ExpCmdSN not the initiator's CmdSN", [](Pdu &R) { scripted::Put32(R.Header, 28, 9); },
       EFI_PROTOCOL_ERROR},
      {"additional header segments", [](Pdu &R) { R.Header[4] = 1; }, EFI_PROTOCOL_ERROR},
  };
  // All cases share one Port, so each login also starts from whatever the failed one before it
  // left behind.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    scripted::Target Target([&](Peer &P, unsigned) {
      Pdu First = P.Next();
      Pdu Response = scripted::LoginResponse(First, P, true, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}});
      C.Spoil(Response);
      P.Send(Response);
      P.WaitForClose();
    });
    EXPECT_EQ(LoginTo(Target), C.Status);
    EXPECT_EQ(Port->Session.ConnCount, 0u) << "a failed login leaves no connection";
    EXPECT_EQ(Port->Session.State, ISCSI_SESSION_STATE_FREE);
  }
}

TEST_F(LoginTest, ARepeatedStatusNumberIsADuplicateAndEndsTheLogin) {
  scripted::Target Target([&](Peer &P, unsigned) {
    Pdu First = P.Next();
    P.Send(scripted::LoginResponse(First, P, true, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}));
    Pdu Second = P.Next();
    // Steps the number back so the second answer repeats the first one's: 100 arrives where 101 is
    // expected. The result is EFI_NOT_READY, the status IScsiCheckSequence gives for a number
    // already passed, and not the EFI_PROTOCOL_ERROR it gives for a gap.
    P.StatSN--;
    P.Send(scripted::LoginResponse(Second, P, true, scripted::PlainAnswers(), scripted::kTsih));
    P.WaitForClose();
  });
  EXPECT_EQ(LoginTo(Target), EFI_NOT_READY);
}

TEST_F(LoginTest, AContinuedResponseIsFetchedWithEmptyRequestsAndReadWhole) {
  std::vector<Pdu> Requests;
  scripted::Target Target([&](Peer &P, unsigned) {
    Pdu First = P.Next();
    P.Send(scripted::LoginResponse(First, P, true, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}));
    Pdu Request = P.Next();
    // The answer split inside its keys over three PDUs, the first two with C.
    KeyList Answers = scripted::PlainAnswers();
    // The index relies on the order of PlainAnswers. The value differs from the 262144 that the
    // plain answers lead to, so the check below can tell that this text was really read.
    Answers[6].second = "16384";  // MaxBurstLength
    scripted::Bytes Text = scripted::KeyText(Answers);
    // Rounded down, with the last part taking the rest: 100 bytes would be sent as 33, 33 and 34.
    size_t Third = Text.size() / 3;
    for (size_t Part = 0; Part < 3; Part++) {
      // None of the three parts sets T, not even the last. The initiator therefore has to send one
      // more request after the text is complete, and that becomes Requests[2].
      Pdu Response = scripted::LoginResponse(Request, P, false, {});
      if (Part < 2) Response.Header[1] |= 0x40;
      Response.Data.assign(Text.begin() + Part * Third, Part == 2 ? Text.end() : Text.begin() + (Part + 1) * Third);
      P.Send(Response);
      Request = P.Next();
      Requests.push_back(Request);
    }
    P.Send(scripted::LoginResponse(Request, P, true, {}, scripted::kTsih));
    P.WaitForClose();
  });
  ASSERT_EQ(LoginTo(Target), EFI_SUCCESS);
  EXPECT_EQ(Port->Session.MaxBurstLength, 16384u) << "the parts were read as one text";
  // The script stores all three before it sends the answer that lets the login end.
  ASSERT_EQ(Requests.size(), 3u);
  for (size_t Index = 0; Index < 2; Index++) {
    EXPECT_TRUE(Requests[Index].Data.empty()) << "a continuation request carries no keys";
    EXPECT_EQ(Requests[Index].Flags() & 0x80, 0) << "nor asks to transit";
  }
  EXPECT_TRUE(Requests[2].Data.empty());
  EXPECT_EQ(Requests[2].Flags(), 0x87) << "then the initiator asks to transit again";
}

TEST_F(LoginTest, ATargetThatDoesNotTransitAtOnceGetsRequestsWithoutKeys) {
  Pdu Third;
  scripted::Target Target([&](Peer &P, unsigned) {
    Pdu First = P.Next();
    P.Send(scripted::LoginResponse(First, P, true, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}));
    Pdu Second = P.Next();
    // The keys are all answered but T is clear, so the stage is settled without being left.
    P.Send(scripted::LoginResponse(Second, P, false, scripted::PlainAnswers()));
    Third = P.Next();
    P.Send(scripted::LoginResponse(Third, P, true, {}, scripted::kTsih));
    P.WaitForClose();
  });
  ASSERT_EQ(LoginTo(Target), EFI_SUCCESS);
  EXPECT_TRUE(Third.Data.empty()) << "negotiated keys are not offered again";
  EXPECT_EQ(Third.Flags(), 0x87);
  EXPECT_EQ(Port->Session.Tsih, scripted::kTsih);
}

TEST_F(LoginTest, ARedirectionChangesTheTargetAndTheNextLoginGoesThere) {
  // Second comes before First because First's script needs its port number for the address it
  // sends.
  scripted::Target Second([&](Peer &P, unsigned) {
    scripted::PlainLogin(P);
    P.WaitForClose();
  });
  scripted::Target First([&](Peer &P, unsigned) {
    Pdu Request = P.Next();
    std::string Address = "127.0.0.1:" + std::to_string(Second.Port()) + ",1";
    // The host name comes first on purpose: it has to be passed over in favour of the dotted quad
    // behind it.
    P.Send(scripted::LoginResponse(Request, P, false, {{"TargetAddress", "target.example:3260,1"},
                                                       {"TargetAddress", Address}}, 0, 1, 1));
    P.WaitForClose();
  });
  // The login does not follow the redirection itself. It stores the new address, closes the
  // connection and returns this status, and the caller has to log in again.
  EXPECT_EQ(LoginTo(First), EFI_MEDIA_CHANGED);
  EXPECT_EQ((uint16_t)Port->Session.ConfigData.NvData.TargetPort, Second.Port());
  EXPECT_EQ(Port->Session.ConnCount, 0u);
  // Configure is not called again, so this login can reach Second only through the port the
  // redirection stored.
  EXPECT_EQ(IScsiLoginSession(Port), EFI_SUCCESS);
  EXPECT_EQ(Second.Connections(), 1u);
}

using SilentTargetTest = FastClock<LoginTest>;

TEST_F(SilentTargetTest, ATargetThatNeverAnswersTheLoginEndsInATimeOut) {
  scripted::Target Target([&](Peer &P, unsigned) {
    // The request is taken off the connection, so the connect and the send succeed and only the
    // answer is lacking.
    P.Next();
    P.WaitForClose();
  });
  uint64_t Start = hostfw::NowNs();
  EXPECT_EQ(LoginTo(Target), EFI_TIMEOUT);
  // At least 16 seconds, in nanoseconds of the hostfw clock. No upper limit is checked.
  EXPECT_GE(hostfw::NowNs() - Start, 16000000000ull);
  EXPECT_EQ(Port->Session.ConnCount, 0u);
}

TEST_F(SilentTargetTest, AConnectThatIsNeverAnsweredEndsInATimeOut) {
  // A backlog of one, filled: the kernel drops the initiator's SYNs.
  scripted::Target Target([](Peer &, unsigned) {}, false, 0);
  // Has to come before the login. With a free place in the backlog the connect would succeed, and
  // the wait would be for the login answer, as in the test above.
  Target.FillBacklog();
  uint64_t Start = hostfw::NowNs();
  EXPECT_EQ(LoginTo(Target), EFI_TIMEOUT);
  EXPECT_GE(hostfw::NowNs() - Start, 16000000000ull);
}

TEST_F(LoginTest, AClosedPortRefusesTheConnection) {
  uint16_t Closed = 0;
  {
    // Opened only to obtain a port number. The end of this scope closes it, so nothing listens
    // there when the login starts.
    scripted::Target Gone([](Peer &, unsigned) {}, false);
    Closed = Gone.Port();
  }
  Configure(Closed, "iqn.2026-12.org.quil:disk", 1);
  EXPECT_EQ(IScsiLoginSession(Port), EFI_CONNECTION_REFUSED);
}

}  // namespace
