// An iSCSI target played by a test: a listening socket on 127.0.0.1 (an
// ephemeral port) and a thread that runs the test's script for each
// connection it accepts. The script reads the initiator's PDUs and writes
// the answers the test wants, laid out here from RFC 7143 by byte offsets
// (not from the initiator's own header structures), so that the test is a
// second, independent reader and writer of the format.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scripted {

using Bytes = std::vector<uint8_t>;
using KeyList = std::vector<std::pair<std::string, std::string>>;

inline uint32_t Get32(const Bytes &B, size_t At) {
  return ((uint32_t)B[At] << 24) | ((uint32_t)B[At + 1] << 16) | ((uint32_t)B[At + 2] << 8) | B[At + 3];
}
inline uint32_t Get24(const Bytes &B, size_t At) { return ((uint32_t)B[At] << 16) | ((uint32_t)B[At + 1] << 8) | B[At + 2]; }
inline uint16_t Get16(const Bytes &B, size_t At) { return (uint16_t)((B[At] << 8) | B[At + 1]); }
inline void Put32(Bytes &B, size_t At, uint32_t V) {
  B[At] = (uint8_t)(V >> 24);
  B[At + 1] = (uint8_t)(V >> 16);
  B[At + 2] = (uint8_t)(V >> 8);
  B[At + 3] = (uint8_t)V;
}
inline void Put24(Bytes &B, size_t At, uint32_t V) {
  B[At] = (uint8_t)(V >> 16);
  B[At + 1] = (uint8_t)(V >> 8);
  B[At + 2] = (uint8_t)V;
}
inline void Put16(Bytes &B, size_t At, uint16_t V) {
  B[At] = (uint8_t)(V >> 8);
  B[At + 1] = (uint8_t)V;
}

// One PDU: the 48-byte header, the additional header segments, the data segment without its pad.
struct Pdu {
  Bytes Header = Bytes(48, 0);
  Bytes Ahs;
  Bytes Data;

  uint8_t Opcode() const { return Header[0] & 0x3F; }
  uint8_t Flags() const { return Header[1]; }
  uint32_t Field32(size_t At) const { return Get32(Header, At); }
  uint32_t Itt() const { return Get32(Header, 16); }

  // The data segment as key=value texts, in order.
  KeyList Keys() const {
    KeyList Out;
    size_t Start = 0;
    while (Start < Data.size()) {
      size_t End = Start;
      while (End < Data.size() && Data[End] != 0) End++;
      std::string Pair((const char *)Data.data() + Start, End - Start);
      size_t Equal = Pair.find('=');
      Out.push_back({Pair.substr(0, Equal), Equal == std::string::npos ? "" : Pair.substr(Equal + 1)});
      Start = End + 1;
    }
    return Out;
  }
  std::map<std::string, std::string> KeyMap() const {
    std::map<std::string, std::string> Out;
    for (auto &Pair : Keys()) Out[Pair.first] = Pair.second;
    return Out;
  }
};

inline Bytes KeyText(const KeyList &Keys) {
  Bytes Out;
  for (auto &Pair : Keys) {
    std::string Text = Pair.first + "=" + Pair.second;
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.push_back(0);
  }
  return Out;
}

// The target's side of one connection.
class Peer {
 public:
  explicit Peer(int Fd) : Fd(Fd) {}

  // Exactly Length bytes; false when the initiator closed or reset first.
  bool ReadExactly(uint8_t *Into, size_t Length) {
    while (Length > 0) {
      ssize_t Got = recv(Fd, Into, Length, 0);
      if (Got <= 0) {
        Gone = true;
        return false;
      }
      Into += Got;
      Length -= (size_t)Got;
    }
    return true;
  }

  // The next PDU; false when the connection ended.
  bool Read(Pdu *Out) {
    *Out = Pdu();
    if (!ReadExactly(Out->Header.data(), 48)) return false;
    Out->Ahs.resize(Out->Header[4] * 4u);
    if (!Out->Ahs.empty() && !ReadExactly(Out->Ahs.data(), Out->Ahs.size())) return false;
    uint32_t Length = Get24(Out->Header, 5);
    Out->Data.resize(Length);
    uint8_t Pad[4];
    return (Length == 0 || ReadExactly(Out->Data.data(), Length)) &&
           ReadExactly(Pad, (4 - Length % 4) % 4);
  }

  Pdu Next() {
    Pdu Out;
    EXPECT_TRUE(Read(&Out)) << "the initiator ended the connection";
    return Out;
  }

  void SendBytes(const Bytes &Raw) {
    size_t Done = 0;
    while (Done < Raw.size()) {
      ssize_t Sent = send(Fd, Raw.data() + Done, Raw.size() - Done, MSG_NOSIGNAL);
      if (Sent <= 0) return;
      Done += (size_t)Sent;
    }
  }

  // Header, then the data segment with its zero pad. DataSegmentLength is
  // filled in unless Keep says the test set it on purpose.
  void Send(Pdu P, bool KeepLength = false) {
    if (!KeepLength) Put24(P.Header, 5, (uint32_t)P.Data.size());
    Bytes Raw = P.Header;
    Raw.insert(Raw.end(), P.Data.begin(), P.Data.end());
    Raw.resize(Raw.size() + (4 - P.Data.size() % 4) % 4, 0);
    SendBytes(Raw);
  }

  // Waits until the initiator closes or resets the connection (or Ms pass).
  bool WaitForClose(int Ms = 20000) {
    if (Fd < 0) return true;
    uint8_t Byte;
    struct pollfd Wait = {Fd, POLLIN, 0};
    while (poll(&Wait, 1, Ms) > 0) {
      if (recv(Fd, &Byte, 1, 0) <= 0) return true;
    }
    return false;
  }

  // An RST: the connection is closed at once, without a FIN.
  void Reset() {
    struct linger Linger = {1, 0};
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger));
    close(Fd);
    Fd = -1;
    Gone = true;
  }
  void Finish() { shutdown(Fd, SHUT_WR); }

  int Handle() const { return Fd; }

  // Sequence numbers the target keeps.
  uint32_t StatSN = 100;
  uint32_t ExpCmdSN = 1;
  uint32_t MaxCmdSN = 64;
  bool Gone = false;

 private:
  int Fd;
};

// The login response to Request: T, stages, keys and the numbers.
inline Pdu LoginResponse(const Pdu &Request, Peer &P, bool Transit, const KeyList &Keys, uint16_t Tsih = 0,
                         uint8_t StatusClass = 0, uint8_t StatusDetail = 0) {
  Pdu R;
  R.Header[0] = 0x23;
  uint8_t Csg = (Request.Flags() >> 2) & 3;
  uint8_t Nsg = Request.Flags() & 3;
  R.Header[1] = (uint8_t)((Transit ? 0x80 : 0) | (Csg << 2) | (Transit ? Nsg : 0));
  std::memcpy(&R.Header[8], &Request.Header[8], 6);  // ISID
  Put16(R.Header, 14, Tsih);
  Put32(R.Header, 16, Request.Itt());
  Put32(R.Header, 24, P.StatSN++);
  Put32(R.Header, 28, P.ExpCmdSN);
  Put32(R.Header, 32, P.MaxCmdSN);
  R.Header[36] = StatusClass;
  R.Header[37] = StatusDetail;
  R.Data = KeyText(Keys);
  return R;
}

// What a target without authentication answers to the initiator's offer.
inline KeyList PlainAnswers() {
  return {{"HeaderDigest", "None"},       {"DataDigest", "None"},
          {"ErrorRecoveryLevel", "0"},    {"InitialR2T", "No"},
          {"ImmediateData", "Yes"},       {"MaxRecvDataSegmentLength", "8192"},
          {"MaxBurstLength", "262144"},   {"FirstBurstLength", "65536"},
          {"MaxConnections", "1"},        {"DataPDUInOrder", "Yes"},
          {"DataSequenceInOrder", "Yes"}, {"DefaultTime2Wait", "2"},
          {"DefaultTime2Retain", "20"},   {"MaxOutstandingR2T", "1"}};
}

constexpr uint16_t kTsih = 0x1234;

// The security stage without authentication and the operational stage with
// Answers; false when the initiator gave up on the way.
inline bool PlainLogin(Peer &P, const KeyList &Answers = PlainAnswers()) {
  Pdu First;
  if (!P.Read(&First)) return false;
  P.ExpCmdSN = First.Field32(24);
  P.Send(LoginResponse(First, P, true, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}));
  Pdu Second;
  if (!P.Read(&Second)) return false;
  P.Send(LoginResponse(Second, P, true, Answers, kTsih));
  return true;
}

// Data-In for the command: Data at Offset, DataSN, with status when Status >= 0.
inline Pdu DataIn(const Pdu &Command, Peer &P, uint32_t DataSN, uint32_t Offset, const Bytes &Data, int Status = -1,
                  uint8_t ExtraFlags = 0, uint32_t Residual = 0) {
  Pdu R;
  R.Header[0] = 0x25;
  R.Header[1] = ExtraFlags;
  if (Status >= 0) {
    R.Header[1] |= 0x81;
    R.Header[3] = (uint8_t)Status;
    Put32(R.Header, 24, P.StatSN++);
  }
  Put32(R.Header, 16, Command.Itt());
  Put32(R.Header, 20, 0xFFFFFFFF);
  Put32(R.Header, 28, P.ExpCmdSN);
  Put32(R.Header, 32, P.MaxCmdSN);
  Put32(R.Header, 36, DataSN);
  Put32(R.Header, 40, Offset);
  Put32(R.Header, 44, Residual);
  R.Data = Data;
  return R;
}

inline Pdu R2T(const Pdu &Command, Peer &P, uint32_t R2TSN, uint32_t Offset, uint32_t Length, uint32_t Ttt) {
  Pdu R;
  R.Header[0] = 0x31;
  R.Header[1] = 0x80;
  std::memcpy(&R.Header[8], &Command.Header[8], 8);
  Put32(R.Header, 16, Command.Itt());
  Put32(R.Header, 20, Ttt);
  Put32(R.Header, 24, P.StatSN);  // R2T carries the next number without using it
  Put32(R.Header, 28, P.ExpCmdSN);
  Put32(R.Header, 32, P.MaxCmdSN);
  Put32(R.Header, 36, R2TSN);
  Put32(R.Header, 40, Offset);
  Put32(R.Header, 44, Length);
  return R;
}

inline Pdu ScsiResponse(const Pdu &Command, Peer &P, uint8_t Status, uint8_t Flags = 0, uint32_t Residual = 0,
                        const Bytes &Sense = {}, uint8_t Response = 0, uint32_t BiResidual = 0) {
  Pdu R;
  R.Header[0] = 0x21;
  R.Header[1] = (uint8_t)(0x80 | Flags);
  R.Header[2] = Response;
  R.Header[3] = Status;
  Put32(R.Header, 16, Command.Itt());
  Put32(R.Header, 24, P.StatSN++);
  Put32(R.Header, 28, ++P.ExpCmdSN);
  Put32(R.Header, 32, ++P.MaxCmdSN);
  Put32(R.Header, 40, BiResidual);
  Put32(R.Header, 44, Residual);
  if (!Sense.empty()) {
    R.Data = {(uint8_t)(Sense.size() >> 8), (uint8_t)Sense.size()};
    R.Data.insert(R.Data.end(), Sense.begin(), Sense.end());
  }
  return R;
}

inline Pdu NopIn(Peer &P, uint32_t Itt, uint32_t StatSN) {
  Pdu R;
  R.Header[0] = 0x20;
  R.Header[1] = 0x80;
  Put32(R.Header, 16, Itt);
  Put32(R.Header, 20, 0xFFFFFFFF);
  Put32(R.Header, 24, StatSN);
  Put32(R.Header, 28, P.ExpCmdSN);
  Put32(R.Header, 32, P.MaxCmdSN);
  return R;
}

using Script = std::function<void(Peer &, unsigned Connection)>;

// Listens on 127.0.0.1 and runs Run for each accepted connection, one after
// the other; Accept false leaves connections in the backlog unaccepted.
class Target {
 public:
  explicit Target(Script Run, bool Accept = true, int Backlog = 8) : Run(std::move(Run)) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int On = 1;
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(Listener, (sockaddr *)&Address, sizeof(Address)), 0);
    socklen_t Length = sizeof(Address);
    getsockname(Listener, (sockaddr *)&Address, &Length);
    ListenPort = ntohs(Address.sin_port);
    EXPECT_EQ(listen(Listener, Backlog), 0);
    if (Accept) {
      Thread = std::thread([this] { Serve(); });
    }
  }

  // Ends the connection in use too: a script still waiting for the
  // initiator to close sees the end at once.
  ~Target() {
    Stopping = true;
    shutdown(Listener, SHUT_RDWR);
    int Current = Active.load();
    if (Current >= 0) shutdown(Current, SHUT_RDWR);
    if (Thread.joinable()) Thread.join();
    close(Listener);
    if (Filler >= 0) close(Filler);
  }

  uint16_t Port() const { return ListenPort; }
  unsigned Connections() const { return Accepted; }

  // Fills the backlog with one connection of its own, so that further SYNs go unanswered.
  void FillBacklog() {
    Filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(ListenPort);
    EXPECT_EQ(connect(Filler, (sockaddr *)&Address, sizeof(Address)), 0);
  }

 private:
  void Serve() {
    for (unsigned Index = 0; !Stopping; Index++) {
      struct pollfd Wait = {Listener, POLLIN, 0};
      if (poll(&Wait, 1, 100) <= 0) {
        if (Stopping) break;
        Index--;
        continue;
      }
      int Fd = accept(Listener, nullptr, nullptr);
      if (Fd < 0) break;
      int On = 1;
      setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
      Accepted++;
      Active = Fd;
      if (Stopping) shutdown(Fd, SHUT_RDWR);
      Peer P(Fd);
      Run(P, Index);
      // The script is done: let the initiator see the end when it has not closed yet.
      Active = -1;
      if (P.Handle() >= 0) close(Fd);
    }
  }

  Script Run;
  int Listener = -1;
  int Filler = -1;
  uint16_t ListenPort = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<unsigned> Accepted{0};
  std::atomic<int> Active{-1};
  std::thread Thread;
};

}  // namespace scripted
