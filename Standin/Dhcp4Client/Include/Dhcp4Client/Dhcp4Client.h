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
// The client asks with the controller's MAC address as chaddr and the
// broadcast flag set (the socket's interface has no address of its own),
// takes the first offer the caller's callback does not refuse, and keeps
// the lease while it is configured: at T1 it asks again (a broadcast
// REQUEST naming the address, which a server holding the lease answers),
// at T2 it keeps asking, and when the lease ends it reports
// Dhcp4AddressLost to the callback and returns to Dhcp4Init. Every timer
// runs on the harness's virtual clock; the socket is read by a 1 ms timer
// of each service.
//
// Supported: GetModeData, Configure, Start (with or without a completion
// event), RenewRebind, Release, Stop, Parse; the callback for every event
// of the exchange (EFI_NOT_READY at an offer passes that offer over,
// EFI_ABORTED ends the run; NewPacket is not taken). Build and
// TransmitReceive answer EFI_UNSUPPORTED.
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

// Installs the DHCPv4 service binding on Controller (which must carry the
// simple network protocol: its current address is the client's chaddr).
// Fails with the reason in *Error when the socket cannot be made.
EFI_STATUS Install(EFI_HANDLE Controller, const ClientOptions &Options, std::string *Error = nullptr);
// Removes every service (after the drivers above have destroyed their
// children) and closes the sockets. Call before hostfw::Stop().
void RemoveAll();

// Clients alive on every service.
size_t ChildCount();

// A DHCP message the clients sent, as the server saw it.
struct Message {
  uint8_t Type = 0;  // option 53
  uint32_t Xid = 0;
  std::map<uint8_t, std::vector<uint8_t>> Options;
};
std::vector<Message> Sent();
void ClearSent();

}  // namespace dhcp4client
