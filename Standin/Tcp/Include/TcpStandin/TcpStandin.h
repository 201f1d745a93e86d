// A stand-in for the TCPv4 stack below the iSCSI initiator and HTTP boot:
// the TCPv4 service binding on a controller handle, and TCPv4 children
// whose connections are Linux sockets, so that the code above talks to
// real peers. Only active (client) connections exist.
//
// Work happens in the protocol calls and in Poll, never in the
// background: Connect, Transmit and Receive queue their token and try at
// once; Poll moves data between the sockets and the pending tokens, and
// when nothing can move it waits up to Settings().PollWaitUs of real time
// for the socket, so that a caller's poll loop on a virtual-time timer
// does not run its time-out down faster than a peer can answer.
//
// A child of a controller with a device path gets the controller's path
// with an IPv4 node of the connection (the long form: addresses, real
// ports, gateway of its route and mask) once it is connected.
//
// Completion statuses: a refused connect is EFI_CONNECTION_REFUSED, the
// peer's FIN makes the next receive end with EFI_CONNECTION_FIN, an RST
// gives EFI_CONNECTION_RESET; a cancelled token ends with EFI_ABORTED.
#pragma once

#include <Uefi.h>
#include <Protocol/Tcp4.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tcpstandin {

struct Settings {
  // At most this many bytes per completed receive (0: what the socket has,
  // up to the token's room), to try code that must gather a PDU from pieces.
  uint32_t ReceivePieceSize = 0;
  // Real time an idle Poll waits for its socket.
  uint32_t PollWaitUs = 1000;
};

struct Route {
  EFI_IPv4_ADDRESS Subnet;
  EFI_IPv4_ADDRESS Mask;
  EFI_IPv4_ADDRESS Gateway;
};

struct Counters {
  uint64_t Connects = 0;
  uint64_t Receives = 0;       // receive tokens completed with data
  uint64_t BytesReceived = 0;
  uint64_t BytesSent = 0;
  uint64_t Resets = 0;         // connections closed with an RST
};

// Installs the TCPv4 service binding on Controller, or on a new handle when
// it is nullptr, in the running host firmware; returns the handle. An
// Install with no service of the running firmware left forgets the earlier
// firmware's children and starts the settings, counters and faults afresh.
EFI_HANDLE Install(EFI_HANDLE Controller = nullptr);
// Destroys the children left and removes the service binding.
void Uninstall(EFI_HANDLE Controller);

Settings &Configure();
Counters Stats();
// Children that exist (created and not yet destroyed).
size_t LiveChildren();
// Routes added through Routes on any child, in order.
std::vector<Route> RoutesAdded();

// The next connection(s) to receive Bytes more bytes in total are then
// reset: the socket is closed with an RST towards the peer and the pending
// tokens end with EFI_CONNECTION_RESET. Fires once.
void ResetAfterReceiving(uint64_t Bytes);

}  // namespace tcpstandin
