/** @file
  The UDP header (RFC 768) and the IPv4 pseudo-header its checksum covers.
  Multi-byte fields are in network byte order.
**/
#ifndef QUIL_INDUSTRY_STANDARD_UDP_H_
#define QUIL_INDUSTRY_STANDARD_UDP_H_

#include <Base.h>

#pragma pack(1)
typedef struct {
  UINT16    SrcPort;
  UINT16    DstPort;
  UINT16    Length;
  UINT16    Checksum;
} UDP_WIRE_HEADER;

/// What the UDP and TCP checksums add in front of the segment over IPv4.
typedef struct {
  UINT32    SrcIp;
  UINT32    DstIp;
  UINT8     Reserved;
  UINT8     Protocol;
  UINT16    Len;
} IP4_PSEUDO_HEADER;
#pragma pack()
static_assert (sizeof (UDP_WIRE_HEADER) == 8, "RFC 768 layout");
static_assert (sizeof (IP4_PSEUDO_HEADER) == 12, "RFC 768 layout");
static_assert (OFFSET_OF (IP4_PSEUDO_HEADER, Protocol) == 9, "RFC 768 layout");

#endif // QUIL_INDUSTRY_STANDARD_UDP_H_
