// The HTTP service binding and the protocol members of each child: checks
// of the caller's records, the request text, and the tokens' queues.
#include "Internal.h"

#include <NetworkStandin/ChildBinding.h>

#include <algorithm>
#include <list>
#include <memory>

namespace httpstandin {

// Drives each HTTP child from the caller's protocol calls, while the socket work sits behind
// Progress, OpenConnection and CloseConnection. A child must be given a configuration first.
// Request then turns the caller's message into request text on a fresh or reused connection, and
// Response queues tokens for what comes back. Both return at once, and the outcome arrives later
// in the token, so the caller has to keep calling Poll. Install and Uninstall keep the list of
// services, whose settings, counters and log of sent requests are shared by all children.
std::unique_ptr<Child> NewChild(Service *Owner);
void ForgetChild(Child &Http, bool FirmwareGone);

struct Service {
  // The first lambda keeps this, so a Service must stay at one address for as long as it has
  // children. The list holds it by unique_ptr for that reason.
  Service()
      : Children({&gEfiHttpProtocolGuid, [this] { return NewChild(this); },
                  [](Child &Http) -> VOID * { return &Http.Http; }, ForgetChild}) {}

  EFI_HANDLE Controller = nullptr;
  netstandin::ChildBinding<Child> Children;
};

namespace {

constexpr uint64_t kChildMagic = 0x444C494850545448ULL;  // "HTTPCHLD"

std::list<std::unique_ptr<Service>> gServices;
Settings gSettings;
Counters gStats;
std::vector<std::string> gSent;

// The cast works because the protocol is the first member of Child. A null pointer, or a record
// whose Magic is not set or was cleared by ForgetChild, gives nullptr, which the callers report as
// EFI_INVALID_PARAMETER.
Child *ChildOf(EFI_HTTP_PROTOCOL *This) {
  auto *Http = reinterpret_cast<Child *>(This);
  return This != nullptr && Http->Magic == kChildMagic ? Http : nullptr;
}

// The URL's parts as an HTTP client needs them: http only, a host, an
// optional port, and the rest from the first "/" up to a fragment.
EFI_STATUS ParseTarget(const CHAR16 *Url, Target *Where) {
  std::string Text;
  for (const CHAR16 *At = Url; *At != 0; At++) {
    // Past this check the narrowing cast below loses nothing.
    if (*At > 0x7E) {
      return EFI_INVALID_PARAMETER;
    }
    Text += (char)*At;
  }
  // Only the first eight characters are lowered, enough for the longer scheme; host and path keep
  // their case.
  std::string Lower = Text.substr(0, 8);
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](char C) { return (char)std::tolower(C); });
  if (Lower.rfind("https://", 0) == 0) {
    return EFI_UNSUPPORTED;
  }
  if (Lower.rfind("http://", 0) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Start = 7;
  size_t AuthorityEnd = Text.find_first_of("/?#", Start);
  std::string Authority = Text.substr(Start, AuthorityEnd == std::string::npos ? std::string::npos : AuthorityEnd - Start);
  // User information is dropped before the port is looked for: "user:pw@host:8080" becomes
  // "host:8080". Otherwise the first colon would make "user" the host.
  size_t At = Authority.rfind('@');
  if (At != std::string::npos) {
    Authority.erase(0, At + 1);
  }
  std::string Port;
  // An IPv6 literal has colons of its own, so the port is sought only after the bracket:
  // "[fe80::1]:8080" gives host "fe80::1" and port "8080".
  if (!Authority.empty() && Authority[0] == '[') {
    size_t Close = Authority.find(']');
    if (Close == std::string::npos) {
      return EFI_INVALID_PARAMETER;
    }
    Where->Host = Authority.substr(1, Close - 1);
    if (Close + 1 < Authority.size()) {
      if (Authority[Close + 1] != ':') {
        return EFI_INVALID_PARAMETER;
      }
      Port = Authority.substr(Close + 2);
    }
  } else {
    size_t Colon = Authority.find(':');
    Where->Host = Authority.substr(0, Colon);
    if (Colon != std::string::npos) {
      Port = Authority.substr(Colon + 1);
    }
  }
  if (Where->Host.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  Where->Port = 80;
  if (!Port.empty()) {
    // The limit of five digits comes first, so that std::stoul sees only digits and a number it
    // can hold. "65536" is refused, while "host:" and "host:0" both end at port 80.
    if (Port.size() > 5 || Port.find_first_not_of("0123456789") != std::string::npos || std::stoul(Port) > 65535) {
      return EFI_INVALID_PARAMETER;
    }
    Where->Port = std::stoul(Port) == 0 ? 80 : (uint16_t)std::stoul(Port);
  }
  std::string Rest = AuthorityEnd == std::string::npos ? "" : Text.substr(AuthorityEnd);
  Rest = Rest.substr(0, Rest.find('#'));
  if (Rest.empty() || Rest[0] != '/') {
    Rest = "/" + Rest;
  }
  Where->PathAndQuery = Rest;
  return EFI_SUCCESS;
}

const char *MethodName(EFI_HTTP_METHOD Method) {
  // Indexed by the enum's value, so the names must stay in the order of EFI_HTTP_METHOD.
  static const char *const kNames[] = {"GET", "POST", "PATCH", "OPTIONS", "CONNECT", "HEAD", "PUT", "DELETE", "TRACE"};
  return Method < HttpMethodMax ? kNames[Method] : nullptr;
}

void AbortAll(Child *Http) {
  if (Http->RequestToken != nullptr) {
    Complete(Http->RequestToken, EFI_ABORTED);
    Http->RequestToken = nullptr;
  }
  // Each token leaves the queue before its event is signalled, and the front is read anew each
  // round, so no iterator is held across Complete.
  while (!Http->ResponseTokens.empty()) {
    EFI_HTTP_TOKEN *Token = Http->ResponseTokens.front();
    Http->ResponseTokens.pop_front();
    Complete(Token, EFI_ABORTED);
  }
}

EFI_STATUS EFIAPI GetModeData(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Data) {
  Child *Http = ChildOf(This);
  if (Http == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Http->Configured) {
    return EFI_NOT_STARTED;
  }
  // The scalar fields are copied out, but the access point goes into a node the caller provides;
  // with a null node pointer it is left out.
  Data->HttpVersion = Http->Config.HttpVersion;
  Data->TimeOutMillisec = Http->Config.TimeOutMillisec;
  Data->LocalAddressIsIPv6 = Http->Config.LocalAddressIsIPv6;
  if (Http->Config.LocalAddressIsIPv6 && Data->AccessPoint.IPv6Node != nullptr) {
    *Data->AccessPoint.IPv6Node = Http->Ipv6Node;
  } else if (!Http->Config.LocalAddressIsIPv6 && Data->AccessPoint.IPv4Node != nullptr) {
    *Data->AccessPoint.IPv4Node = Http->Ipv4Node;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Data) {
  Child *Http = ChildOf(This);
  if (Http == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Null Data resets the child: tokens end as aborted, the connection closes, and a new
  // configuration is accepted again. This is the only way to change a configuration, as the check
  // below refuses a second one.
  if (Data == nullptr) {
    AbortAll(Http);
    CloseConnection(Http);
    Http->Configured = false;
    return EFI_SUCCESS;
  }
  if (Http->Configured) {
    return EFI_ALREADY_STARTED;
  }
  // AccessPoint is a union of two pointers, so this one null test covers the IPv6 node as well.
  if (Data->HttpVersion >= HttpVersionUnsupported || Data->AccessPoint.IPv4Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy still points at the caller's node, which may be gone after the call. The node is
  // therefore copied too, and the pointer turned to the child's own copy.
  Http->Config = *Data;
  if (Data->LocalAddressIsIPv6) {
    Http->Ipv6Node = *Data->AccessPoint.IPv6Node;
    Http->Config.AccessPoint.IPv6Node = &Http->Ipv6Node;
  } else {
    Http->Ipv4Node = *Data->AccessPoint.IPv4Node;
    Http->Config.AccessPoint.IPv4Node = &Http->Ipv4Node;
    const EFI_IPv4_ADDRESS &Station = Http->Ipv4Node.LocalAddress;
    if (!Http->Ipv4Node.UseDefaultAddress && (Station.Addr[0] | Station.Addr[1] | Station.Addr[2] | Station.Addr[3])) {
      AddStationAddress(Station, Http->Ipv4Node.LocalSubnet);
    }
  }
  Http->Configured = true;
  return EFI_SUCCESS;
}

// EFI_SUCCESS means only that the request was taken on; how it went is told by the token. The text
// is built whole before any of it is sent, so Progress needs nothing more from the caller's
// headers or body.
EFI_STATUS EFIAPI Request(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  Child *Http = ChildOf(This);
  if (Http == nullptr || Token == nullptr || Token->Message == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HTTP_MESSAGE *Message = Token->Message;
  if ((Message->HeaderCount != 0 && Message->Headers == nullptr) ||
      (Message->BodyLength != 0 && Message->Body == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Http->Configured) {
    return EFI_NOT_STARTED;
  }
  // A message without request data, as used to send more of a body, is not offered.
  if (Message->Data.Request == nullptr || Message->Data.Request->Url == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const char *Method = MethodName(Message->Data.Request->Method);
  if (Method == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // One request at a time: Out, Sent and RequestToken have room for a single one.
  if (Http->RequestToken != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  Target Where;
  Where.Ipv6 = Http->Config.LocalAddressIsIPv6;
  EFI_STATUS Status = ParseTarget(Message->Data.Request->Url, &Where);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The old connection serves again only if it is up, leads to the same host and port, and the
  // last response was read to its end. With 60 bytes of a counted body left, BodyLeft is 60 and a
  // new connection is opened, since those bytes would otherwise be taken for the next response.
  // Hosts are compared as written, so a difference in case also means a new connection.
  bool Reuse = Http->Fd >= 0 && !Http->Connecting && !Http->PeerClosed && !Http->PeerReset && Http->In.empty() &&
               !Http->AwaitingHeader && Http->End != BodyEnd::Close &&
               !(Http->End == BodyEnd::Length && Http->BodyLeft != 0) && Http->Host == Where.Host &&
               Http->Port == Where.Port;
  if (!Reuse) {
    CloseConnection(Http);
    Status = OpenConnection(Http, Where);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // No header is added here: Host, Content-Length and the like must be among the caller's headers.
  std::string Text = std::string(Method) + " " + Where.PathAndQuery + " HTTP/1.1\r\n";
  for (UINTN Index = 0; Index < Message->HeaderCount; Index++) {
    const EFI_HTTP_HEADER &Header = Message->Headers[Index];
    if (Header.FieldName == nullptr || Header.FieldValue == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Text += std::string(Header.FieldName) + ": " + Header.FieldValue + "\r\n";
  }
  Text += "\r\n";
  // Appended by length, so a body may hold zero bytes.
  Text.append(static_cast<const char *>(Message->Body), Message->BodyLength);

  Http->Out = Text;
  Http->Sent = Text;
  Http->RequestToken = Token;
  // Kept for reading the response, because a reply to HEAD may state a length although no body
  // follows.
  Http->HeadRequest = Message->Data.Request->Method == HttpMethodHead;
  Http->AwaitingHeader = true;
  Http->End = BodyEnd::None;
  Http->BodyLeft = 0;
  // Set before Progress, which may already complete the token; set afterwards it would overwrite
  // the result.
  Token->Status = EFI_NOT_READY;
  Progress(Http);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Response(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  Child *Http = ChildOf(This);
  if (Http == nullptr || Token == nullptr || Token->Message == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HTTP_MESSAGE *Message = Token->Message;
  // Without response data the token asks only for more body, so it must then bring a buffer to
  // fill.
  if (Message->Data.Response == nullptr && (Message->BodyLength == 0 || Message->Body == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Http->Configured) {
    return EFI_NOT_STARTED;
  }
  // There is nothing to read from until a Request has opened a connection.
  if (Http->Fd < 0) {
    return EFI_NOT_STARTED;
  }
  // A token queued twice would be completed twice.
  if (std::find(Http->ResponseTokens.begin(), Http->ResponseTokens.end(), Token) != Http->ResponseTokens.end()) {
    return EFI_ACCESS_DENIED;
  }
  Token->Status = EFI_NOT_READY;
  Http->ResponseTokens.push_back(Token);
  Progress(Http);
  return EFI_SUCCESS;
}

// A null Token cancels everything and succeeds even when nothing is pending; a given token that is
// not pending gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI Cancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  Child *Http = ChildOf(This);
  if (Http == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Http->Configured) {
    return EFI_NOT_STARTED;
  }
  bool Found = false;
  if (Http->RequestToken != nullptr && (Token == nullptr || Token == Http->RequestToken)) {
    // A request cut short leaves the connection in no state to reuse.
    Complete(Http->RequestToken, EFI_ABORTED);
    Http->RequestToken = nullptr;
    CloseConnection(Http);
    Found = true;
  }
  for (auto At = Http->ResponseTokens.begin(); At != Http->ResponseTokens.end();) {
    if (Token == nullptr || *At == Token) {
      // The pointer is saved first because erase removes the element; erase also returns the next
      // position to go on from.
      EFI_HTTP_TOKEN *Cancelled = *At;
      At = Http->ResponseTokens.erase(At);
      Complete(Cancelled, EFI_ABORTED);
      Found = true;
    } else {
      ++At;
    }
  }
  return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Poll(EFI_HTTP_PROTOCOL *This) {
  Child *Http = ChildOf(This);
  if (Http == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Http->Configured) {
    return EFI_NOT_STARTED;
  }
  // Real time is spent waiting only when nothing moved and a token is pending on an open socket.
  // The second Progress picks up what the wait brought.
  if (!Progress(Http) && Http->Fd >= 0 && (Http->RequestToken != nullptr || !Http->ResponseTokens.empty())) {
    WaitForSocket(Http, gSettings.PollWaitUs);
    Progress(Http);
  }
  return EFI_SUCCESS;
}

// The handle alone proves nothing, since a later firmware may have the same value in use. The
// interface found on it must be this entry's own.
bool ServiceStillInstalled(const Service &Entry) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(Bs()->HandleProtocol(Entry.Controller, &gEfiHttpServiceBindingProtocolGuid, &Interface)) &&
         Interface == Entry.Children.Protocol();
}

}  // namespace

std::unique_ptr<Child> NewChild(Service *Owner) {
  auto Http = std::make_unique<Child>();
  // The order must match the members of EFI_HTTP_PROTOCOL.
  Http->Http = {GetModeData, Configure, Request, Cancel, Response, Poll};
  Http->Magic = kChildMagic;
  Http->Owner = Owner;
  return Http;
}

// A child that goes completes its tokens as aborted, unless the firmware
// holding their events was stopped already, and closes its connection.
void ForgetChild(Child &Http, bool FirmwareGone) {
  if (FirmwareGone) {
    Http.ResponseTokens.clear();
    Http.RequestToken = nullptr;
  } else {
    AbortAll(&Http);
  }
  CloseConnection(&Http);
  // From here ChildOf no longer accepts the record.
  Http.Magic = 0;
}

EFI_HANDLE Install(EFI_HANDLE Controller) {
  // This also holds for an empty list, so the very first Install, or one after the last Uninstall,
  // puts settings and counters back to their defaults. Settings must be changed after it, not
  // before.
  if (std::none_of(gServices.begin(), gServices.end(), [](const auto &Entry) { return ServiceStillInstalled(*Entry); })) {
    // A firmware of its own: what the earlier one held went with it.
    for (auto &Entry : gServices) {
      Entry->Children.Abandon();
    }
    gServices.clear();
    gSettings = Settings();
    gStats = Counters();
    gSent.clear();
  }
  auto Entry = std::make_unique<Service>();
  // With a null Controller the firmware makes a new handle and stores it here; otherwise the value
  // stays as given.
  EFI_HANDLE Handle = Controller;
  if (EFI_ERROR(Bs()->InstallProtocolInterface(&Handle, &gEfiHttpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Entry->Children.Protocol()))) {
    return nullptr;
  }
  Entry->Controller = Handle;
  gServices.push_back(std::move(Entry));
  return Handle;
}

void Uninstall(EFI_HANDLE Controller) {
  for (auto At = gServices.begin(); At != gServices.end(); ++At) {
    Service *Entry = At->get();
    if (Entry->Controller != Controller) {
      continue;
    }
    // A child still opened by a driver is taken away all the same.
    Entry->Children.RemoveAll();
    Bs()->UninstallProtocolInterface(Controller, &gEfiHttpServiceBindingProtocolGuid, Entry->Children.Protocol());
    // Erased last, since it destroys the Service whose protocol was still needed above. At is
    // invalid afterwards, hence the return. An unknown Controller changes nothing.
    gServices.erase(At);
    return;
  }
}

// Gives a reference, so changes act on the running children, for instance on the next Poll; Stats
// below gives a copy.
Settings &Configure() { return gSettings; }
Counters Stats() { return gStats; }
Counters &MutableStats() { return gStats; }
std::vector<std::string> &SentLog() { return gSent; }
std::vector<std::string> SentRequests() { return gSent; }

size_t LiveChildren() {
  size_t Count = 0;
  for (const auto &Entry : gServices) {
    Count += Entry->Children.Count();
  }
  return Count;
}

}  // namespace httpstandin
