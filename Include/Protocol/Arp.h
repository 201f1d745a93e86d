/** @file
  ARP protocol and ARP service binding: address resolution for one station
  address per child, over a cache the children of a controller share.
**/
#ifndef QUIL_PROTOCOL_ARP_H_
#define QUIL_PROTOCOL_ARP_H_

#include <Uefi.h>

#define EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xF44C00EE, 0x1F2C, 0x4A00, { 0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3 } }

#define EFI_ARP_PROTOCOL_GUID \
  { 0xF4B427BB, 0xBA21, 0x4F16, { 0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C } }

typedef struct _EFI_ARP_PROTOCOL EFI_ARP_PROTOCOL;

/// One cache entry as Find returns it; the software address and then the
/// hardware address follow the record.
typedef struct {
  UINT32     Size;
  BOOLEAN    DenyFlag;
  BOOLEAN    StaticFlag;
  UINT16     HwAddressType;
  UINT16     SwAddressType;
  UINT8      HwAddressLength;
  UINT8      SwAddressLength;
} EFI_ARP_FIND_DATA;
static_assert (sizeof (EFI_ARP_FIND_DATA) == 12, "UEFI layout");

/// Times count units of 100 ns; 0 selects the driver's default.
typedef struct {
  UINT16    SwAddressType;
  UINT8     SwAddressLength;
  VOID      *StationAddress;
  UINT32    EntryTimeOut;
  UINT32    RetryCount;
  UINT32    RetryTimeOut;
} EFI_ARP_CONFIG_DATA;
static_assert (OFFSET_OF (EFI_ARP_CONFIG_DATA, StationAddress) == 8, "UEFI layout");
static_assert (sizeof (EFI_ARP_CONFIG_DATA) == 32, "UEFI layout");

typedef EFI_STATUS (EFIAPI *EFI_ARP_CONFIGURE)(
  EFI_ARP_PROTOCOL     *This,
  EFI_ARP_CONFIG_DATA  *ConfigData
  );
typedef EFI_STATUS (EFIAPI *EFI_ARP_ADD)(
  EFI_ARP_PROTOCOL  *This,
  BOOLEAN           DenyFlag,
  VOID              *TargetSwAddress,
  VOID              *TargetHwAddress,
  UINT32            TimeoutValue,
  BOOLEAN           Overwrite
  );
typedef EFI_STATUS (EFIAPI *EFI_ARP_FIND)(
  EFI_ARP_PROTOCOL   *This,
  BOOLEAN            BySwAddress,
  VOID               *AddressBuffer,
  UINT32             *EntryLength,
  UINT32             *EntryCount,
  EFI_ARP_FIND_DATA  **Entries,
  BOOLEAN            Refresh
  );
typedef EFI_STATUS (EFIAPI *EFI_ARP_DELETE)(
  EFI_ARP_PROTOCOL  *This,
  BOOLEAN           BySwAddress,
  VOID              *AddressBuffer
  );
typedef EFI_STATUS (EFIAPI *EFI_ARP_FLUSH)(EFI_ARP_PROTOCOL *This);
/// EFI_SUCCESS with TargetHwAddress filled from the cache, or EFI_NOT_READY
/// while a request is under way (ResolvedEvent is signalled when it ends,
/// with TargetHwAddress filled only when the target answered).
typedef EFI_STATUS (EFIAPI *EFI_ARP_REQUEST)(
  EFI_ARP_PROTOCOL  *This,
  VOID              *TargetSwAddress,
  EFI_EVENT         ResolvedEvent,
  VOID              *TargetHwAddress
  );
typedef EFI_STATUS (EFIAPI *EFI_ARP_CANCEL)(
  EFI_ARP_PROTOCOL  *This,
  VOID              *TargetSwAddress,
  EFI_EVENT         ResolvedEvent
  );

struct _EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE    Configure;
  EFI_ARP_ADD          Add;
  EFI_ARP_FIND         Find;
  EFI_ARP_DELETE       Delete;
  EFI_ARP_FLUSH        Flush;
  EFI_ARP_REQUEST      Request;
  EFI_ARP_CANCEL       Cancel;
};
static_assert (sizeof (EFI_ARP_PROTOCOL) == 56, "UEFI layout");

inline EFI_GUID gEfiArpServiceBindingProtocolGuid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiArpProtocolGuid = EFI_ARP_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_ARP_H_
