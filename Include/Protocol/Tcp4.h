/** @file
  TCPv4: one TCP connection per child of the TCPv4 service binding. Every
  operation completes through a token whose event is signalled with the
  token's status filled in; Poll moves data between the network and the
  pending tokens.
**/
#ifndef QUIL_PROTOCOL_TCP4_H_
#define QUIL_PROTOCOL_TCP4_H_

#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>

// Declares the binary interface of a TCP version 4 driver, with types and constants but no
// executable function. A caller creates a child through the service binding GUID, opens the TCP
// protocol on that child, and calls Configure before it connects or accepts. Connect, Accept,
// Transmit, Receive and Close each take a token and report their final result through it. The
// asserts hold the 64-bit layout that separately built callers and drivers share.
#define EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x00720665, 0x67EB, 0x4A99, { 0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9 } }
#define EFI_TCP4_PROTOCOL_GUID \
  { 0x65530BC7, 0xA359, 0x410F, { 0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62 } }

typedef struct _EFI_TCP4_PROTOCOL EFI_TCP4_PROTOCOL;

typedef struct {
  // When TRUE, the driver uses its default address and the two fields below are ignored.
  BOOLEAN             UseDefaultAddress;
  EFI_IPv4_ADDRESS    StationAddress;
  EFI_IPv4_ADDRESS    SubnetMask;
  // Zero lets the driver choose a local port.
  UINT16              StationPort;
  EFI_IPv4_ADDRESS    RemoteAddress;
  UINT16              RemotePort;
  // TRUE makes an instance that opens connections with Connect; FALSE makes one that listens and
  // serves Accept.
  BOOLEAN             ActiveFlag;
} EFI_TCP4_ACCESS_POINT;
// The flag and two 4-byte addresses end at 9, and the UINT16 port moves to 10. An address type
// with 4-byte alignment would push the port to 12 and fail this assert.
static_assert (OFFSET_OF (EFI_TCP4_ACCESS_POINT, StationPort) == 10, "UEFI layout");
static_assert (OFFSET_OF (EFI_TCP4_ACCESS_POINT, RemotePort) == 16, "UEFI layout");
static_assert (sizeof (EFI_TCP4_ACCESS_POINT) == 20, "UEFI layout");

typedef struct {
  UINT32     ReceiveBufferSize;
  UINT32     SendBufferSize;
  UINT32     MaxSynBackLog;
  UINT32     ConnectionTimeout;
  UINT32     DataRetries;
  UINT32     FinTimeout;
  UINT32     TimeWaitTimeout;
  UINT32     KeepAliveProbes;
  UINT32     KeepAliveTime;
  UINT32     KeepAliveInterval;
  BOOLEAN    EnableNagle;
  BOOLEAN    EnableTimeStamp;
  BOOLEAN    EnableWindowScaling;
  BOOLEAN    EnableSelectiveAck;
  BOOLEAN    EnablePathMtuDiscovery;
} EFI_TCP4_OPTION;
// Ten UINT32 fields take 40 bytes, five BOOLEANs reach 45, and 4-byte alignment rounds up to 48.
static_assert (sizeof (EFI_TCP4_OPTION) == 48, "UEFI layout");

typedef struct {
  UINT8                    TypeOfService;
  UINT8                    TimeToLive;
  EFI_TCP4_ACCESS_POINT    AccessPoint;
  /// NULL keeps the driver's defaults.
  EFI_TCP4_OPTION          *ControlOption;
} EFI_TCP4_CONFIG_DATA;
static_assert (OFFSET_OF (EFI_TCP4_CONFIG_DATA, AccessPoint) == 2, "UEFI layout");
// AccessPoint covers offsets 2 to 21; the pointer then needs 8-byte alignment, hence 24.
static_assert (OFFSET_OF (EFI_TCP4_CONFIG_DATA, ControlOption) == 24, "UEFI layout");

typedef enum {
  Tcp4StateClosed      = 0,
  Tcp4StateListen      = 1,
  Tcp4StateSynSent     = 2,
  Tcp4StateSynReceived = 3,
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1    = 5,
  Tcp4StateFinWait2    = 6,
  Tcp4StateClosing     = 7,
  Tcp4StateTimeWait    = 8,
  Tcp4StateCloseWait   = 9,
  Tcp4StateLastAck     = 10
} EFI_TCP4_CONNECTION_STATE;

// The caller supplies Event and keeps the token in memory until it is signalled; Status is the
// operation's result only from then on.
typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
} EFI_TCP4_COMPLETION_TOKEN;

// CompletionToken comes first in each token type here, so its address is also the address of the
// whole token, and Cancel can take any of them as an EFI_TCP4_COMPLETION_TOKEN pointer.
typedef struct {
  EFI_TCP4_COMPLETION_TOKEN    CompletionToken;
} EFI_TCP4_CONNECTION_TOKEN;

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN    CompletionToken;
  // Filled in on success with a new child for the accepted connection; the listening instance
  // stays available for further Accept calls.
  EFI_HANDLE                   NewChildHandle;
} EFI_TCP4_LISTEN_TOKEN;

typedef struct {
  UINT32    FragmentLength;
  VOID      *FragmentBuffer;
} EFI_TCP4_FRAGMENT_DATA;
static_assert (sizeof (EFI_TCP4_FRAGMENT_DATA) == 16, "UEFI layout");

/// On completion DataLength and each FragmentLength hold the bytes received.
typedef struct {
  BOOLEAN                   UrgentFlag;
  UINT32                    DataLength;
  UINT32                    FragmentCount;
  // Declared with one element but used as an array of FragmentCount entries, so the allocation
  // must grow with the count: three fragments need 16 + 3 * 16 = 64 bytes.
  EFI_TCP4_FRAGMENT_DATA    FragmentTable[1];
} EFI_TCP4_RECEIVE_DATA;
static_assert (OFFSET_OF (EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16, "UEFI layout");

/// DataLength is the sum of the fragment lengths.
typedef struct {
  BOOLEAN                   Push;
  BOOLEAN                   Urgent;
  UINT32                    DataLength;
  UINT32                    FragmentCount;
  EFI_TCP4_FRAGMENT_DATA    FragmentTable[1];
} EFI_TCP4_TRANSMIT_DATA;
static_assert (OFFSET_OF (EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16, "UEFI layout");

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN    CompletionToken;
  // Nothing in the token marks which member is valid: Receive uses RxData and Transmit uses
  // TxData.
  union {
    EFI_TCP4_RECEIVE_DATA     *RxData;
    EFI_TCP4_TRANSMIT_DATA    *TxData;
  } Packet;
} EFI_TCP4_IO_TOKEN;

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN    CompletionToken;
  /// TRUE resets the connection (RST) instead of the orderly close (FIN).
  BOOLEAN                      AbortOnClose;
} EFI_TCP4_CLOSE_TOKEN;

/// Ip4ModeData points at an EFI_IP4_MODE_DATA of the IPv4 protocol.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_GET_MODE_DATA)(
  EFI_TCP4_PROTOCOL                *This,
  EFI_TCP4_CONNECTION_STATE        *Tcp4State,
  EFI_TCP4_CONFIG_DATA             *Tcp4ConfigData,
  VOID                             *Ip4ModeData,
  EFI_MANAGED_NETWORK_CONFIG_DATA  *MnpConfigData,
  EFI_SIMPLE_NETWORK_MODE          *SnpModeData
  );

/// NULL resets the instance: the connection is aborted, every token ends.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CONFIGURE)(
  EFI_TCP4_PROTOCOL     *This,
  EFI_TCP4_CONFIG_DATA  *TcpConfigData
  );

// DeleteRoute TRUE removes the given route, FALSE adds it.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_ROUTES)(
  EFI_TCP4_PROTOCOL  *This,
  BOOLEAN            DeleteRoute,
  EFI_IPv4_ADDRESS   *SubnetAddress,
  EFI_IPv4_ADDRESS   *SubnetMask,
  EFI_IPv4_ADDRESS   *GatewayAddress
  );

// Needs an instance configured with ActiveFlag TRUE.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CONNECT)(
  EFI_TCP4_PROTOCOL          *This,
  EFI_TCP4_CONNECTION_TOKEN  *ConnectionToken
  );

// Needs an instance configured with ActiveFlag FALSE.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_ACCEPT)(
  EFI_TCP4_PROTOCOL      *This,
  EFI_TCP4_LISTEN_TOKEN  *ListenToken
  );

// A success return means only that the token was queued; the fragment buffers must stay untouched
// until its event is signalled.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_TRANSMIT)(
  EFI_TCP4_PROTOCOL  *This,
  EFI_TCP4_IO_TOKEN  *Token
  );

typedef EFI_STATUS (EFIAPI *EFI_TCP4_RECEIVE)(
  EFI_TCP4_PROTOCOL  *This,
  EFI_TCP4_IO_TOKEN  *Token
  );

typedef EFI_STATUS (EFIAPI *EFI_TCP4_CLOSE)(
  EFI_TCP4_PROTOCOL     *This,
  EFI_TCP4_CLOSE_TOKEN  *CloseToken
  );

/// NULL cancels every pending token; a cancelled token ends with EFI_ABORTED.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CANCEL)(
  EFI_TCP4_PROTOCOL          *This,
  EFI_TCP4_COMPLETION_TOKEN  *Token
  );

typedef EFI_STATUS (EFIAPI *EFI_TCP4_POLL)(
  EFI_TCP4_PROTOCOL  *This
  );

struct _EFI_TCP4_PROTOCOL {
  EFI_TCP4_GET_MODE_DATA    GetModeData;
  EFI_TCP4_CONFIGURE        Configure;
  EFI_TCP4_ROUTES           Routes;
  EFI_TCP4_CONNECT          Connect;
  EFI_TCP4_ACCEPT           Accept;
  EFI_TCP4_TRANSMIT         Transmit;
  EFI_TCP4_RECEIVE          Receive;
  EFI_TCP4_CLOSE            Close;
  EFI_TCP4_CANCEL           Cancel;
  EFI_TCP4_POLL             Poll;
};
static_assert (sizeof (EFI_TCP4_PROTOCOL) == 80, "UEFI layout");

// Two steps use these in turn: the first GUID finds the service that creates children, the second
// finds the TCP interface on a child.
inline EFI_GUID  gEfiTcp4ServiceBindingProtocolGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID  gEfiTcp4ProtocolGuid               = EFI_TCP4_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_TCP4_H_
