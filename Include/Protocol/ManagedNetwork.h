/** @file
  Managed network: shared, filtered access to a network controller, one child
  per user, created through its service binding.
**/
#ifndef QUIL_PROTOCOL_MANAGED_NETWORK_H_
#define QUIL_PROTOCOL_MANAGED_NETWORK_H_

#include <Protocol/SimpleNetwork.h>

#define EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xF36FF770, 0xA7E1, 0x42CF, { 0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C } }
#define EFI_MANAGED_NETWORK_PROTOCOL_GUID \
  { 0x7AB33A91, 0xACE5, 0x4326, { 0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16 } }

typedef struct _EFI_MANAGED_NETWORK_PROTOCOL EFI_MANAGED_NETWORK_PROTOCOL;

typedef struct {
  UINT32     ReceivedQueueTimeoutValue;
  UINT32     TransmitQueueTimeoutValue;
  UINT16     ProtocolTypeFilter;
  BOOLEAN    EnableUnicastReceive;
  BOOLEAN    EnableMulticastReceive;
  BOOLEAN    EnableBroadcastReceive;
  BOOLEAN    EnablePromiscuousReceive;
  BOOLEAN    FlushQueuesOnReset;
  BOOLEAN    EnableReceiveTimestamps;
  BOOLEAN    DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;
static_assert (sizeof (EFI_MANAGED_NETWORK_CONFIG_DATA) == 20, "UEFI layout");

typedef struct {
  EFI_TIME     Timestamp;
  EFI_EVENT    RecycleEvent;
  UINT32       PacketLength;
  UINT32       HeaderLength;
  UINT32       AddressLength;
  UINT32       DataLength;
  BOOLEAN      BroadcastFlag;
  BOOLEAN      MulticastFlag;
  BOOLEAN      PromiscuousFlag;
  UINT16       ProtocolType;
  VOID         *DestinationAddress;
  VOID         *SourceAddress;
  VOID         *MediaHeader;
  VOID         *PacketData;
} EFI_MANAGED_NETWORK_RECEIVE_DATA;
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44, "UEFI layout");
static_assert (sizeof (EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80, "UEFI layout");

typedef struct {
  UINT32    FragmentLength;
  VOID      *FragmentBuffer;
} EFI_MANAGED_NETWORK_FRAGMENT_DATA;
static_assert (sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16, "UEFI layout");

typedef struct {
  EFI_MAC_ADDRESS                      *DestinationAddress;
  EFI_MAC_ADDRESS                      *SourceAddress;
  UINT16                               ProtocolType;
  UINT32                               DataLength;
  UINT16                               HeaderLength;
  UINT16                               FragmentCount;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA    FragmentTable[1];
} EFI_MANAGED_NETWORK_TRANSMIT_DATA;
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20, "UEFI layout");
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32, "UEFI layout");

typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA     *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA    *TxData;
  } Packet;
} EFI_MANAGED_NETWORK_COMPLETION_TOKEN;
static_assert (sizeof (EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24, "UEFI layout");

typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA)(
  EFI_MANAGED_NETWORK_PROTOCOL     *This,
  EFI_MANAGED_NETWORK_CONFIG_DATA  *MnpConfigData,
  EFI_SIMPLE_NETWORK_MODE          *SnpModeData
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE)(
  EFI_MANAGED_NETWORK_PROTOCOL     *This,
  EFI_MANAGED_NETWORK_CONFIG_DATA  *MnpConfigData
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(
  EFI_MANAGED_NETWORK_PROTOCOL  *This,
  BOOLEAN                       Ipv6Flag,
  EFI_IP_ADDRESS                *IpAddress,
  EFI_MAC_ADDRESS               *MacAddress
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GROUPS)(
  EFI_MANAGED_NETWORK_PROTOCOL  *This,
  BOOLEAN                       JoinFlag,
  EFI_MAC_ADDRESS               *MacAddress
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT)(
  EFI_MANAGED_NETWORK_PROTOCOL          *This,
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_RECEIVE)(
  EFI_MANAGED_NETWORK_PROTOCOL          *This,
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CANCEL)(
  EFI_MANAGED_NETWORK_PROTOCOL          *This,
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_POLL)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct _EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA      GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE          Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC    McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS             Groups;
  EFI_MANAGED_NETWORK_TRANSMIT           Transmit;
  EFI_MANAGED_NETWORK_RECEIVE            Receive;
  EFI_MANAGED_NETWORK_CANCEL             Cancel;
  EFI_MANAGED_NETWORK_POLL               Poll;
};
static_assert (sizeof (EFI_MANAGED_NETWORK_PROTOCOL) == 64, "UEFI layout");

inline EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiManagedNetworkProtocolGuid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_MANAGED_NETWORK_H_
