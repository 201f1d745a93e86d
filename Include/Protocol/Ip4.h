/** @file
  IPv4 protocol and IPv4 service binding: one IPv4 endpoint per child, with
  its own configuration, multicast groups and routes, sending and receiving
  datagrams described by fragment tables.
**/
#ifndef QUIL_PROTOCOL_IP4_H_
#define QUIL_PROTOCOL_IP4_H_

#include <Protocol/ManagedNetwork.h>

// Fixes the binary layout through which callers configure an IPv4 child and exchange datagrams
// with it. After Configure, Transmit and Receive queue a completion token: on sending the caller
// supplies TxData, on receiving the driver supplies RxData, which is handed back through its
// RecycleSignal. Both packet descriptions end in a fragment table of variable length, so their
// sizeof covers a single fragment. GetModeData reports the state that Configure, Groups and Routes
// have built up. Assertions beside the types hold the offsets for 8-byte pointers.
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xC51711E7, 0xB4BF, 0x404A, { 0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4 } }

#define EFI_IP4_PROTOCOL_GUID \
  { 0x41D94CD2, 0x35B6, 0x455A, { 0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD } }

typedef struct _EFI_IP4_PROTOCOL EFI_IP4_PROTOCOL;

typedef struct {
  EFI_HANDLE          InstanceHandle;
  EFI_IPv4_ADDRESS    Ip4Address;
  EFI_IPv4_ADDRESS    SubnetMask;
} EFI_IP4_ADDRESS_PAIR;

// AddressPairs is the first element of a longer array. The pairs start at offset 16 and take 16
// bytes each, so three pairs need 16 + 3 * 16 = 64 bytes, where sizeof gives 32.
typedef struct {
  EFI_HANDLE              DriverHandle;
  UINT32                  AddressCount;
  EFI_IP4_ADDRESS_PAIR    AddressPairs[1];
} EFI_IP4_VARIABLE_DATA;

typedef struct {
  UINT8               DefaultProtocol;
  BOOLEAN             AcceptAnyProtocol;
  BOOLEAN             AcceptIcmpErrors;
  BOOLEAN             AcceptBroadcast;
  BOOLEAN             AcceptPromiscuous;
  // When TRUE, StationAddress and SubnetMask are not taken from this structure; the interface's
  // default address is used.
  BOOLEAN             UseDefaultAddress;
  EFI_IPv4_ADDRESS    StationAddress;
  EFI_IPv4_ADDRESS    SubnetMask;
  UINT8               TypeOfService;
  UINT8               TimeToLive;
  BOOLEAN             DoNotFragment;
  BOOLEAN             RawData;
  UINT32              ReceiveTimeout;     ///< microseconds; 0 = no limit
  UINT32              TransmitTimeout;    ///< microseconds; 0 = no limit
} EFI_IP4_CONFIG_DATA;
// Six one-byte fields come first and the address follows at once at 6. This holds because
// EFI_IPv4_ADDRESS does not need 4-byte alignment; with it the address would move to 8 and the
// later fields would shift too.
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, StationAddress) == 6, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, RawData) == 17, "UEFI layout");
// RawData ends at 18, so two bytes of padding precede the first 32-bit timeout.
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20, "UEFI layout");
static_assert (sizeof (EFI_IP4_CONFIG_DATA) == 28, "UEFI layout");

typedef struct {
  EFI_IPv4_ADDRESS    SubnetAddress;
  EFI_IPv4_ADDRESS    SubnetMask;
  EFI_IPv4_ADDRESS    GatewayAddress;
} EFI_IP4_ROUTE_TABLE;
static_assert (sizeof (EFI_IP4_ROUTE_TABLE) == 12, "UEFI layout");

typedef struct {
  UINT8    Type;
  UINT8    Code;
} EFI_IP4_ICMP_TYPE;
static_assert (sizeof (EFI_IP4_ICMP_TYPE) == 2, "UEFI layout");

typedef struct {
  BOOLEAN                IsStarted;
  UINT32                 MaxPacketSize;
  EFI_IP4_CONFIG_DATA    ConfigData;
  // Check this before relying on ConfigData: an instance that has not been configured has no
  // settings to report there.
  BOOLEAN                IsConfigured;
  UINT32                 GroupCount;
  EFI_IPv4_ADDRESS       *GroupTable;
  UINT32                 RouteCount;
  EFI_IP4_ROUTE_TABLE    *RouteTable;
  UINT32                 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE      *IcmpTypeList;
} EFI_IP4_MODE_DATA;
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, ConfigData) == 8, "UEFI layout");
// ConfigData ends at 36, IsConfigured sits there, GroupCount is at 40, and the pointer is aligned
// up to 48. From here on each 4-byte count is followed by 4 bytes of padding before its pointer.
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, GroupTable) == 48, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, IcmpTypeList) == 80, "UEFI layout");
static_assert (sizeof (EFI_IP4_MODE_DATA) == 88, "UEFI layout");

#pragma pack(1)
/// The IPv4 header as handed to and from applications (network byte order).
typedef struct {
  // Counted in 32-bit words, and declared first so that it takes the low half of the byte: a first
  // byte of 0x45 means version 4 and 5 * 4 = 20 header bytes, thus no options.
  UINT8               HeaderLength : 4;
  UINT8               Version      : 4;
  UINT8               TypeOfService;
  UINT16              TotalLength;
  UINT16              Identification;
  // After conversion to host order the top three bits are flags and the low 13 bits an offset in
  // units of 8 bytes: 0x20B9 means more fragments follow and this one starts at 185 * 8 = 1480.
  UINT16              Fragmentation;
  UINT8               TimeToLive;
  UINT8               Protocol;
  UINT16              Checksum;
  EFI_IPv4_ADDRESS    SourceAddress;
  EFI_IPv4_ADDRESS    DestinationAddress;
} EFI_IP4_HEADER;
#pragma pack()
static_assert (sizeof (EFI_IP4_HEADER) == 20, "RFC 791 layout");

typedef struct {
  UINT32    FragmentLength;
  VOID      *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;
static_assert (sizeof (EFI_IP4_FRAGMENT_DATA) == 16, "UEFI layout");

// The driver owns this structure and the buffers it points to. Signal RecycleSignal once when
// finished, and copy out beforehand whatever is still needed, since the memory may be reused
// afterwards.
typedef struct {
  EFI_TIME                 TimeStamp;
  EFI_EVENT                RecycleSignal;
  UINT32                   HeaderLength;
  EFI_IP4_HEADER           *Header;
  UINT32                   OptionsLength;
  VOID                     *Options;
  // Counts the payload spread over the fragment table, without the header or options.
  UINT32                   DataLength;
  UINT32                   FragmentCount;
  // Walk FragmentCount entries, not the declared one. The table starts at 64, so three fragments
  // make the structure 64 + 3 * 16 = 112 bytes long.
  EFI_IP4_FRAGMENT_DATA    FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;
static_assert (OFFSET_OF (EFI_IP4_RECEIVE_DATA, RecycleSignal) == 16, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_RECEIVE_DATA, DataLength) == 56, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_RECEIVE_DATA, FragmentTable) == 64, "UEFI layout");

// Replaces the configured values for one datagram; all members apply together, so fill in each of
// them, not just the one that differs.
typedef struct {
  EFI_IPv4_ADDRESS    SourceAddress;
  EFI_IPv4_ADDRESS    GatewayAddress;
  UINT8               Protocol;
  UINT8               TypeOfService;
  UINT8               TimeToLive;
  BOOLEAN             DoNotFragment;
} EFI_IP4_OVERRIDE_DATA;
static_assert (sizeof (EFI_IP4_OVERRIDE_DATA) == 12, "UEFI layout");

typedef struct {
  EFI_IPv4_ADDRESS         DestinationAddress;
  // NULL keeps the settings given to Configure.
  EFI_IP4_OVERRIDE_DATA    *OverrideData;
  UINT32                   OptionsLength;
  VOID                     *OptionsBuffer;
  // Must equal the sum of the fragment lengths: fragments of 1000 and 400 bytes need 1400 here,
  // and the structure itself needs 40 + 2 * 16 = 72 bytes.
  UINT32                   TotalDataLength;
  UINT32                   FragmentCount;
  EFI_IP4_FRAGMENT_DATA    FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;
static_assert (OFFSET_OF (EFI_IP4_TRANSMIT_DATA, OverrideData) == 8, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_TRANSMIT_DATA, TotalDataLength) == 32, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40, "UEFI layout");

typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
  // The direction of the call selects the member: TxData is input to Transmit, while RxData is
  // filled in by the driver when a Receive completes.
  union {
    EFI_IP4_RECEIVE_DATA     *RxData;
    EFI_IP4_TRANSMIT_DATA    *TxData;
  } Packet;
} EFI_IP4_COMPLETION_TOKEN;
static_assert (sizeof (EFI_IP4_COMPLETION_TOKEN) == 24, "UEFI layout");

// Each of the three outputs is optional; pass NULL for those not wanted.
typedef EFI_STATUS (EFIAPI *EFI_IP4_GET_MODE_DATA)(
  CONST EFI_IP4_PROTOCOL           *This,
  EFI_IP4_MODE_DATA                *Ip4ModeData,
  EFI_MANAGED_NETWORK_CONFIG_DATA  *MnpConfigData,
  EFI_SIMPLE_NETWORK_MODE          *SnpModeData
  );
// A NULL IpConfigData resets the instance, which also drops its groups and routes.
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIGURE)(
  EFI_IP4_PROTOCOL     *This,
  EFI_IP4_CONFIG_DATA  *IpConfigData
  );
// With JoinFlag FALSE, a NULL GroupAddress leaves all joined groups.
typedef EFI_STATUS (EFIAPI *EFI_IP4_GROUPS)(
  EFI_IP4_PROTOCOL  *This,
  BOOLEAN           JoinFlag,
  EFI_IPv4_ADDRESS  *GroupAddress
  );
// The flag has the opposite sense to JoinFlag in Groups: FALSE adds the route and TRUE removes it.
typedef EFI_STATUS (EFIAPI *EFI_IP4_ROUTES)(
  EFI_IP4_PROTOCOL  *This,
  BOOLEAN           DeleteRoute,
  EFI_IPv4_ADDRESS  *SubnetAddress,
  EFI_IPv4_ADDRESS  *SubnetMask,
  EFI_IPv4_ADDRESS  *GatewayAddress
  );
typedef EFI_STATUS (EFIAPI *EFI_IP4_TRANSMIT)(
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_IP4_RECEIVE)(
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  );
// Matches by token address; a NULL Token cancels all pending transmits and receives of the
// instance.
typedef EFI_STATUS (EFIAPI *EFI_IP4_CANCEL)(
  EFI_IP4_PROTOCOL          *This,
  EFI_IP4_COMPLETION_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_IP4_POLL)(EFI_IP4_PROTOCOL *This);

// Eight pointers called by position, so the order must stay as it is; Transmit, for example, is
// the fifth entry at offset 32.
struct _EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA    GetModeData;
  EFI_IP4_CONFIGURE        Configure;
  EFI_IP4_GROUPS           Groups;
  EFI_IP4_ROUTES           Routes;
  EFI_IP4_TRANSMIT         Transmit;
  EFI_IP4_RECEIVE          Receive;
  EFI_IP4_CANCEL           Cancel;
  EFI_IP4_POLL             Poll;
};
static_assert (sizeof (EFI_IP4_PROTOCOL) == 64, "UEFI layout");

// Opened on the network device's handle to create a child, whereas the second GUID finds the
// protocol installed on that child.
inline EFI_GUID gEfiIp4ServiceBindingProtocolGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiIp4ProtocolGuid = EFI_IP4_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_IP4_H_
