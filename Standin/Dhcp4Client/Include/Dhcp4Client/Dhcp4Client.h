// A stand-in for the DHCPv4 driver in the host firmware: the DHCPv4
// service binding on a network controller, and per child a client
// (EFI_DHCP4_PROTOCOL) that speaks DHCP (RFC 2131) over a UDP socket on
// port 68 bound to a Linux interface, so that a real server (dnsmasq in
// the test's namespace) answers.
//
//   dhcp4client::ClientOptions Options;
//   Options.Interface = "q17c1234";            // where the server is reached
//   Options.NamespacePid = Peer.Pid();        // a namespace held by that process
//   dhcp4client::Install(NicHandle, Options, &Error);
//
// The client asks with the controller's MAC address as chaddr (the
// interface's own where the controller has no simple network protocol)
// and the broadcast flag set (the socket's interface has no address of its
// own). Offers go to the caller's callback: EFI_SUCCESS selects that one,
// EFI_NOT_READY keeps it among the offers collected until the try's
// timeout, when the first of them is selected. The selected offer goes to
// the callback once more (Dhcp4SelectOffer), which may name another in its
// place (NewPacket) or refuse it (EFI_NOT_READY: the client asks again).
// While configured the client keeps the lease: at T1 it asks again (a
// broadcast REQUEST naming the address, which a server holding the lease
// answers), at T2 it keeps asking, and when the lease ends it reports
// Dhcp4AddressLost to the callback and returns to Dhcp4Init. Every timer
// runs on the harness's virtual clock; the socket is read by a 1 ms timer
// of each service.
//
// Supported: GetModeData, Configure, Start (with a completion event, or
// without one to run the exchange to its end: EFI_TIMEOUT when the tries
// ran out, EFI_ABORTED when the callback ended it), RenewRebind, Release,
// Stop, Parse; the callback for every event of the exchange (an error
// other than EFI_NOT_READY ends the run). Build and TransmitReceive answer
// EFI_UNSUPPORTED.
//
// Nothing of this is part of the system; it uses the harness (hostfw).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dhcp4client {

struct ClientOptions {
  // The Linux interface the socket is bound to (SO_BINDTODEVICE).
  std::string Interface;
  // The network namespace of this process holds the interface; 0 = the
  // calling process's own.
  pid_t NamespacePid = 0;
  // Tries and timeouts (seconds) for a configuration that gives none.
  std::vector<uint32_t> DiscoverTimeouts = {4, 8, 16, 32};
  std::vector<uint32_t> RequestTimeouts = {4, 8, 16, 32};
};

// Installs the DHCPv4 service binding on Controller (the current address
// of its simple network protocol, where it has one, is the client's
// chaddr). Fails with the reason in *Error when the socket cannot be made.
EFI_STATUS Install(EFI_HANDLE Controller, const ClientOptions &Options, std::string *Error = nullptr);
// Removes every service (after the drivers above have destroyed their
// children) and closes the sockets. Call before hostfw::Stop().
void RemoveAll();

// Clients alive on every service.
size_t ChildCount();

// The DHCP message types (option 53).
enum MessageType : uint8_t {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kDecline = 4,
  kAck = 5,
  kNak = 6,
  kRelease = 7,
};

// A DHCP message as the server saw it (sent by a client) or as a client
// took it (a server's answer to one of them).
struct Message {
  uint8_t Type = 0;  // option 53
  uint32_t Xid = 0;
  std::map<uint8_t, std::vector<uint8_t>> Options;
};
std::vector<Message> Sent();
std::vector<Message> Received();
// Forgets what was sent and received.
void ClearSent();
// How many of Messages are of Type.
size_t CountOf(const std::vector<Message> &Messages, uint8_t Type);

}  // namespace dhcp4client
