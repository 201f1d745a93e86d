/** @file
  IPsec 2 protocol: processes the datagrams of an IP layer in either
  direction (transport or tunnel mode) through a table of fragments that it
  may replace with its own.
**/
#ifndef QUIL_PROTOCOL_IP_SEC2_H_
#define QUIL_PROTOCOL_IP_SEC2_H_

#include <Uefi.h>

#define EFI_IPSEC2_PROTOCOL_GUID \
  { 0xA3979E64, 0xACE8, 0x4DDC, { 0xBC, 0x07, 0x4D, 0x66, 0xB8, 0xFD, 0x09, 0x77 } }

typedef struct _EFI_IPSEC2_PROTOCOL EFI_IPSEC2_PROTOCOL;

typedef struct {
  UINT32    FragmentLength;
  VOID      *FragmentBuffer;
} EFI_IPSEC_FRAGMENT_DATA;
static_assert (sizeof (EFI_IPSEC_FRAGMENT_DATA) == 16, "UEFI layout");

typedef enum {
  EfiIPsecInBound,
  EfiIPsecOutBound
} EFI_IPSEC_TRAFFIC_DIR;

/// IpHead is the IP header (network byte order). On return the fragment
/// table may be a new one owned by the protocol until RecycleSignal is
/// signalled; an all-zero IPv4 header in front means a tunnel's inner
/// datagram replaced the outer one.
typedef EFI_STATUS (EFIAPI *EFI_IPSEC_PROCESSEXT)(
  EFI_IPSEC2_PROTOCOL      *This,
  EFI_HANDLE               NicHandle,
  UINT8                    IpVer,
  VOID                     *IpHead,
  UINT8                    *LastHead,
  VOID                     **OptionsBuffer,
  UINT32                   *OptionsLength,
  EFI_IPSEC_FRAGMENT_DATA  **FragmentTable,
  UINT32                   *FragmentCount,
  EFI_IPSEC_TRAFFIC_DIR    TrafficDirection,
  EFI_EVENT                *RecycleSignal
  );

struct _EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT    ProcessExt;
  EFI_EVENT               DisabledEvent;
  BOOLEAN                 DisabledFlag;
};
static_assert (OFFSET_OF (EFI_IPSEC2_PROTOCOL, DisabledFlag) == 16, "UEFI layout");

inline EFI_GUID gEfiIpSec2ProtocolGuid = EFI_IPSEC2_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_IP_SEC2_H_
