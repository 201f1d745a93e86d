/** @file
  DHCPv6 protocol and DHCPv6 service binding: a client that solicits,
  selects an advertisement through a callback, requests and holds one
  identity association, with its packets in the wire format (options with
  network-order code and length).
**/
#ifndef QUIL_PROTOCOL_DHCP6_H_
#define QUIL_PROTOCOL_DHCP6_H_

#include <Uefi.h>

#define EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x9FB9A8A1, 0x2F4A, 0x43A6, { 0x88, 0x9C, 0xD0, 0xF7, 0xB6, 0xC4, 0x7A, 0xD5 } }

#define EFI_DHCP6_PROTOCOL_GUID \
  { 0x87C8BAD7, 0x0595, 0x4053, { 0x82, 0x97, 0xDE, 0xDE, 0x39, 0x5F, 0x5D, 0x5B } }

typedef struct _EFI_DHCP6_PROTOCOL EFI_DHCP6_PROTOCOL;

/// Identity association types.
#define EFI_DHCP6_IA_TYPE_NA  3
#define EFI_DHCP6_IA_TYPE_TA  4

#pragma pack(1)
/// One option as on the wire: code and length in network byte order.
typedef struct {
  UINT16    OpCode;
  UINT16    OpLen;
  UINT8     Data[1];
} EFI_DHCP6_PACKET_OPTION;

typedef struct {
  UINT32    MessageType   : 8;
  UINT32    TransactionId : 24;
} EFI_DHCP6_HEADER;

/// Size: the bytes of the whole record, these two fields included; Length:
/// the bytes of the message (header and options).
typedef struct {
  UINT32    Size;
  UINT32    Length;
  struct {
    EFI_DHCP6_HEADER    Header;
    UINT8               Option[1];
  } Dhcp6;
} EFI_DHCP6_PACKET;
#pragma pack()

typedef enum {
  Dhcp6Init       = 0x0,
  Dhcp6Selecting  = 0x1,
  Dhcp6Requesting = 0x2,
  Dhcp6Declining  = 0x3,
  Dhcp6Confirming = 0x4,
  Dhcp6Releasing  = 0x5,
  Dhcp6Bound      = 0x6,
  Dhcp6Renewing   = 0x7,
  Dhcp6Rebinding  = 0x8
} EFI_DHCP6_STATE;

typedef enum {
  Dhcp6SendSolicit     = 0x0,
  Dhcp6RcvdAdvertise   = 0x1,
  Dhcp6SelectAdvertise = 0x2,
  Dhcp6SendRequest     = 0x3,
  Dhcp6RcvdReply       = 0x4,
  Dhcp6RcvdReconfigure = 0x5,
  Dhcp6SendDecline     = 0x6,
  Dhcp6SendConfirm     = 0x7,
  Dhcp6SendRelease     = 0x8,
  Dhcp6SendRenew       = 0x9,
  Dhcp6SendRebind      = 0xA
} EFI_DHCP6_EVENT;

typedef struct {
  UINT16    Type;
  UINT32    IaId;
} EFI_DHCP6_IA_DESCRIPTOR;

typedef struct {
  EFI_IPv6_ADDRESS    IpAddress;
  UINT32              PreferredLifetime;
  UINT32              ValidLifetime;
} EFI_DHCP6_IA_ADDRESS;

typedef struct {
  EFI_DHCP6_IA_DESCRIPTOR    Descriptor;
  EFI_DHCP6_STATE            State;
  EFI_DHCP6_PACKET           *ReplyPacket;
  UINT32                     IaAddressCount;
  EFI_DHCP6_IA_ADDRESS       IaAddress[1];
} EFI_DHCP6_IA;

typedef struct {
  UINT16    Length;
  UINT8     Duid[1];
} EFI_DHCP6_DUID;

/// Retransmission parameters of a message (RFC 8415): initial time-out,
/// maximum count, maximum time-out and maximum duration, in seconds.
typedef struct {
  UINT32    Irt;
  UINT32    Mrc;
  UINT32    Mrt;
  UINT32    Mrd;
} EFI_DHCP6_RETRANSMISSION;

/// Called as the exchange moves; *NewPacket (when the callback sets it)
/// replaces the packet, for the select event the advertisement to use. An
/// error status aborts the exchange; EFI_NOT_READY after an advertisement
/// keeps collecting.
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_CALLBACK)(EFI_DHCP6_PROTOCOL *This, VOID *Context, EFI_DHCP6_STATE CurrentState,
                                                EFI_DHCP6_EVENT Dhcp6Event, EFI_DHCP6_PACKET *Packet,
                                                EFI_DHCP6_PACKET **NewPacket);

typedef struct {
  EFI_DHCP6_CALLBACK          Dhcp6Callback;
  VOID                        *CallbackContext;
  UINT32                      OptionCount;
  EFI_DHCP6_PACKET_OPTION     **OptionList;
  EFI_DHCP6_IA_DESCRIPTOR     IaDescriptor;
  EFI_EVENT                   IaInfoEvent;
  BOOLEAN                     ReconfigureAccept;
  BOOLEAN                     RapidCommit;
  EFI_DHCP6_RETRANSMISSION    *SolicitRetransmission;
} EFI_DHCP6_CONFIG_DATA;

/// ClientId and Ia are pool copies the caller frees.
typedef struct {
  EFI_DHCP6_DUID    *ClientId;
  EFI_DHCP6_IA      *Ia;
} EFI_DHCP6_MODE_DATA;

typedef EFI_STATUS (EFIAPI *EFI_DHCP6_INFO_CALLBACK)(EFI_DHCP6_PROTOCOL *This, VOID *Context,
                                                     EFI_DHCP6_PACKET *Packet);

typedef EFI_STATUS (EFIAPI *EFI_DHCP6_GET_MODE_DATA)(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_MODE_DATA *Dhcp6ModeData,
                                                     EFI_DHCP6_CONFIG_DATA *Dhcp6ConfigData);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_CONFIGURE)(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_CONFIG_DATA *Dhcp6CfgData);
/// Without an IaInfoEvent, Start returns when the exchange has ended.
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_START)(EFI_DHCP6_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_INFO_REQUEST)(EFI_DHCP6_PROTOCOL *This, BOOLEAN SendClientId,
                                                    EFI_DHCP6_PACKET_OPTION *OptionRequest, UINT32 OptionCount,
                                                    EFI_DHCP6_PACKET_OPTION *OptionList[],
                                                    EFI_DHCP6_RETRANSMISSION *Retransmission, EFI_EVENT TimeoutEvent,
                                                    EFI_DHCP6_INFO_CALLBACK ReplyCallback, VOID *CallbackContext);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_RENEW_REBIND)(EFI_DHCP6_PROTOCOL *This, BOOLEAN RebindRequest);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_DECLINE)(EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount,
                                               EFI_IPv6_ADDRESS *Addresses);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_RELEASE)(EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount,
                                               EFI_IPv6_ADDRESS *Addresses);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_STOP)(EFI_DHCP6_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_PARSE)(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_PACKET *Packet, UINT32 *OptionCount,
                                             EFI_DHCP6_PACKET_OPTION *PacketOptionList[]);

struct _EFI_DHCP6_PROTOCOL {
  EFI_DHCP6_GET_MODE_DATA    GetModeData;
  EFI_DHCP6_CONFIGURE        Configure;
  EFI_DHCP6_START            Start;
  EFI_DHCP6_INFO_REQUEST     InfoRequest;
  EFI_DHCP6_RENEW_REBIND     RenewRebind;
  EFI_DHCP6_DECLINE          Decline;
  EFI_DHCP6_RELEASE          Release;
  EFI_DHCP6_STOP             Stop;
  EFI_DHCP6_PARSE            Parse;
};

static_assert (sizeof (EFI_DHCP6_HEADER) == 4, "DHCPv6 message header");
static_assert (OFFSET_OF (EFI_DHCP6_PACKET, Dhcp6) == 8 && sizeof (EFI_DHCP6_PACKET_OPTION) == 5, "UEFI layout");
static_assert (sizeof (EFI_DHCP6_IA_DESCRIPTOR) == 8 && sizeof (EFI_DHCP6_IA_ADDRESS) == 24, "UEFI layout");
static_assert (OFFSET_OF (EFI_DHCP6_IA, ReplyPacket) == 16 && OFFSET_OF (EFI_DHCP6_IA, IaAddress) == 28,
               "UEFI layout");
static_assert (sizeof (EFI_DHCP6_RETRANSMISSION) == 16, "UEFI layout");
static_assert (OFFSET_OF (EFI_DHCP6_CONFIG_DATA, IaDescriptor) == 32 &&
               OFFSET_OF (EFI_DHCP6_CONFIG_DATA, IaInfoEvent) == 40 &&
               sizeof (EFI_DHCP6_CONFIG_DATA) == 64, "UEFI layout");
static_assert (sizeof (EFI_DHCP6_PROTOCOL) == 9 * sizeof (VOID *), "DHCPv6 protocol table");

inline EFI_GUID gEfiDhcp6ServiceBindingProtocolGuid = EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiDhcp6ProtocolGuid               = EFI_DHCP6_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_DHCP6_H_
