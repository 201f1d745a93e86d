/** @file
  The TCP header (RFC 793). Multi-byte fields are in network byte order.
**/
#ifndef QUIL_INDUSTRY_STANDARD_TCP_H_
#define QUIL_INDUSTRY_STANDARD_TCP_H_

#include <Base.h>

#pragma pack(1)
/// HeadLen counts 32-bit words; it and Res share byte 12 (Res low).
typedef struct {
  UINT16    SrcPort;
  UINT16    DstPort;
  UINT32    Seq;
  UINT32    Ack;
  UINT8     Res     : 4;
  UINT8     HeadLen : 4;
  UINT8     Flag;
  UINT16    Wnd;
  UINT16    Checksum;
  UINT16    Urg;
} TCP_WIRE_HEADER;
#pragma pack()
static_assert (sizeof (TCP_WIRE_HEADER) == 20, "RFC 793 layout");
static_assert (OFFSET_OF (TCP_WIRE_HEADER, Flag) == 13, "RFC 793 layout");
static_assert (OFFSET_OF (TCP_WIRE_HEADER, Checksum) == 16, "RFC 793 layout");

#endif // QUIL_INDUSTRY_STANDARD_TCP_H_
