// The TCPv4 stand-in on Linux sockets (see TcpStandin.h).
#include <TcpStandin/TcpStandin.h>
#include <HostFirmware/Harness.h>

#include <Protocol/DevicePath.h>
#include <Protocol/ServiceBinding.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tcpstandin {
namespace {

struct Child;

// The protocol a caller holds, first in a plain record so that This leads back to its child.
struct ChildProtocol {
  // Has to stay the first member, because ChildOf casts the protocol pointer straight to a
  // ChildProtocol.
  EFI_TCP4_PROTOCOL Tcp4;
  Child *Owner;
};

struct Service;

// The child owns Fd, while the tokens in Connecting, Tx and Rx belong to the caller and must stay
// valid until they complete. After a close it can connect again, since CloseSocket resets State
// and Fd but keeps the configuration.
struct Child {
  ChildProtocol Protocol;
  EFI_HANDLE Handle = nullptr;
  Service *Owner = nullptr;
  bool Configured = false;
  EFI_TCP4_CONFIG_DATA Config = {};
  EFI_TCP4_OPTION Option = {};
  bool HasOption = false;
  EFI_TCP4_CONNECTION_STATE State = Tcp4StateClosed;
  int Fd = -1;
  bool PeerFin = false;
  // The peer reset the connection before its completion was polled: the
  // connection was made, and the reads end with the reset once the bytes
  // that came before it are read (as a TCP driver that saw both in turn).
  bool PeerReset = false;
  EFI_TCP4_CONNECTION_TOKEN *Connecting = nullptr;
  std::deque<EFI_TCP4_IO_TOKEN *> Tx;
  uint64_t TxSent = 0;  // bytes of Tx.front() already sent
  std::deque<EFI_TCP4_IO_TOKEN *> Rx;
  EFI_IPv4_ADDRESS Gateway = {};
  // The controller's path and the connection's IPv4 node, installed on the
  // child once it is connected (as a TCP driver does).
  std::vector<uint8_t> DevicePath;
};

struct ServiceProtocol {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  Service *Owner;
};

// Owns the children made through one controller's binding, keyed by handle. The objects sit behind
// unique_ptr so that their addresses, which installed protocols and Owner pointers hold, stay the
// same when they move into the maps.
struct Service {
  ServiceProtocol Protocol;
  EFI_HANDLE Handle = nullptr;
  std::map<EFI_HANDLE, std::unique_ptr<Child>> Children;
};

// One instance serves every controller: settings, counters, routes and the armed reset are not
// kept per service or per child.
struct State {
  std::map<EFI_HANDLE, std::unique_ptr<Service>> Services;
  Settings Options;
  Counters Stats;
  std::vector<Route> Routes;
  bool ResetArmed = false;
  uint64_t ResetBudget = 0;
};

State &St() {
  static State Instance;
  return Instance;
}

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

Child *ChildOf(EFI_TCP4_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<ChildProtocol *>(This)->Owner;
}

// Status is stored before the signal because the event's handler may read it. A queued token has
// to leave its queue first, as the handler may queue it again.
void Complete(EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Bs()->SignalEvent(Token->Event);
}

EFI_STATUS StatusOfErrno(int Error) {
  switch (Error) {
    case ECONNREFUSED:
      return EFI_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE:
      return EFI_CONNECTION_RESET;
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    case ENETUNREACH:
      return EFI_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
      return EFI_HOST_UNREACHABLE;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// Every pending token ends with Status; the socket is gone after Abortive (an RST) or an orderly close.
void CloseSocket(Child *C, bool Abortive, EFI_STATUS Status) {
  if (C->Fd >= 0) {
    if (Abortive) {
      // With linger on and a zero time, close drops unsent data and sends an RST instead of a FIN.
      struct linger Linger = {1, 0};
      setsockopt(C->Fd, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger));
      St().Stats.Resets++;
    } else {
      shutdown(C->Fd, SHUT_WR);
    }
    close(C->Fd);
    C->Fd = -1;
  }
  // The state is put back before the tokens end, so that an event handler calling Transmit or
  // Receive gets EFI_ACCESS_DENIED and adds nothing to the queues being emptied below. A PeerFin
  // left set would make a later connection refuse its receives.
  C->State = Tcp4StateClosed;
  C->PeerFin = false;
  C->PeerReset = false;
  if (C->Connecting != nullptr) {
    EFI_TCP4_CONNECTION_TOKEN *Token = C->Connecting;
    C->Connecting = nullptr;
    Complete(&Token->CompletionToken, Status);
  }
  while (!C->Tx.empty()) {
    EFI_TCP4_IO_TOKEN *Token = C->Tx.front();
    C->Tx.pop_front();
    Complete(&Token->CompletionToken, Status);
  }
  C->TxSent = 0;
  while (!C->Rx.empty()) {
    EFI_TCP4_IO_TOKEN *Token = C->Rx.front();
    C->Rx.pop_front();
    Complete(&Token->CompletionToken, Status);
  }
}

// A controller without a device path gives its children none either.
void InstallDevicePath(Child *C) {
  VOID *Interface = nullptr;
  if (!C->DevicePath.empty() ||
      EFI_ERROR(Bs()->HandleProtocol(C->Owner->Handle, &gEfiDevicePathProtocolGuid, &Interface))) {
    return;
  }
  const uint8_t *Parent = static_cast<const uint8_t *>(Interface);
  size_t Length = 0;
  // Each node gives its size in bytes 2 and 3, low byte first, so 0x1B, 0x00 means 27 bytes to the
  // next node. The walk stops before the end node, which is written anew after the IPv4 node. The
  // parent path must be well formed: a length of zero would never advance.
  while (Parent[Length] != END_DEVICE_PATH_TYPE) {
    Length += (size_t)(Parent[Length + 2] | (Parent[Length + 3] << 8));
  }
  IPv4_DEVICE_PATH Node = {};
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_IPv4_DP;
  Node.Header.Length[0] = sizeof(Node);
  sockaddr_in Local = {};
  socklen_t LocalLength = sizeof(Local);
  // Asks the socket, not the configuration, because the kernel chooses the address and port when
  // none was bound.
  getsockname(C->Fd, (sockaddr *)&Local, &LocalLength);
  std::memcpy(&Node.LocalIpAddress, &Local.sin_addr, 4);
  Node.LocalPort = ntohs(Local.sin_port);
  const EFI_TCP4_ACCESS_POINT &Point = C->Config.AccessPoint;
  Node.RemoteIpAddress = Point.RemoteAddress;
  Node.RemotePort = Point.RemotePort;
  Node.Protocol = IPPROTO_TCP;
  Node.StaticIpAddress = !Point.UseDefaultAddress;
  Node.GatewayIpAddress = C->Gateway;
  Node.SubnetMask = Point.SubnetMask;
  C->DevicePath.assign(Parent, Parent + Length);
  const uint8_t *NodeBytes = reinterpret_cast<const uint8_t *>(&Node);
  C->DevicePath.insert(C->DevicePath.end(), NodeBytes, NodeBytes + sizeof(Node));
  C->DevicePath.insert(C->DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Firmware now holds a pointer into the vector, so its bytes must not move or change until
  // DestroyChild has uninstalled the path. An empty vector means that no path is installed.
  if (EFI_ERROR(Bs()->InstallProtocolInterface(&C->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                               C->DevicePath.data()))) {
    C->DevicePath.clear();
  }
}

// Finishes a pending connect without waiting. A non-blocking connect makes the socket writable
// when it ends, whether it succeeded or failed, and SO_ERROR then tells which. Returns false while
// the handshake is still running.
bool StepConnect(Child *C) {
  if (C->Connecting == nullptr) {
    return false;
  }
  struct pollfd Wait = {C->Fd, POLLOUT, 0};
  if (poll(&Wait, 1, 0) <= 0) {
    return false;
  }
  int Error = 0;
  socklen_t Length = sizeof(Error);
  getsockopt(C->Fd, SOL_SOCKET, SO_ERROR, &Error, &Length);
  if (Error == ECONNRESET || Error == EPIPE) {
    // Reading SO_ERROR also clears it, so a later read would give a plain end of stream; the flag
    // keeps the reset for StepReceive to report.
    C->PeerReset = true;
    Error = 0;
  }
  EFI_TCP4_CONNECTION_TOKEN *Token = C->Connecting;
  C->Connecting = nullptr;
  if (Error != 0) {
    close(C->Fd);
    C->Fd = -1;
    C->State = Tcp4StateClosed;
    Complete(&Token->CompletionToken, StatusOfErrno(Error));
  } else {
    C->State = Tcp4StateEstablished;
    InstallDevicePath(C);
    Complete(&Token->CompletionToken, EFI_SUCCESS);
  }
  return true;
}

// Hands queued data to the socket in order until it would block. A token completes once the kernel
// has taken all its bytes, which does not mean that the peer has them.
bool StepTransmit(Child *C) {
  bool Progress = false;
  while (!C->Tx.empty() && C->Fd >= 0) {
    EFI_TCP4_IO_TOKEN *Token = C->Tx.front();
    EFI_TCP4_TRANSMIT_DATA *Data = Token->Packet.TxData;
    std::vector<struct iovec> Vectors;
    uint64_t Skip = C->TxSent;
    for (UINT32 Index = 0; Index < Data->FragmentCount; Index++) {
      const EFI_TCP4_FRAGMENT_DATA &Fragment = Data->FragmentTable[Index];
      // TxSent bytes are passed over across the fragments. With 1500 sent of fragments of 1000 and
      // 2000 bytes, the first is skipped, Skip falls to 500, and the next send starts 500 bytes
      // into the second. Empty fragments are dropped here as well.
      if (Skip >= Fragment.FragmentLength) {
        Skip -= Fragment.FragmentLength;
        continue;
      }
      Vectors.push_back({(uint8_t *)Fragment.FragmentBuffer + Skip, Fragment.FragmentLength - Skip});
      Skip = 0;
    }
    ssize_t Sent = 0;
    if (!Vectors.empty()) {
      struct msghdr Message = {};
      Message.msg_iov = Vectors.data();
      Message.msg_iovlen = Vectors.size();
      // MSG_NOSIGNAL turns a write to a dead connection into EPIPE instead of a SIGPIPE, which by
      // default ends the process.
      Sent = sendmsg(C->Fd, &Message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (Sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          break;
        }
        CloseSocket(C, true, StatusOfErrno(errno));
        return true;
      }
    }
    Progress = true;
    C->TxSent += (uint64_t)Sent;
    St().Stats.BytesSent += (uint64_t)Sent;
    // After a short send the token stays at the front, and the next round sends the rest or finds
    // the socket full.
    if (C->TxSent < Data->DataLength) {
      continue;
    }
    C->Tx.pop_front();
    C->TxSent = 0;
    Complete(&Token->CompletionToken, EFI_SUCCESS);
  }
  return Progress;
}

// Fills queued tokens in order. A token completes as soon as one read returns data, even if its
// buffers are not full, so callers must gather longer messages over several receives.
bool StepReceive(Child *C) {
  bool Progress = false;
  State &S = St();
  while (!C->Rx.empty() && C->Fd >= 0) {
    EFI_TCP4_IO_TOKEN *Token = C->Rx.front();
    EFI_TCP4_RECEIVE_DATA *Data = Token->Packet.RxData;
    // The reset needs a queued receive to fire. With a budget of 100 and a first read of 60, the
    // next read is cut to 40; once those bytes are in, the budget is 0 and the next queued receive
    // ends the connection.
    if (S.ResetArmed && S.ResetBudget == 0) {
      S.ResetArmed = false;
      CloseSocket(C, true, EFI_CONNECTION_RESET);
      return true;
    }
    uint64_t Room = 0;
    for (UINT32 Index = 0; Index < Data->FragmentCount; Index++) {
      Room += Data->FragmentTable[Index].FragmentLength;
    }
    // Room ends up as the smallest of the fragment total, the piece size if set and the reset
    // budget if armed: 4096 bytes of buffers with a piece size of 512 read at most 512.
    if (S.Options.ReceivePieceSize != 0 && Room > S.Options.ReceivePieceSize) {
      Room = S.Options.ReceivePieceSize;
    }
    if (S.ResetArmed && Room > S.ResetBudget) {
      Room = S.ResetBudget;
    }
    std::vector<struct iovec> Vectors;
    uint64_t Left = Room;
    for (UINT32 Index = 0; Index < Data->FragmentCount && Left > 0; Index++) {
      uint64_t Take = std::min<uint64_t>(Left, Data->FragmentTable[Index].FragmentLength);
      Vectors.push_back({Data->FragmentTable[Index].FragmentBuffer, Take});
      Left -= Take;
    }
    struct msghdr Message = {};
    Message.msg_iov = Vectors.data();
    Message.msg_iovlen = Vectors.size();
    ssize_t Received = Vectors.empty() ? 0 : recvmsg(C->Fd, &Message, MSG_DONTWAIT);
    if (Received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        break;
      }
      CloseSocket(C, true, StatusOfErrno(errno));
      return true;
    }
    // End of stream after a reset noted by StepConnect is not a FIN. The data that came before the
    // reset has been read by now.
    if ((Received == 0) && C->PeerReset) {
      CloseSocket(C, true, EFI_CONNECTION_RESET);
      return true;
    }
    Progress = true;
    C->Rx.pop_front();
    if (Received == 0) {
      // The peer's FIN: this and every later receive ends, sending may go on.
      C->PeerFin = true;
      Complete(&Token->CompletionToken, EFI_CONNECTION_FIN);
      continue;
    }
    uint64_t Spread = (uint64_t)Received;
    // Fragment lengths are cut to what was filled: 1500 bytes into two fragments of 1000 leave
    // 1000 and 500, and any later ones get 0. The caller has to set the lengths again before it
    // reuses the token.
    for (UINT32 Index = 0; Index < Data->FragmentCount; Index++) {
      uint32_t Here = (uint32_t)std::min<uint64_t>(Spread, Data->FragmentTable[Index].FragmentLength);
      Data->FragmentTable[Index].FragmentLength = Here;
      Spread -= Here;
    }
    Data->DataLength = (UINT32)Received;
    S.Stats.Receives++;
    S.Stats.BytesReceived += (uint64_t)Received;
    if (S.ResetArmed) {
      S.ResetBudget -= (uint64_t)Received;
    }
    Complete(&Token->CompletionToken, EFI_SUCCESS);
  }
  return Progress;
}

// One pass over all work of a child, shared by Connect, Transmit, Receive and Poll. The |= makes
// every part run even when an earlier one made progress, and none of them waits for the socket.
bool Step(Child *C) {
  bool Progress = StepConnect(C);
  Progress |= StepTransmit(C);
  Progress |= StepReceive(C);
  // A FIN seen earlier ends receives queued since.
  while (C->PeerFin && !C->Rx.empty()) {
    EFI_TCP4_IO_TOKEN *Token = C->Rx.front();
    C->Rx.pop_front();
    Complete(&Token->CompletionToken, EFI_CONNECTION_FIN);
    Progress = true;
  }
  return Progress;
}

bool HasPending(const Child *C) { return C->Connecting != nullptr || !C->Tx.empty() || !C->Rx.empty(); }

EFI_STATUS EFIAPI GetModeData(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *Tcp4State,
                              EFI_TCP4_CONFIG_DATA *Tcp4ConfigData, VOID *Ip4ModeData,
                              EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tcp4State != nullptr) {
    *Tcp4State = C->State;
  }
  if (Tcp4ConfigData != nullptr) {
    // The struct copy would overwrite the caller's option pointer with the stored null, so it is
    // saved and put back. Options are copied out only if the caller gave a buffer.
    EFI_TCP4_OPTION *Option = Tcp4ConfigData->ControlOption;
    *Tcp4ConfigData = C->Config;
    Tcp4ConfigData->ControlOption = Option;
    if (Option != nullptr) {
      *Option = C->Option;
    }
  }
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// Null Data aborts the connection, ends pending tokens with EFI_ABORTED and makes the child ready
// for a new configuration. Other data is only stored: the socket is made in Connect, so an
// unusable station address shows up there.
EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *Data) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data == nullptr) {
    CloseSocket(C, true, EFI_ABORTED);
    C->Configured = false;
    return EFI_SUCCESS;
  }
  if (C->Configured) {
    return EFI_ACCESS_DENIED;
  }
  if (!Data->AccessPoint.ActiveFlag) {
    return EFI_UNSUPPORTED;  // passive (listening) children are not stood in for
  }
  C->Config = *Data;
  C->HasOption = Data->ControlOption != nullptr;
  C->Option = C->HasOption ? *Data->ControlOption : EFI_TCP4_OPTION{};
  // The option block belongs to the caller and may be gone after this call, so only the copy in
  // Option is used later.
  C->Config.ControlOption = nullptr;
  C->Configured = true;
  C->State = Tcp4StateClosed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Routes(EFI_TCP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                         EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  Child *C = ChildOf(This);
  if (C == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr || GatewayAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (!DeleteRoute) {
    St().Routes.push_back({*SubnetAddress, *SubnetMask, *GatewayAddress});
    // The last route added ends up in the device path when the child connects. Routes do not steer
    // the socket, whose traffic follows the host's own routing.
    C->Gateway = *GatewayAddress;
  }
  return EFI_SUCCESS;
}

// EFI addresses are already in network byte order and are copied as they are, while ports are in
// host order and need htons.
sockaddr_in SocketAddress(const EFI_IPv4_ADDRESS &Address, UINT16 Port) {
  sockaddr_in Out = {};
  Out.sin_family = AF_INET;
  Out.sin_port = htons(Port);
  std::memcpy(&Out.sin_addr, Address.Addr, 4);
  return Out;
}

// Argument and set-up errors are returned and leave the token alone. Once connect has been tried,
// the outcome comes through the token and the call returns success, even for a connect that failed
// at once.
EFI_STATUS EFIAPI Connect(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (C->State != Tcp4StateClosed || C->Connecting != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  int Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_TCP4_ACCESS_POINT &Point = C->Config.AccessPoint;
  const EFI_IPv4_ADDRESS Zero = {};
  // Without a station address the kernel picks the source address and port, and the configured
  // station port is not used.
  if (!Point.UseDefaultAddress && std::memcmp(&Point.StationAddress, &Zero, 4) != 0) {
    sockaddr_in Local = SocketAddress(Point.StationAddress, Point.StationPort);
    if (bind(Fd, (sockaddr *)&Local, sizeof(Local)) != 0) {
      close(Fd);
      return EFI_INVALID_PARAMETER;
    }
  }
  int On = 1;
  // Linux sockets start with Nagle's algorithm on, so it is turned off unless the options ask for
  // it.
  if (!C->HasOption || !C->Option.EnableNagle) {
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
  }
  // The buffer size is set before connect because the TCP window scale is agreed in the handshake.
  if (C->HasOption && C->Option.ReceiveBufferSize != 0) {
    int Size = (int)C->Option.ReceiveBufferSize;
    setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
  }
  if (C->HasOption && C->Option.SendBufferSize != 0) {
    int Size = (int)C->Option.SendBufferSize;
    setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &Size, sizeof(Size));
  }
  sockaddr_in Remote = SocketAddress(Point.RemoteAddress, Point.RemotePort);
  St().Stats.Connects++;
  C->Fd = Fd;
  C->State = Tcp4StateSynSent;
  C->Connecting = Token;
  if (connect(Fd, (sockaddr *)&Remote, sizeof(Remote)) != 0 && errno != EINPROGRESS) {
    EFI_STATUS Status = StatusOfErrno(errno);
    C->Connecting = nullptr;
    close(Fd);
    C->Fd = -1;
    C->State = Tcp4StateClosed;
    Complete(&Token->CompletionToken, Status);
    return EFI_SUCCESS;
  }
  Step(C);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Accept(EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *ListenToken) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TCP4_TRANSMIT_DATA *Data = Token->Packet.TxData;
  uint64_t Sum = 0;
  for (UINT32 Index = 0; Index < Data->FragmentCount; Index++) {
    if (Data->FragmentTable[Index].FragmentBuffer == nullptr && Data->FragmentTable[Index].FragmentLength != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += Data->FragmentTable[Index].FragmentLength;
  }
  // StepTransmit relies on this match. If DataLength were larger than the fragments, it would run
  // out of bytes to send while TxSent stayed below DataLength, and its loop would never end. Sum
  // has 64 bits so that adding 32-bit lengths does not wrap.
  if (Sum != Data->DataLength || Data->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  // A FIN from the peer leaves the state established, so data can still be sent after it.
  if (C->State != Tcp4StateEstablished) {
    return EFI_ACCESS_DENIED;
  }
  C->Tx.push_back(Token);
  Step(C);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.RxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TCP4_RECEIVE_DATA *Data = Token->Packet.RxData;
  if (Data->FragmentCount == 0 || Data->DataLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  // A receive after the FIN is refused here, so its token is neither queued nor signalled.
  if (C->PeerFin) {
    return EFI_CONNECTION_FIN;
  }
  if (C->State != Tcp4StateEstablished) {
    return EFI_ACCESS_DENIED;
  }
  C->Rx.push_back(Token);
  Step(C);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Close(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured || C->Fd < 0) {
    return EFI_NOT_STARTED;
  }
  // Pending tokens end before the close token does. The close token completes without waiting for
  // the peer, and the child stays configured.
  CloseSocket(C, Token->AbortOnClose, EFI_ABORTED);
  Complete(&Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Tokens are matched by the address of their embedded completion token, which is what Cancel is
// given. Erasing makes the iterator invalid, so the search ends at the first match.
template <typename T>
bool CancelIn(std::deque<T *> &Queue, EFI_TCP4_COMPLETION_TOKEN *Token) {
  for (auto It = Queue.begin(); It != Queue.end(); ++It) {
    if (&(*It)->CompletionToken == Token) {
      Queue.erase(It);
      Complete(Token, EFI_ABORTED);
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Token == nullptr) {
    while (!C->Rx.empty()) {
      CancelIn(C->Rx, &C->Rx.front()->CompletionToken);
    }
    while (!C->Tx.empty()) {
      CancelIn(C->Tx, &C->Tx.front()->CompletionToken);
    }
    C->TxSent = 0;
    return EFI_SUCCESS;
  }
  if (C->Connecting != nullptr && &C->Connecting->CompletionToken == Token) {
    C->Connecting = nullptr;
    Complete(Token, EFI_ABORTED);
    return EFI_SUCCESS;
  }
  // TxSent belongs to the front token only. If 300 bytes of a cancelled token had gone out and the
  // count stayed, the next token would start at its byte 300. The test has to come before CancelIn
  // removes the entry.
  if (!C->Tx.empty() && &C->Tx.front()->CompletionToken == Token) {
    C->TxSent = 0;
  }
  if (CancelIn(C->Tx, Token) || CancelIn(C->Rx, Token)) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Steps, waits once for the socket if nothing moved, and steps again. EFI_NOT_READY means that
// tokens are pending but neither pass got anywhere.
EFI_STATUS EFIAPI Poll(EFI_TCP4_PROTOCOL *This) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Step(C) || !HasPending(C) || C->Fd < 0) {
    return EFI_SUCCESS;
  }
  short Events = 0;
  // POLLOUT is asked for only with a connect or data pending, since an idle socket is usually
  // writable and would end the wait at once.
  if (C->Connecting != nullptr || !C->Tx.empty()) {
    Events |= POLLOUT;
  }
  if (!C->Rx.empty()) {
    Events |= POLLIN;
  }
  struct pollfd Wait = {C->Fd, Events, 0};
  // Microseconds become nanoseconds: the default 1000 gives 1000000. The field holds less than a
  // full second, so PollWaitUs has to stay under 1000000.
  struct timespec Limit = {0, (long)St().Options.PollWaitUs * 1000};
  ppoll(&Wait, 1, &Limit, nullptr);
  return Step(C) ? EFI_SUCCESS : EFI_NOT_READY;
}

// Entries are matched by position, so the order has to be that of EFI_TCP4_PROTOCOL. Each child
// gets its own copy, which lets the This pointer tell children apart.
const EFI_TCP4_PROTOCOL kTemplate = {GetModeData, Configure, Routes, Connect, Accept,
                                     Transmit,    Receive,   Close,  Cancel,  Poll};

Service *ServiceOf(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<ServiceProtocol *>(This)->Owner;
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Service *S = ServiceOf(This);
  if (S == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto C = std::make_unique<Child>();
  C->Protocol.Tcp4 = kTemplate;
  C->Protocol.Owner = C.get();
  C->Owner = S;
  // With a null *ChildHandle the firmware creates a handle and stores it there. On failure C still
  // owns the child and frees it on return.
  EFI_STATUS Status = Bs()->InstallProtocolInterface(ChildHandle, &gEfiTcp4ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &C->Protocol.Tcp4);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->Handle = *ChildHandle;
  S->Children[C->Handle] = std::move(C);
  return EFI_SUCCESS;
}

// Unpublishes the protocols first and frees the child last. If an uninstall fails, the child stays
// in the map with its socket as it was, and the call can be repeated.
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Service *S = ServiceOf(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = S->Children.find(ChildHandle);
  if (It == S->Children.end()) {
    return EFI_UNSUPPORTED;
  }
  Child *C = It->second.get();
  if (!C->DevicePath.empty()) {
    EFI_STATUS Status =
        Bs()->UninstallProtocolInterface(ChildHandle, &gEfiDevicePathProtocolGuid, C->DevicePath.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Marks the path as removed, so that a repeated call after a failure below does not uninstall
    // it twice.
    C->DevicePath.clear();
  }
  EFI_STATUS Status = Bs()->UninstallProtocolInterface(ChildHandle, &gEfiTcp4ProtocolGuid, &C->Protocol.Tcp4);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseSocket(C, true, EFI_ABORTED);
  S->Children.erase(It);
  return EFI_SUCCESS;
}

// A fresh firmware has none of the handles of an earlier one: what they
// held is dropped, and with no service left the settings start afresh.
void ForgetEarlierFirmware() {
  State &S = St();
  for (auto It = S.Services.begin(); It != S.Services.end();) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = Bs()->HandleProtocol(It->first, &gEfiTcp4ServiceBindingProtocolGuid, &Interface);
    // A handle value may turn up again in a new firmware, so the interface found must also be this
    // very service's own.
    if (!EFI_ERROR(Status) && Interface == &It->second->Protocol.Binding) {
      ++It;
      continue;
    }
    // Sockets are just closed here. Pending tokens are not completed, since their events belong to
    // the earlier firmware.
    for (auto &ChildEntry : It->second->Children) {
      if (ChildEntry.second->Fd >= 0) {
        close(ChildEntry.second->Fd);
      }
    }
    It = S.Services.erase(It);
  }
  if (S.Services.empty()) {
    S.Routes.clear();
    S.Stats = {};
    S.Options = {};
    S.ResetArmed = false;
  }
}

}  // namespace

EFI_HANDLE Install(EFI_HANDLE Controller) {
  ForgetEarlierFirmware();
  auto S = std::make_unique<Service>();
  S->Protocol.Binding = {CreateChild, DestroyChild};
  S->Protocol.Owner = S.get();
  EFI_HANDLE Handle = Controller;
  if (EFI_ERROR(Bs()->InstallProtocolInterface(&Handle, &gEfiTcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &S->Protocol.Binding))) {
    return nullptr;
  }
  S->Handle = Handle;
  St().Services[Handle] = std::move(S);
  return Handle;
}

void Uninstall(EFI_HANDLE Controller) {
  auto It = St().Services.find(Controller);
  if (It == St().Services.end()) {
    return;
  }
  Service *S = It->second.get();
  while (!S->Children.empty()) {
    EFI_HANDLE Child = S->Children.begin()->first;
    if (EFI_ERROR(DestroyChild(&S->Protocol.Binding, Child))) {
      // DestroyChild can fail and leave the child in the map, so it is dropped by force; otherwise
      // the loop would not end.
      CloseSocket(S->Children.begin()->second.get(), true, EFI_ABORTED);
      S->Children.erase(S->Children.begin());
    }
  }
  // The binding lives inside the Service, so it is uninstalled before the erase frees that memory.
  Bs()->UninstallProtocolInterface(Controller, &gEfiTcp4ServiceBindingProtocolGuid, &S->Protocol.Binding);
  St().Services.erase(It);
}

// Gives the live settings, which Poll and the receive path read each time. Change them after
// Install, since an Install that finds no service left puts the defaults back.
Settings &Configure() { return St().Options; }

Counters Stats() { return St().Stats; }

size_t LiveChildren() {
  size_t Count = 0;
  for (auto &Entry : St().Services) {
    Count += Entry.second->Children.size();
  }
  return Count;
}

std::vector<Route> RoutesAdded() { return St().Routes; }

// A new call replaces what is left of an earlier budget. With 0, the next receive tried on a
// connected child resets its connection.
void ResetAfterReceiving(uint64_t Bytes) {
  St().ResetArmed = true;
  St().ResetBudget = Bytes;
}

}  // namespace tcpstandin
