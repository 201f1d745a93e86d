// Stand-ins for the network layers below the IPv4 driver, for host tests in
// the host firmware: simple network over a Linux TAP device (or over an
// in-memory wire that the test drives), managed network with its service
// binding, ARP with its service binding, and VLAN tagging with the VLAN
// configuration protocol.
//
// A NIC is one handle with a device path (a vendor node of the stand-in and
// a MAC node), the simple network protocol, the managed-network and ARP
// service bindings and the VLAN configuration protocol. Each VLAN that
// VlanConfig->Set creates is a child handle (NIC path + VLAN node) with
// managed-network and ARP service bindings of its own, whose frames carry
// an 802.1Q tag on the wire. VlanConfig->Remove first stops the drivers on
// the VLAN's children (as the firmware's managed-network driver does when
// it destroys them); a VLAN whose users do not let go stays
// (EFI_ACCESS_DENIED).
//
// Managed network: every child sees the frames whose EtherType and
// destination MAC its configuration accepts (unicast to the station,
// broadcast, multicast groups it joined, promiscuous); frames wait in the
// child's queue for receive tokens; each delivered frame keeps a receive
// buffer until its RecycleEvent is signalled, and the NIC reads no more
// from the wire while all buffers are held. Transmit completes its token
// either inside the call or at the next poll (alternating by default, so
// callers meet both). A 1 ms background poll on the virtual clock reads
// the wire and runs the deferred procedure calls, as the firmware's own
// managed network does.
//
// ARP: a cache shared by the children of one service, requests repeated
// RetryCount times RetryTimeOut apart (the stand-in's defaults when the
// configuration says 0) and then given up: the resolved event is signalled
// with the hardware address untouched. Requests for a child's station
// address are answered.
//
// Nothing of this is part of the system; it uses the harness (hostfw) and
// the DPC stand-in, which must be installed first.
#pragma once

#include <Uefi.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace netstandin {

using MacAddress = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

enum class TxCompletion { Alternate, InsideCall, AfterCall };

struct NicOptions {
  // The TAP device to create in the process's current network namespace;
  // empty for an in-memory wire (see Inject and TakeSent).
  std::string TapName;
  MacAddress Mac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
  uint32_t MaxPacketSize = 1500;
  // Receive buffers of the managed network (frames delivered or queued and
  // not yet recycled).
  size_t ReceiveBuffers = 256;
  // ARP defaults for a configuration that leaves them 0.
  uint32_t ArpRetryCount = 3;
  uint64_t ArpRetryTimeoutNs = 1000000000;
  TxCompletion Completion = TxCompletion::Alternate;
  // The background poll that reads the wire and runs the deferred calls;
  // a test that lets minutes of virtual time pass may take it slower.
  uint64_t PollIntervalNs = 1000000;
};

struct Nic;

// Installs a NIC on a new handle of the running host firmware. Fails (and
// returns nullptr with the reason in *Error) when the TAP cannot be made.
Nic *AddNic(const NicOptions &Options, std::string *Error = nullptr);
// Removes every NIC (its children first). Call before hostfw::Stop(), and
// after the drivers above have stopped (their images unloaded), as a NIC's
// driver would be stopped only after the drivers on top of it.
void RemoveAll();

EFI_HANDLE NicHandle(Nic *Card);
// The VLAN child handle of a VLAN made through the VLAN configuration
// protocol; nullptr when there is none.
EFI_HANDLE VlanHandle(Nic *Card, uint16_t VlanId);

// Media state (also the TAP's carrier as Linux sees it).
void SetMediaPresent(Nic *Card, bool Present);
void SetTxCompletion(Nic *Card, TxCompletion Completion);

// Receive buffers delivered or queued and not yet recycled.
size_t HeldReceiveBuffers(Nic *Card);
// Managed-network and ARP children alive on the NIC and its VLANs.
size_t ChildCount(Nic *Card);
// Frames the NIC put on the wire and took from it, and the frames it
// dropped because no child wanted them or no buffer was free.
struct Counters {
  uint64_t Sent = 0;
  uint64_t Received = 0;
  uint64_t Unwanted = 0;
};
Counters CountersOf(Nic *Card);

// ARP cache entries, as a test sets up or inspects them (host-order IPv4).
void SetArpEntry(Nic *Card, uint16_t VlanId, uint32_t Ip, const MacAddress &Mac);
bool ArpEntry(Nic *Card, uint16_t VlanId, uint32_t Ip, MacAddress *Mac);
void FlushArpCache(Nic *Card, uint16_t VlanId);

// The in-memory wire: frames the NIC sent (oldest first, taken away) and
// frames handed to the NIC as if they came from the wire.
std::vector<Frame> TakeSent(Nic *Card);
void Inject(Nic *Card, const Frame &Bytes);

// One round of waiting for the outside world: waits up to Wait for a TAP
// to become readable (or a hook's descriptor), runs the hooks, then lets
// Step of virtual time pass, so that the background polls, the IPv4
// timers and ARP retries run.
void Pump(std::chrono::microseconds Wait = std::chrono::milliseconds(1),
          std::chrono::nanoseconds Step = std::chrono::milliseconds(1));
// Pumps until Done() holds or the real-time deadline passes; the result
// of the last Done().
bool PumpUntil(const std::function<bool()> &Done, std::chrono::milliseconds Deadline);
// Something else to serve in every Pump (a relay of the test), with a
// descriptor to wait on (-1 for none). Removed by RemoveAll.
void AddPumpHook(int Fd, std::function<void()> Hook);

}  // namespace netstandin
