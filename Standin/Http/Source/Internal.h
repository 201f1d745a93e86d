// What the HTTP stand-in's parts share: the child record with its one
// connection, and the socket work on it.
#pragma once

#include <HttpStandin/HttpStandin.h>
#include <HostFirmware/Harness.h>
#include <Protocol/ServiceBinding.h>

#include <cstdint>
#include <deque>
#include <string>

namespace httpstandin {

inline EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

struct Service;

// How the body of the response being read ends.
enum class BodyEnd {
  None,    // no body (HEAD, 1xx, 204, 304) or no response yet
  Length,  // after BodyLeft more bytes
  Close,   // at the connection's close, or by chunks the caller reads
};

struct Target {
  bool Ipv6 = false;
  std::string Host;  // as written in the URL, brackets taken off
  uint16_t Port = 80;
  std::string PathAndQuery;
};

// One HTTP child: the protocol first, so that This leads to the record.
struct Child {
  EFI_HTTP_PROTOCOL Http{};
  uint64_t Magic = 0;
  Service *Owner = nullptr;

  bool Configured = false;
  EFI_HTTP_CONFIG_DATA Config{};
  EFI_HTTPv4_ACCESS_POINT Ipv4Node{};
  EFI_HTTPv6_ACCESS_POINT Ipv6Node{};

  // The connection.
  int Fd = -1;
  bool Connecting = false;
  bool PeerClosed = false;
  bool PeerReset = false;
  std::string Host;
  uint16_t Port = 0;
  std::string Out;     // request bytes not yet sent
  std::string Sent;    // the request being sent, for the record
  std::string In;      // received bytes not yet handed out
  EFI_HTTP_TOKEN *RequestToken = nullptr;
  std::deque<EFI_HTTP_TOKEN *> ResponseTokens;

  // The response.
  bool HeadRequest = false;
  bool AwaitingHeader = false;  // a request went out whose header is not read
  BodyEnd End = BodyEnd::None;
  uint64_t BodyLeft = 0;
};

// Closes the socket and forgets what was in flight on it.
void CloseConnection(Child *Http);
// Resolves, binds and connects (non-blocking) for a request to Where.
EFI_STATUS OpenConnection(Child *Http, const Target &Where);
// Moves whatever can move between the socket and the pending tokens;
// true when anything did.
bool Progress(Child *Http);
// Ends a token with Status and signals its event.
void Complete(EFI_HTTP_TOKEN *Token, EFI_STATUS Status);
// The socket has data or room, or the real-time wait ended.
void WaitForSocket(Child *Http, uint32_t Microseconds);
// Puts Address/Prefix on the interface named in the settings.
void AddStationAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask);

Counters &MutableStats();
std::vector<std::string> &SentLog();

}  // namespace httpstandin
