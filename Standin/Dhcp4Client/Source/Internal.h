// What the DHCPv4 stand-in's files share: DHCP messages as bytes on the
// wire (RFC 2131 and RFC 2132), built and read.
#pragma once

#include <Dhcp4Client/Dhcp4Client.h>

#include <Protocol/Dhcp4.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dhcp4client {

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
// The fixed header and the magic cookie in front of the options.
constexpr size_t kOptionsStart = 240;
// BOOTP relays and some servers drop shorter messages (RFC 1542).
constexpr size_t kMinimumMessage = 300;

// A message from the client: message type, requested address and server
// identifier when not 0 (host order), then the caller's options (its own
// 53, 50 and 54 are left out), the end option, padding to 300 bytes.
Bytes BuildMessage(uint8_t Type, uint32_t Xid, const MacAddress &Mac, uint16_t Seconds, uint32_t RequestedIp,
                   uint32_t ServerId, const EFI_DHCP4_CONFIG_DATA &Config);

// The options of a message (their code bytes, in order), each lying wholly
// inside it; false for a message without the magic cookie or with an
// option that runs past its end.
bool OptionsOf(const uint8_t *Message, size_t Length, std::vector<const uint8_t *> *Options);

// A server's answer to this client, in host order; false when the bytes
// are no BOOTREPLY for Xid and Mac, or are malformed.
struct Reply {
  uint8_t Type = 0;
  uint32_t YourAddress = 0;
  uint32_t ServerId = 0;
  uint32_t Router = 0;
  uint32_t Mask = 0;
  uint32_t LeaseTime = 0;
  uint32_t T1 = 0;
  uint32_t T2 = 0;
};
bool ReadReply(const Bytes &Message, uint32_t Xid, const MacAddress &Mac, Reply *Out);

// What the tests see of a message the client sent.
Message Describe(const Bytes &Message);

}  // namespace dhcp4client
