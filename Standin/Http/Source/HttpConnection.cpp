// The socket side of an HTTP child: name resolution, non-blocking connect,
// sending the request, and handing the response out to the tokens (the
// header block parsed, the body as raw bytes).
#include "Internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpstandin {
namespace {

// A header block longer than this is refused rather than buffered on.
constexpr size_t kLongestHeader = 64 * 1024;
// Bytes read ahead while no token waits for them.
constexpr size_t kReadAhead = 1024 * 1024;

// Shared by the connect and send paths, so the same socket error gives the same EFI status whether
// it shows up at once or later. A broken pipe counts as a reset, and an error not listed here
// becomes EFI_DEVICE_ERROR.
EFI_STATUS StatusOfErrno(int Error) {
  switch (Error) {
    case ECONNREFUSED:
      return EFI_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE:
      return EFI_CONNECTION_RESET;
    case ENETUNREACH:
      return EFI_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
      return EFI_HOST_UNREACHABLE;
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// A number missing from the table, such as 418, gives HTTP_STATUS_UNSUPPORTED_STATUS. ServeHeader
// judges success by the number itself, so such a response still ends with EFI_HTTP_ERROR.
EFI_HTTP_STATUS_CODE StatusCodeOf(unsigned Code) {
  static const struct {
    unsigned Number;
    EFI_HTTP_STATUS_CODE Value;
  } kCodes[] = {
      {100, HTTP_STATUS_100_CONTINUE}, {101, HTTP_STATUS_101_SWITCHING_PROTOCOLS}, {200, HTTP_STATUS_200_OK},
      {201, HTTP_STATUS_201_CREATED}, {202, HTTP_STATUS_202_ACCEPTED},
      {203, HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION}, {204, HTTP_STATUS_204_NO_CONTENT},
      {205, HTTP_STATUS_205_RESET_CONTENT}, {206, HTTP_STATUS_206_PARTIAL_CONTENT},
      {300, HTTP_STATUS_300_MULTIPLE_CHOICES}, {301, HTTP_STATUS_301_MOVED_PERMANENTLY}, {302, HTTP_STATUS_302_FOUND},
      {303, HTTP_STATUS_303_SEE_OTHER}, {304, HTTP_STATUS_304_NOT_MODIFIED}, {305, HTTP_STATUS_305_USE_PROXY},
      {307, HTTP_STATUS_307_TEMPORARY_REDIRECT}, {308, HTTP_STATUS_308_PERMANENT_REDIRECT},
      {400, HTTP_STATUS_400_BAD_REQUEST}, {401, HTTP_STATUS_401_UNAUTHORIZED},
      {402, HTTP_STATUS_402_PAYMENT_REQUIRED}, {403, HTTP_STATUS_403_FORBIDDEN}, {404, HTTP_STATUS_404_NOT_FOUND},
      {405, HTTP_STATUS_405_METHOD_NOT_ALLOWED}, {406, HTTP_STATUS_406_NOT_ACCEPTABLE},
      {407, HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED}, {408, HTTP_STATUS_408_REQUEST_TIME_OUT},
      {409, HTTP_STATUS_409_CONFLICT}, {410, HTTP_STATUS_410_GONE}, {411, HTTP_STATUS_411_LENGTH_REQUIRED},
      {412, HTTP_STATUS_412_PRECONDITION_FAILED}, {413, HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE},
      {414, HTTP_STATUS_414_REQUEST_URI_TOO_LARGE}, {415, HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE},
      {416, HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED}, {417, HTTP_STATUS_417_EXPECTATION_FAILED},
      {500, HTTP_STATUS_500_INTERNAL_SERVER_ERROR}, {501, HTTP_STATUS_501_NOT_IMPLEMENTED},
      {502, HTTP_STATUS_502_BAD_GATEWAY}, {503, HTTP_STATUS_503_SERVICE_UNAVAILABLE},
      {504, HTTP_STATUS_504_GATEWAY_TIME_OUT}, {505, HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED},
  };
  for (const auto &Entry : kCodes) {
    if (Entry.Number == Code) {
      return Entry.Value;
    }
  }
  return HTTP_STATUS_UNSUPPORTED_STATUS;
}

bool SameName(const std::string &Name, const char *Wanted) { return strcasecmp(Name.c_str(), Wanted) == 0; }

// Strips spaces and tabs at both ends only: " 12 " becomes "12". Text that is empty or all blanks
// gives "", and testing First is enough, because both searches fail together.
std::string Trimmed(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  size_t Last = Text.find_last_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

// The extra byte carries the terminating zero. Returns nullptr when the pool is exhausted;
// otherwise the copy belongs to whoever receives the header array.
CHAR8 *PoolString(const std::string &Text) {
  VOID *Copy = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Text.size() + 1, &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Text.c_str(), Text.size() + 1);
  return static_cast<CHAR8 *>(Copy);
}

// Also frees an array that was only partly filled: null entries are skipped, which relies on
// ServeHeader zeroing the array before it copies any string.
void FreeHeaders(EFI_HTTP_HEADER *Headers, size_t Count) {
  for (size_t Index = 0; Index < Count; Index++) {
    if (Headers[Index].FieldName != nullptr) {
      Bs()->FreePool(Headers[Index].FieldName);
    }
    if (Headers[Index].FieldValue != nullptr) {
      Bs()->FreePool(Headers[Index].FieldValue);
    }
  }
  Bs()->FreePool(Headers);
}

// Hands the header block at the front of In to a header token.
EFI_STATUS ServeHeader(Child *Http, EFI_HTTP_MESSAGE *Message, size_t BlockEnd) {
  // BlockEnd is the offset of the blank line's "\r\n\r\n", so four more bytes are dropped with the
  // block. What stays in In is the start of the body. The block is consumed even when parsing
  // fails below.
  std::string Block = Http->In.substr(0, BlockEnd);
  Http->In.erase(0, BlockEnd + 4);
  std::vector<std::string> Lines;
  // For "HTTP/1.1 200 OK\r\nA: b" (21 bytes) the first line ends at 15 and At moves to 17; the
  // second ends at 21 and At becomes 23, which stops the loop. With <= an empty block still yields
  // one empty line, which the status line check refuses.
  for (size_t At = 0; At <= Block.size();) {
    size_t End = Block.find("\r\n", At);
    if (End == std::string::npos) {
      End = Block.size();
    }
    Lines.push_back(Block.substr(At, End - At));
    At = End + 2;
  }
  unsigned Code = 0;
  // The shortest status line accepted is 12 characters, as in "HTTP/1.1 200". Offset 8 is just
  // past the one-digit minor version, and at most three digits are read as the code.
  if (Lines.empty() || Lines[0].rfind("HTTP/1.", 0) != 0 || Lines[0].size() < 12 ||
      std::sscanf(Lines[0].c_str() + 8, " %3u", &Code) != 1) {
    return EFI_PROTOCOL_ERROR;
  }

  std::vector<std::pair<std::string, std::string>> Fields;
  for (size_t Index = 1; Index < Lines.size(); Index++) {
    size_t Colon = Lines[Index].find(':');
    if (Colon == std::string::npos || Colon == 0) {
      return EFI_PROTOCOL_ERROR;
    }
    Fields.emplace_back(Lines[Index].substr(0, Colon), Trimmed(Lines[Index].substr(Colon + 1)));
  }

  EFI_HTTP_HEADER *Headers = nullptr;
  // A response without header fields leaves Headers null with a count of 0, so the caller has no
  // array to free.
  if (!Fields.empty()) {
    VOID *Array = nullptr;
    if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Fields.size() * sizeof(EFI_HTTP_HEADER), &Array))) {
      return EFI_OUT_OF_RESOURCES;
    }
    Headers = static_cast<EFI_HTTP_HEADER *>(Array);
    // Zeroed first so that FreeHeaders can tell filled entries from unfilled ones if a copy fails
    // midway.
    std::memset(Headers, 0, Fields.size() * sizeof(EFI_HTTP_HEADER));
    for (size_t Index = 0; Index < Fields.size(); Index++) {
      Headers[Index].FieldName = PoolString(Fields[Index].first);
      Headers[Index].FieldValue = PoolString(Fields[Index].second);
      if (Headers[Index].FieldName == nullptr || Headers[Index].FieldValue == nullptr) {
        FreeHeaders(Headers, Fields.size());
        return EFI_OUT_OF_RESOURCES;
      }
    }
  }

  // Where the body ends, so that the connection can serve the next request.
  bool Chunked = false;
  // These are kept apart because a transfer coding outranks a length: with both
  // "Transfer-Encoding: chunked" and "Content-Length: 10", the length is ignored and the body runs
  // to the close.
  bool HasLength = false;
  uint64_t Length = 0;
  for (const auto &Field : Fields) {
    if (SameName(Field.first, "Transfer-Encoding") && strcasecmp(Field.second.c_str(), "identity") != 0) {
      Chunked = true;
    } else if (SameName(Field.first, "Content-Length")) {
      HasLength = true;
      Length = std::strtoull(Field.second.c_str(), nullptr, 10);
    }
  }
  // A HEAD request and the codes 1xx, 204 and 304 have no body whatever the headers say. A 304
  // with "Content-Length: 500" therefore gets BodyEnd::None and BodyLeft 0, and nobody waits for
  // 500 bytes that never come.
  bool NoBody = Http->HeadRequest || Code / 100 == 1 || Code == 204 || Code == 304;
  Http->End = NoBody ? BodyEnd::None : Chunked || !HasLength ? BodyEnd::Close : BodyEnd::Length;
  Http->BodyLeft = Http->End == BodyEnd::Length ? Length : 0;
  Http->AwaitingHeader = false;

  // The message is filled only after every allocation has succeeded; from here the caller owns the
  // array and its strings.
  Message->Data.Response->StatusCode = StatusCodeOf(Code);
  Message->HeaderCount = Fields.size();
  Message->Headers = Headers;
  Message->BodyLength = 0;
  // The headers are handed over with an error status too, so the caller can read a redirect's
  // Location, and must free them in both cases.
  return Code >= 300 ? EFI_HTTP_ERROR : EFI_SUCCESS;
}

// Whether the server closed or reset the connection, and the status that
// reports it.
bool ConnectionEnded(const Child *Http, EFI_STATUS *Status) {
  // A reset is tested first, so it wins when both flags are set.
  if (Http->PeerReset) {
    *Status = EFI_CONNECTION_RESET;
    return true;
  }
  // A child without a socket counts as closed. That is how response tokens still queued after a
  // failed connect come to an end.
  if (Http->PeerClosed || Http->Fd < 0) {
    *Status = EFI_CONNECTION_FIN;
    return true;
  }
  // Status is left unset here; callers may use it only after a true result.
  return false;
}

// Serves the first response token when it can be; true when it ended.
bool ServeResponse(Child *Http) {
  // The queue must not be empty; Progress checks that before each call. Tokens are served strictly
  // in order, so a front token that has to wait holds back those behind it.
  EFI_HTTP_TOKEN *Token = Http->ResponseTokens.front();
  EFI_HTTP_MESSAGE *Message = Token->Message;
  EFI_STATUS Status;
  if (Message->Data.Response != nullptr) {
    // The request token is cleared once the request is sent in full or has failed. Until then no
    // header is served.
    if (Http->RequestToken != nullptr) {
      return false;
    }
    size_t BlockEnd = Http->In.find("\r\n\r\n");
    if (BlockEnd == std::string::npos) {
      // An unfinished block keeps the token waiting, unless it has outgrown the limit or the
      // connection has ended; a header cut off by the server's close ends with EFI_CONNECTION_FIN.
      if (Http->In.size() > kLongestHeader) {
        Status = EFI_PROTOCOL_ERROR;
      } else if (!ConnectionEnded(Http, &Status)) {
        return false;
      }
      Message->HeaderCount = 0;
      Message->Headers = nullptr;
    } else {
      Status = ServeHeader(Http, Message, BlockEnd);
    }
  } else {
    // The smallest limit wins. With a 4096-byte buffer, 1000 body bytes left, a piece size of 256
    // and 100 bytes buffered, Room goes 4096, 1000, 256 and Take is 100.
    size_t Room = Message->BodyLength;
    if (Http->End == BodyEnd::Length && Room > Http->BodyLeft) {
      Room = (size_t)Http->BodyLeft;
    }
    uint32_t Piece = Configure().ReceivePieceSize;
    if (Piece != 0 && Room > Piece) {
      Room = Piece;
    }
    size_t Take = Http->In.size() < Room ? Http->In.size() : Room;
    // Buffered bytes go out before the connection's state is looked at, so data that arrived ahead
    // of a close or reset is still delivered.
    if (Take != 0) {
      std::memcpy(Message->Body, Http->In.data(), Take);
      Http->In.erase(0, Take);
      if (Http->End == BodyEnd::Length) {
        Http->BodyLeft -= Take;
      }
      MutableStats().BodyBytes += Take;
      // Past the end of a body, or where there is none, the receive succeeds with zero bytes
      // instead of waiting for the server.
      Status = EFI_SUCCESS;
    } else if (Http->End == BodyEnd::None || (Http->End == BodyEnd::Length && Http->BodyLeft == 0)) {
      Status = EFI_SUCCESS;
    } else if (!ConnectionEnded(Http, &Status)) {
      return false;
    }
    Message->BodyLength = Take;
  }
  // Removed from the queue before it is completed, because signalling the event can run a notify
  // function that queues the next token.
  Http->ResponseTokens.pop_front();
  Complete(Token, Status);
  return true;
}

// Looks without waiting whether the pending connect is decided. Writability only says that it
// finished; SO_ERROR says how. Returns true on failure as well, since the child's state changed.
bool FinishConnect(Child *Http) {
  pollfd Probe{Http->Fd, POLLOUT, 0};
  if (poll(&Probe, 1, 0) <= 0) {
    return false;
  }
  int Error = 0;
  socklen_t Size = sizeof Error;
  getsockopt(Http->Fd, SOL_SOCKET, SO_ERROR, &Error, &Size);
  Http->Connecting = false;
  if (Error != 0) {
    // Closing first leaves the child without a socket when the request token's event fires. The
    // request gets the real cause, while waiting response tokens end through ConnectionEnded.
    CloseConnection(Http);
    if (Http->RequestToken != nullptr) {
      EFI_HTTP_TOKEN *Token = Http->RequestToken;
      Http->RequestToken = nullptr;
      Complete(Token, StatusOfErrno(Error));
    }
    return true;
  }
  MutableStats().Connections++;
  return true;
}

// Needs an unfinished request: Out not empty and RequestToken set, as Progress checks.
// MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default end
// the process.
bool SendSome(Child *Http) {
  ssize_t Written = send(Http->Fd, Http->Out.data(), Http->Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (Written < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    }
    EFI_STATUS Status = StatusOfErrno(errno);
    // Any hard send error marks the connection as reset, which stops further reads and lets
    // waiting response tokens end.
    Http->PeerReset = true;
    EFI_HTTP_TOKEN *Token = Http->RequestToken;
    Http->RequestToken = nullptr;
    Complete(Token, Status);
    return true;
  }
  // A send may take only part: of 5000 bytes with 2000 accepted, 3000 stay for the next pass. The
  // token completes only when Out is empty, and the log uses Sent because Out has been used up by
  // then.
  Http->Out.erase(0, (size_t)Written);
  if (Http->Out.empty()) {
    SentLog().push_back(Http->Sent);
    MutableStats().Requests++;
    EFI_HTTP_TOKEN *Token = Http->RequestToken;
    Http->RequestToken = nullptr;
    Complete(Token, EFI_SUCCESS);
  }
  return Written > 0;
}

// A body receive with nothing buffered reads straight into the caller's
// body: one copy less for large downloads. True when it ended the token.
bool ReceiveIntoBody(Child *Http) {
  // In must be empty, or newer bytes from the socket would overtake older ones still buffered.
  if (Http->ResponseTokens.empty() || !Http->In.empty() || Http->PeerClosed || Http->PeerReset) {
    return false;
  }
  EFI_HTTP_TOKEN *Token = Http->ResponseTokens.front();
  EFI_HTTP_MESSAGE *Message = Token->Message;
  // Header receives need the buffer for parsing, and a response without a body is completed by
  // ServeResponse.
  if (Message->Data.Response != nullptr || Http->End == BodyEnd::None) {
    return false;
  }
  size_t Room = Message->BodyLength;
  if (Http->End == BodyEnd::Length && Room > Http->BodyLeft) {
    Room = (size_t)Http->BodyLeft;
  }
  uint32_t Piece = Configure().ReceivePieceSize;
  if (Piece != 0 && Room > Piece) {
    Room = Piece;
  }
  if (Room == 0) {
    return false;
  }
  // What the socket holds, up to the room.
  ssize_t Got = 0;
  // Stops at the first close, error or empty socket; whatever was read before that is still
  // delivered as a success.
  while ((size_t)Got < Room) {
    ssize_t More = recv(Http->Fd, static_cast<char *>(Message->Body) + Got, Room - (size_t)Got, MSG_DONTWAIT);
    if (More <= 0) {
      break;
    }
    Got += More;
  }
  if (Got == 0) {
    return false;  // the buffered path sees the close or the error
  }
  if (Http->End == BodyEnd::Length) {
    Http->BodyLeft -= (uint64_t)Got;
  }
  MutableStats().BodyBytes += (uint64_t)Got;
  Message->BodyLength = (UINTN)Got;
  Http->ResponseTokens.pop_front();
  Complete(Token, EFI_SUCCESS);
  return true;
}

bool ReceiveSome(Child *Http) {
  // The limit is tested before reading, so In can pass it by just under one 64 KiB buffer. Beyond
  // that, unread data stays in the socket and TCP slows the server down.
  if (Http->In.size() >= kReadAhead || Http->PeerClosed || Http->PeerReset) {
    return false;
  }
  char Buffer[64 * 1024];
  ssize_t Got = recv(Http->Fd, Buffer, sizeof Buffer, MSG_DONTWAIT);
  if (Got > 0) {
    Http->In.append(Buffer, (size_t)Got);
    return true;
  }
  // A close counts as progress although no bytes came, since a waiting token may now be able to
  // end.
  if (Got == 0) {
    Http->PeerClosed = true;
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    return false;
  }
  Http->PeerReset = true;
  return true;
}

}  // namespace

// The status is stored before the event is signalled, because a notify function may read it at
// once. A token without an event just gets its status.
void Complete(EFI_HTTP_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  if (Token->Event != nullptr) {
    Bs()->SignalEvent(Token->Event);
  }
}

// Puts the child back to having no connection and drops unsent and unread bytes. It may be called
// without a socket. Queued tokens are not completed here; that is left to the caller.
void CloseConnection(Child *Http) {
  if (Http->Fd >= 0) {
    close(Http->Fd);
  }
  Http->Fd = -1;
  Http->Connecting = false;
  Http->PeerClosed = false;
  Http->PeerReset = false;
  Http->Host.clear();
  Http->Port = 0;
  Http->Out.clear();
  Http->In.clear();
  Http->AwaitingHeader = false;
  Http->End = BodyEnd::None;
  Http->BodyLeft = 0;
}

// Starts a connection and returns before it is established; FinishConnect settles the result. The
// child changes only on success, when Fd is overwritten, so an earlier socket must have been
// closed with CloseConnection.
EFI_STATUS OpenConnection(Child *Http, const Target &Where) {
  sockaddr_storage Peer{};
  socklen_t PeerSize = 0;
  int Family = Where.Ipv6 ? AF_INET6 : AF_INET;
  addrinfo Hints{};
  Hints.ai_family = Family;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo *Found = nullptr;
  // A name in Settings().Hosts is replaced by its literal address; others go to the resolver,
  // which can block. Only the first address found is tried, and the family hint makes the port
  // casts below fit.
  auto Known = Configure().Hosts.find(Where.Host);
  const std::string &Name = Known != Configure().Hosts.end() ? Known->second : Where.Host;
  if (getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::memcpy(&Peer, Found->ai_addr, Found->ai_addrlen);
  PeerSize = Found->ai_addrlen;
  freeaddrinfo(Found);
  // The lookup was given no service name, so the port has to be filled in here.
  if (Where.Ipv6) {
    reinterpret_cast<sockaddr_in6 *>(&Peer)->sin6_port = htons(Where.Port);
  } else {
    reinterpret_cast<sockaddr_in *>(&Peer)->sin_port = htons(Where.Port);
  }

  int Fd = socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  int One = 1;
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  sockaddr_storage Local{};
  bool Bind = false;
  // A zero station address, or UseDefaultAddress for IPv4, leaves the choice of source address to
  // Linux, and LocalPort is then unused. When binding, a LocalPort of 0 lets Linux pick the port.
  if (Where.Ipv6) {
    auto *Address = reinterpret_cast<sockaddr_in6 *>(&Local);
    Address->sin6_family = AF_INET6;
    std::memcpy(&Address->sin6_addr, Http->Ipv6Node.LocalAddress.Addr, 16);
    Address->sin6_port = htons(Http->Ipv6Node.LocalPort);
    Bind = !IN6_IS_ADDR_UNSPECIFIED(&Address->sin6_addr);
  } else {
    auto *Address = reinterpret_cast<sockaddr_in *>(&Local);
    Address->sin_family = AF_INET;
    std::memcpy(&Address->sin_addr, Http->Ipv4Node.LocalAddress.Addr, 4);
    Address->sin_port = htons(Http->Ipv4Node.LocalPort);
    Bind = !Http->Ipv4Node.UseDefaultAddress && Address->sin_addr.s_addr != 0;
  }
  if (Bind && bind(Fd, reinterpret_cast<sockaddr *>(&Local), Where.Ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) != 0) {
    close(Fd);
    return EFI_NO_MAPPING;
  }
  // EINPROGRESS is the normal answer of a non-blocking socket. A connect that succeeds at once
  // takes the same route, as the next poll finds it writable.
  if (connect(Fd, reinterpret_cast<sockaddr *>(&Peer), PeerSize) != 0 && errno != EINPROGRESS) {
    EFI_STATUS Status = StatusOfErrno(errno);
    close(Fd);
    return Status;
  }
  Http->Fd = Fd;
  Http->Connecting = true;
  // Keeps the name that was asked for, not the address Hosts mapped it to.
  Http->Host = Where.Host;
  Http->Port = Where.Port;
  return EFI_SUCCESS;
}

// One pass without waiting: connect, send, receive, then serve tokens, so a step can use what the
// one before it achieved. False means nothing moved.
bool Progress(Child *Http) {
  bool Moved = false;
  if (Http->Fd >= 0 && Http->Connecting) {
    Moved |= FinishConnect(Http);
  }
  if (Http->Fd >= 0 && !Http->Connecting) {
    if (Http->RequestToken != nullptr && !Http->Out.empty()) {
      Moved |= SendSome(Http);
    }
    // When the direct read completes a token, the buffered read is skipped for this pass.
    Moved |= ReceiveIntoBody(Http) || ReceiveSome(Http);
  }
  // Runs without a socket too, so that tokens left after a failed connect are ended rather than
  // kept waiting.
  while (!Http->ResponseTokens.empty() && !Http->Connecting && ServeResponse(Http)) {
    Moved = true;
  }
  return Moved;
}

// Waits only for events that Progress could act on. Without a socket it simply sleeps for the time
// given, since ppoll ignores a negative descriptor.
void WaitForSocket(Child *Http, uint32_t Microseconds) {
  pollfd Wait{Http->Fd, 0, 0};
  if (Http->Connecting || (Http->RequestToken != nullptr && !Http->Out.empty())) {
    Wait.events |= POLLOUT;
  }
  // A closed socket stays readable, as does one with data that a full buffer cannot take; asking
  // for POLLIN then would end every wait at once.
  if (!Http->PeerClosed && !Http->PeerReset && Http->In.size() < kReadAhead) {
    Wait.events |= POLLIN;
  }
  if (Wait.events == 0) {
    return;
  }
  // The whole time goes into the nanosecond field, so Microseconds must stay below 1000000; 1000
  // gives 1000000 ns.
  timespec Limit{0, (long)Microseconds * 1000};
  ppoll(&Wait, 1, &Limit, nullptr);
}

// Does nothing without an interface name, or with one over 15 characters, which would not fit with
// its terminator. Failures are not reported here; an address that did not take shows up later as
// EFI_NO_MAPPING from the bind in OpenConnection.
void AddStationAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask) {
  const std::string &Name = Configure().Interface;
  if (Name.empty() || Name.size() >= IFNAMSIZ) {
    return;
  }
  // Carries no traffic; the interface ioctls just need some socket to work on.
  int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return;
  }
  ifreq Request{};
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  auto *Field = reinterpret_cast<sockaddr_in *>(&Request.ifr_addr);
  Field->sin_family = AF_INET;
  std::memcpy(&Field->sin_addr, Address.Addr, 4);
  // The address goes before the mask, because Linux sets a default mask along with a new address,
  // which would replace one set earlier.
  ioctl(Fd, SIOCSIFADDR, &Request);
  std::memcpy(&Field->sin_addr, Mask.Addr, 4);
  Field->sin_family = AF_INET;
  ioctl(Fd, SIOCSIFNETMASK, &Request);
  // The current flags are read first so that only IFF_UP is added and the others are kept.
  if (ioctl(Fd, SIOCGIFFLAGS, &Request) == 0 && (Request.ifr_flags & IFF_UP) == 0) {
    Request.ifr_flags |= IFF_UP;
    ioctl(Fd, SIOCSIFFLAGS, &Request);
  }
  close(Fd);
}

}  // namespace httpstandin
