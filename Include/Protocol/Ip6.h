/** @file
  IPv6 protocol and IPv6 service binding: one IPv6 instance per child, its
  configuration, and its mode data with the addresses, routes and neighbours
  of the interface.
**/
#ifndef QUIL_PROTOCOL_IP6_H_
#define QUIL_PROTOCOL_IP6_H_

#include <Uefi.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>

// Fixes the binary layout of the IPv6 counterpart to the IPv4 interface: Configure sets up a
// child, and Transmit and Receive work on completion tokens whose packet descriptions end in
// variable-length fragment tables. Prefix lengths take the place of subnet masks, and a Neighbors
// call edits the cache that maps addresses to link addresses. GetModeData returns a snapshot with
// several separately allocated tables. The assertions gathered at the end check the main offsets
// for 8-byte pointers.
#define EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xEC835DD3, 0xFE0F, 0x617B, { 0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88 } }

#define EFI_IP6_PROTOCOL_GUID \
  { 0x2C8759D5, 0x5C2D, 0x66EF, { 0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2 } }

typedef struct _EFI_IP6_PROTOCOL EFI_IP6_PROTOCOL;

// Used both for addresses and for prefixes. It is 17 bytes with no tail padding, so consecutive
// array entries are 17 bytes apart.
typedef struct {
  EFI_IPv6_ADDRESS    Address;
  UINT8               PrefixLength;
} EFI_IP6_ADDRESS_INFO;

// Gateway comes first here, while the IPv4 route has it last. PrefixLength counts leading bits: 64
// compares the first 8 bytes of Destination.
typedef struct {
  EFI_IPv6_ADDRESS    Gateway;
  EFI_IPv6_ADDRESS    Destination;
  UINT8               PrefixLength;
} EFI_IP6_ROUTE_TABLE;

typedef enum {
  EfiNeighborInComplete,
  EfiNeighborReachable,
  EfiNeighborStale,
  EfiNeighborDelay,
  EfiNeighborProbe
} EFI_IP6_NEIGHBOR_STATE;

typedef struct {
  EFI_IPv6_ADDRESS          Neighbor;
  // A fixed-size buffer larger than an Ethernet address, with no length beside it; the valid
  // length is HwAddressSize in the simple network mode data.
  EFI_MAC_ADDRESS           LinkAddress;
  EFI_IP6_NEIGHBOR_STATE    State;
} EFI_IP6_NEIGHBOR_CACHE;

typedef struct {
  UINT8    Type;
  UINT8    Code;
} EFI_IP6_ICMP_TYPE;

// There is no UseDefaultAddress flag as in IPv4: an all-zero StationAddress leaves the choice of
// source address to the driver.
typedef struct {
  UINT8               DefaultProtocol;
  BOOLEAN             AcceptAnyProtocol;
  BOOLEAN             AcceptIcmpErrors;
  BOOLEAN             AcceptPromiscuous;
  EFI_IPv6_ADDRESS    DestinationAddress;
  EFI_IPv6_ADDRESS    StationAddress;
  UINT8               TrafficClass;
  UINT8               HopLimit;
  // The two single bytes before it end at 38, so two bytes of padding put it at 40.
  UINT32              FlowLabel;
  // Microseconds, as is TransmitTimeout; 0 sets no limit.
  UINT32              ReceiveTimeout;
  UINT32              TransmitTimeout;
} EFI_IP6_CONFIG_DATA;

/// The tables are the caller's to free (FreePool each).
typedef struct {
  BOOLEAN                   IsStarted;
  UINT32                    MaxPacketSize;
  EFI_IP6_CONFIG_DATA       ConfigData;
  BOOLEAN                   IsConfigured;
  // Six pairs of count and pointer start here at offset 64. Each takes 16 bytes, as the 4-byte
  // count is padded up to the pointer, which gives 64 + 6 * 16 = 160 for the whole structure.
  UINT32                    AddressCount;
  EFI_IP6_ADDRESS_INFO      *AddressList;
  UINT32                    GroupCount;
  EFI_IPv6_ADDRESS          *GroupTable;
  UINT32                    RouteCount;
  EFI_IP6_ROUTE_TABLE       *RouteTable;
  UINT32                    NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE    *NeighborCache;
  UINT32                    PrefixCount;
  // Shares its element type with AddressList, but an entry describes an on-link prefix and not an
  // address of the interface.
  EFI_IP6_ADDRESS_INFO      *PrefixTable;
  UINT32                    IcmpTypeCount;
  EFI_IP6_ICMP_TYPE         *IcmpTypeList;
} EFI_IP6_MODE_DATA;

#pragma pack(1)
// Traffic class and flow label are split across byte boundaries. With traffic class 0xB8 and flow
// label 0x12345 the header starts 6B 81 23 45: TrafficClassH is 0xB, TrafficClassL 8, FlowLabelH
// 1, and FlowLabelL holds 23 45 in network byte order. Both halves must be joined to get either
// value.
typedef struct {
  UINT8               TrafficClassH : 4;
  UINT8               Version       : 4;
  UINT8               FlowLabelH    : 4;
  UINT8               TrafficClassL : 4;
  UINT16              FlowLabelL;
  // Excludes this 40-byte header but includes any extension headers, unlike TotalLength in IPv4,
  // which counts its own header.
  UINT16              PayloadLength;
  UINT8               NextHeader;
  UINT8               HopLimit;
  EFI_IPv6_ADDRESS    SourceAddress;
  EFI_IPv6_ADDRESS    DestinationAddress;
} EFI_IP6_HEADER;
#pragma pack()

typedef struct {
  UINT32    FragmentLength;
  VOID      *FragmentBuffer;
} EFI_IP6_FRAGMENT_DATA;

// Lent by the driver until RecycleSignal is signalled. The table starts at 48, so two fragments
// make the structure 48 + 2 * 16 = 80 bytes long.
typedef struct {
  EFI_TIME                 TimeStamp;
  EFI_EVENT                RecycleSignal;
  UINT32                   HeaderLength;
  EFI_IP6_HEADER           *Header;
  UINT32                   DataLength;
  UINT32                   FragmentCount;
  EFI_IP6_FRAGMENT_DATA    FragmentTable[1];
} EFI_IP6_RECEIVE_DATA;

typedef struct {
  // If all zero, the DestinationAddress given to Configure is used.
  EFI_IPv6_ADDRESS         DestinationAddress;
  VOID                     *OverrideData;
  UINT32                   ExtHdrsLength;
  VOID                     *ExtHdrs;
  // Gives the type of the first header in ExtHdrs, which the headers themselves cannot tell: each
  // one names just the type of what follows it.
  UINT8                    NextHeader;
  UINT32                   DataLength;
  UINT32                   FragmentCount;
  // FragmentCount ends at 52 and pointer alignment moves the table to 56, so allocate 56 + 16 *
  // FragmentCount bytes, 88 for two fragments.
  EFI_IP6_FRAGMENT_DATA    FragmentTable[1];
} EFI_IP6_TRANSMIT_DATA;

typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
  // Receive fills in RxData and Transmit reads TxData; the token does not record which call it was
  // used for.
  union {
    EFI_IP6_RECEIVE_DATA     *RxData;
    EFI_IP6_TRANSMIT_DATA    *TxData;
  } Packet;
} EFI_IP6_COMPLETION_TOKEN;

typedef EFI_STATUS (EFIAPI *EFI_IP6_GET_MODE_DATA)(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Ip6ModeData,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                   EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A NULL Ip6ConfigData resets the instance.
typedef EFI_STATUS (EFIAPI *EFI_IP6_CONFIGURE)(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Ip6ConfigData);
typedef EFI_STATUS (EFIAPI *EFI_IP6_GROUPS)(EFI_IP6_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv6_ADDRESS *GroupAddress);
// PrefixLength is passed by value, where the IPv4 call takes a pointer to a mask.
typedef EFI_STATUS (EFIAPI *EFI_IP6_ROUTES)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv6_ADDRESS *Destination,
                                            UINT8 PrefixLength, EFI_IPv6_ADDRESS *GatewayAddress);
// Timeout is in 100 ns units, so one second is 10,000,000, and 0 makes the entry permanent.
// Override decides whether an existing entry for the address may be replaced.
typedef EFI_STATUS (EFIAPI *EFI_IP6_NEIGHBORS)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                               EFI_IPv6_ADDRESS *TargetIp6Address, EFI_MAC_ADDRESS *TargetLinkAddress,
                                               UINT32 Timeout, BOOLEAN Override);
typedef EFI_STATUS (EFIAPI *EFI_IP6_TRANSMIT)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP6_RECEIVE)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP6_CANCEL)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP6_POLL)(EFI_IP6_PROTOCOL *This);

// Neighbors is the fifth entry, which puts Transmit at offset 40 and not at 32 as in the IPv4
// table; the two tables cannot stand in for each other.
struct _EFI_IP6_PROTOCOL {
  EFI_IP6_GET_MODE_DATA    GetModeData;
  EFI_IP6_CONFIGURE        Configure;
  EFI_IP6_GROUPS           Groups;
  EFI_IP6_ROUTES           Routes;
  EFI_IP6_NEIGHBORS        Neighbors;
  EFI_IP6_TRANSMIT         Transmit;
  EFI_IP6_RECEIVE          Receive;
  EFI_IP6_CANCEL           Cancel;
  EFI_IP6_POLL             Poll;
};

// The odd sizes 17 and 33 hold because EFI_IPv6_ADDRESS has byte alignment; a stricter one would
// add tail padding and change the array stride.
static_assert (sizeof (EFI_IP6_ADDRESS_INFO) == 17, "UEFI layout");
static_assert (sizeof (EFI_IP6_ROUTE_TABLE) == 33 && OFFSET_OF (EFI_IP6_ROUTE_TABLE, PrefixLength) == 32,
               "UEFI layout");
static_assert (sizeof (EFI_IP6_CONFIG_DATA) == 52 && OFFSET_OF (EFI_IP6_CONFIG_DATA, FlowLabel) == 40,
               "UEFI layout");
// ConfigData takes 52 bytes from 8 to 60, IsConfigured follows at 60 and AddressCount at 64, which
// leads to the pointer at 72.
static_assert (OFFSET_OF (EFI_IP6_MODE_DATA, ConfigData) == 8 && OFFSET_OF (EFI_IP6_MODE_DATA, AddressList) == 72 &&
               OFFSET_OF (EFI_IP6_MODE_DATA, RouteTable) == 104 && sizeof (EFI_IP6_MODE_DATA) == 160,
               "UEFI layout");
static_assert (sizeof (EFI_IP6_HEADER) == 40, "IPv6 wire header");
static_assert (sizeof (EFI_IP6_PROTOCOL) == 9 * sizeof (VOID *), "IPv6 protocol table");

inline EFI_GUID gEfiIp6ServiceBindingProtocolGuid = EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiIp6ProtocolGuid               = EFI_IP6_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_IP6_H_
