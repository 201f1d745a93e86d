/** @file
  DNSv6 protocol and DNSv6 service binding: host names resolved to IPv6
  addresses through the servers of the instance's configuration.
**/
#ifndef QUIL_PROTOCOL_DNS6_H_
#define QUIL_PROTOCOL_DNS6_H_

#include <Uefi.h>

// Declares the binary interface of the DNSv6 driver; nothing here runs by itself. A caller creates
// a child through the service binding, opens the DNSv6 protocol on that child, and calls Configure
// before it asks for lookups. A lookup returns at once and reports later through its completion
// token: the driver fills Status and RspData, then signals Event. Poll helps pending work along,
// and Cancel ends a request by the same token pointer. The asserts near the end pin the layouts
// that caller and driver must share.
#define EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x7F1647C8, 0xB76E, 0x44B2, { 0xA5, 0x65, 0xF7, 0x0F, 0xF1, 0x9C, 0xD1, 0x9E } }

#define EFI_DNS6_PROTOCOL_GUID \
  { 0x1B0D0C79, 0xD9F7, 0x4B84, { 0x85, 0xD9, 0xCD, 0x03, 0x15, 0x73, 0x9E, 0x1C } }

typedef struct _EFI_DNS6_PROTOCOL EFI_DNS6_PROTOCOL;

// The two leading bytes are followed directly by the address, which needs no alignment here:
// StationIp covers bytes 2 to 17, LocalPort sits at 18, DnsServerCount at 20 and the list pointer
// at 24. Changing the type or order of a field shifts all that follow it.
typedef struct {
  BOOLEAN             EnableDnsCache;
  UINT8               Protocol;
  EFI_IPv6_ADDRESS    StationIp;
  UINT16              LocalPort;
  // Number of addresses in the array at DnsServerList, not its size in bytes.
  UINT32              DnsServerCount;
  EFI_IPv6_ADDRESS    *DnsServerList;
  UINT32              RetryCount;
  UINT32              RetryInterval;
} EFI_DNS6_CONFIG_DATA;

typedef struct {
  CHAR16              *HostName;
  EFI_IPv6_ADDRESS    *IpAddress;
  UINT32              Timeout;
} EFI_DNS6_CACHE_ENTRY;

// The server count and list appear twice: once inside DnsConfigData, as this instance was
// configured, and once beside it, as the driver reports them.
typedef struct {
  EFI_DNS6_CONFIG_DATA    DnsConfigData;
  UINT32                  DnsServerCount;
  EFI_IPv6_ADDRESS        *DnsServerList;
  UINT32                  DnsCacheCount;
  EFI_DNS6_CACHE_ENTRY    *DnsCacheList;
} EFI_DNS6_MODE_DATA;

/// The reply of a host-name lookup: a pool record and a pool list, both
/// the caller's to free.
typedef struct {
  UINT32              IpCount;
  EFI_IPv6_ADDRESS    *IpList;
} DNS6_HOST_TO_ADDR_DATA;

typedef struct {
  CHAR16    *HostName;
} DNS6_ADDR_TO_HOST_DATA;

typedef struct {
  CHAR8     *QName;
  UINT16    QType;
  UINT16    QClass;
} DNS6_RESOURCE_RECORD_QUERY;

typedef struct {
  UINT32    RRCount;
  VOID      *RRList;
} DNS6_GENERAL_LOOKUP_DATA;

// The driver writes to this record after the call has returned, so it must stay in memory until
// Event is signalled or the request is cancelled.
typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
  UINT32        RetryCount;
  UINT32        RetryInterval;
  // The union carries no tag. The call that was given the token decides the member to read:
  // H2AData for HostNameToIp, A2HData for IpToHostName, GLookupDATA for GeneralLookUp.
  union {
    DNS6_HOST_TO_ADDR_DATA      *H2AData;
    DNS6_ADDR_TO_HOST_DATA      *A2HData;
    DNS6_GENERAL_LOOKUP_DATA    *GLookupDATA;
  } RspData;
} EFI_DNS6_COMPLETION_TOKEN;

typedef EFI_STATUS (EFIAPI *EFI_DNS6_GET_MODE_DATA)(EFI_DNS6_PROTOCOL *This, EFI_DNS6_MODE_DATA *DnsModeData);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_CONFIGURE)(EFI_DNS6_PROTOCOL *This, EFI_DNS6_CONFIG_DATA *DnsConfigData);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_HOST_NAME_TO_IP)(EFI_DNS6_PROTOCOL *This, CHAR16 *HostName,
                                                      EFI_DNS6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_IP_TO_HOST_NAME)(EFI_DNS6_PROTOCOL *This, EFI_IPv6_ADDRESS IpAddress,
                                                      EFI_DNS6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_GENERAL_LOOKUP)(EFI_DNS6_PROTOCOL *This, CHAR8 *QName, UINT16 QType,
                                                     UINT16 QClass, EFI_DNS6_COMPLETION_TOKEN *Token);
// The entry is passed by value, but its HostName and IpAddress are still pointers to the caller's
// memory.
typedef EFI_STATUS (EFIAPI *EFI_DNS6_UPDATE_DNS_CACHE)(EFI_DNS6_PROTOCOL *This, BOOLEAN DeleteFlag, BOOLEAN Override,
                                                       EFI_DNS6_CACHE_ENTRY DnsCacheEntry);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_POLL)(EFI_DNS6_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_DNS6_CANCEL)(EFI_DNS6_PROTOCOL *This, EFI_DNS6_COMPLETION_TOKEN *Token);

struct _EFI_DNS6_PROTOCOL {
  EFI_DNS6_GET_MODE_DATA       GetModeData;
  EFI_DNS6_CONFIGURE           Configure;
  EFI_DNS6_HOST_NAME_TO_IP     HostNameToIp;
  EFI_DNS6_IP_TO_HOST_NAME     IpToHostName;
  EFI_DNS6_GENERAL_LOOKUP      GeneralLookUp;
  EFI_DNS6_UPDATE_DNS_CACHE    UpdateDnsCache;
  EFI_DNS6_POLL                Poll;
  EFI_DNS6_CANCEL              Cancel;
};

static_assert (OFFSET_OF (EFI_DNS6_CONFIG_DATA, StationIp) == 2 && OFFSET_OF (EFI_DNS6_CONFIG_DATA, LocalPort) == 18 &&
               OFFSET_OF (EFI_DNS6_CONFIG_DATA, DnsServerList) == 24 && sizeof (EFI_DNS6_CONFIG_DATA) == 40,
               "UEFI layout");
// Event and Status take 16 bytes and the two retry fields 8, so the union starts at 24 and its one
// pointer ends the record at 32.
static_assert (sizeof (EFI_DNS6_COMPLETION_TOKEN) == 32 && OFFSET_OF (EFI_DNS6_COMPLETION_TOKEN, RspData) == 24,
               "UEFI layout");
static_assert (sizeof (EFI_DNS6_PROTOCOL) == 8 * sizeof (VOID *), "DNSv6 protocol table");

inline EFI_GUID gEfiDns6ServiceBindingProtocolGuid = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiDns6ProtocolGuid               = EFI_DNS6_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_DNS6_H_
