// A stand-in for the HTTP driver of the firmware around HTTP boot: the HTTP
// service binding on a controller handle, and HTTP children whose
// connections are Linux sockets, so that the code above talks to a real
// HTTP server. Plain http only (https is refused with EFI_UNSUPPORTED).
//
// Requests go out as the caller built them: the request line from the
// method and the URL's path and query, then the caller's headers and body,
// byte for byte; nothing is added. A connection is kept for the next
// request to the same host and port when the last response ended where its
// Content-Length said (or had no body); after a chunked body, a body that
// runs to the connection's close or a body not read to its end, the next
// request opens a new connection.
//
// Responses: a header receive (Message->Data.Response set) returns the
// status code and the headers, each name and value a pool string of its
// own in a pool array (the caller frees all three); it takes no body bytes.
// A body receive returns the raw bytes of the message body as they follow
// the headers, chunk framing included, never past the end that a
// Content-Length gives. A status of 300 or above completes the header
// receive with EFI_HTTP_ERROR. The server's close ends the next body
// receive with EFI_CONNECTION_FIN (no bytes), a reset with
// EFI_CONNECTION_RESET; a cancelled token ends with EFI_ABORTED.
//
// Work happens in the protocol calls and in Poll, never in the background.
// An idle Poll waits up to Settings().PollWaitUs of real time for its
// socket, so that a caller's poll loop on a virtual-time timer does not run
// its time-out down faster than a server can answer.
//
// With Settings().Interface set, configuring a child with an IPv4 station
// address (UseDefaultAddress FALSE) puts that address with its subnet on the
// interface, as the firmware's HTTP driver configures its TCP and IP
// children; sockets bind to the configured station address (IPv4 or IPv6)
// whenever it is not zero.
//
// Nothing of this is part of the system; it uses the harness (hostfw).
#pragma once

#include <Uefi.h>
#include <Protocol/Http.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace httpstandin {

struct Settings {
  // At most this many bytes per completed body receive (0: what has
  // arrived, up to the token's room), to try code that gathers a body from
  // small pieces.
  uint32_t ReceivePieceSize = 0;
  // Real time an idle Poll waits for its socket.
  uint32_t PollWaitUs = 1000;
  // Linux interface that takes configured IPv4 station addresses ("" =
  // none are added).
  std::string Interface;
  // Host names and the address each stands for (an IPv4 or IPv6 literal),
  // as a hosts file would give them; other names go to the host's own
  // resolver.
  std::map<std::string, std::string> Hosts;
};

struct Counters {
  uint64_t Connections = 0;  // sockets connected
  uint64_t Requests = 0;     // requests sent in full
  uint64_t BodyBytes = 0;    // body bytes handed to callers
};

// Installs the HTTP service binding on Controller, or on a new handle when
// it is nullptr, in the running host firmware; returns the handle. The
// first Install after a new firmware start forgets the earlier firmware's
// children and starts the settings, counters and records afresh.
EFI_HANDLE Install(EFI_HANDLE Controller = nullptr);
// Destroys the children left and removes the service binding.
void Uninstall(EFI_HANDLE Controller);

Settings &Configure();
Counters Stats();
// Children that exist (created and not yet destroyed).
size_t LiveChildren();
// Every request as it went on the wire (request line, headers, blank line
// and body), oldest first.
std::vector<std::string> SentRequests();

}  // namespace httpstandin
