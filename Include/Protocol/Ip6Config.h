/** @file
  IPv6 configuration protocol: the interface's policy, manual addresses,
  gateways and DNS servers, read and set by data type, with events that
  report a change of a data type.
**/
#ifndef QUIL_PROTOCOL_IP6_CONFIG_H_
#define QUIL_PROTOCOL_IP6_CONFIG_H_

#include <Uefi.h>
#include <Protocol/Ip6.h>

#define EFI_IP6_CONFIG_PROTOCOL_GUID \
  { 0x937FE521, 0x95AE, 0x4D1A, { 0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A } }

typedef struct _EFI_IP6_CONFIG_PROTOCOL EFI_IP6_CONFIG_PROTOCOL;

typedef enum {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  Ip6ConfigDataTypeMaximum
} EFI_IP6_CONFIG_DATA_TYPE;

typedef enum {
  Ip6ConfigPolicyManual,
  Ip6ConfigPolicyAutomatic
} EFI_IP6_CONFIG_POLICY;

typedef struct {
  CHAR16                  Name[32];
  UINT8                   IfType;
  UINT32                  HwAddressSize;
  EFI_MAC_ADDRESS         HwAddress;
  UINT32                  AddressInfoCount;
  EFI_IP6_ADDRESS_INFO    *AddressInfo;
  UINT32                  RouteCount;
  EFI_IP6_ROUTE_TABLE     *RouteTable;
} EFI_IP6_CONFIG_INTERFACE_INFO;

typedef struct {
  UINT32    DupAddrDetectTransmits;
} EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS;

typedef struct {
  EFI_IPv6_ADDRESS    Address;
  BOOLEAN             IsAnycast;
  UINT8               PrefixLength;
} EFI_IP6_CONFIG_MANUAL_ADDRESS;

/// SetData answers EFI_NOT_READY while the new setting is still being
/// applied (duplicate address detection of a manual address): the events
/// registered for the data type are signalled when it ends.
typedef EFI_STATUS (EFIAPI *EFI_IP6_CONFIG_SET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                     UINTN DataSize, VOID *Data);
/// EFI_BUFFER_TOO_SMALL with the size needed when *DataSize is too small;
/// EFI_NOT_FOUND when the data type holds nothing.
typedef EFI_STATUS (EFIAPI *EFI_IP6_CONFIG_GET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                     UINTN *DataSize, VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                            EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_IP6_CONFIG_UNREGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                              EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);

struct _EFI_IP6_CONFIG_PROTOCOL {
  EFI_IP6_CONFIG_SET_DATA             SetData;
  EFI_IP6_CONFIG_GET_DATA             GetData;
  EFI_IP6_CONFIG_REGISTER_NOTIFY      RegisterDataNotify;
  EFI_IP6_CONFIG_UNREGISTER_NOTIFY    UnregisterDataNotify;
};

static_assert (sizeof (EFI_IP6_CONFIG_DATA_TYPE) == 4 && Ip6ConfigDataTypeDnsServer == 6, "UEFI layout");
static_assert (sizeof (EFI_IP6_CONFIG_POLICY) == 4, "UEFI layout");
static_assert (sizeof (EFI_IP6_CONFIG_MANUAL_ADDRESS) == 18, "UEFI layout");
static_assert (OFFSET_OF (EFI_IP6_CONFIG_INTERFACE_INFO, HwAddress) == 72 &&
               sizeof (EFI_IP6_CONFIG_INTERFACE_INFO) == 136, "UEFI layout");
static_assert (sizeof (EFI_IP6_CONFIG_PROTOCOL) == 4 * sizeof (VOID *), "IPv6 configuration protocol table");

inline EFI_GUID gEfiIp6ConfigProtocolGuid = EFI_IP6_CONFIG_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_IP6_CONFIG_H_
