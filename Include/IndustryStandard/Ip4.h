/** @file
  The IPv4 header as it travels on the wire (RFC 791). Multi-byte fields are
  in network byte order.
**/
#ifndef QUIL_INDUSTRY_STANDARD_IP4_H_
#define QUIL_INDUSTRY_STANDARD_IP4_H_

#include <Base.h>

#define IP4_HEADER_MIN_LENGTH   20
#define IP4_HEADER_MAX_LENGTH   60
#define IP4_VERSION             4

#pragma pack(1)
/// HeadLen counts 32-bit words; it and Ver share the first byte (HeadLen low).
typedef struct {
  UINT8     HeadLen : 4;
  UINT8     Ver     : 4;
  UINT8     Tos;
  UINT16    TotalLen;
  UINT16    Id;
  UINT16    Fragment;
  UINT8     Ttl;
  UINT8     Protocol;
  UINT16    Checksum;
  UINT32    Src;
  UINT32    Dst;
} IP4_WIRE_HEADER;
#pragma pack()
static_assert (sizeof (IP4_WIRE_HEADER) == 20, "RFC 791 layout");
static_assert (OFFSET_OF (IP4_WIRE_HEADER, TotalLen) == 2, "RFC 791 layout");
static_assert (OFFSET_OF (IP4_WIRE_HEADER, Ttl) == 8, "RFC 791 layout");
static_assert (OFFSET_OF (IP4_WIRE_HEADER, Checksum) == 10, "RFC 791 layout");
static_assert (OFFSET_OF (IP4_WIRE_HEADER, Dst) == 16, "RFC 791 layout");

#define IP4_PROTOCOL_ICMP   1
#define IP4_PROTOCOL_IGMP   2
#define IP4_PROTOCOL_TCP    6
#define IP4_PROTOCOL_UDP    17

#endif // QUIL_INDUSTRY_STANDARD_IP4_H_
