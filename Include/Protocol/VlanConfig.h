/** @file
  VLAN configuration protocol: creates, lists and removes the 802.1Q VLANs
  of a network controller; each VLAN gets a child controller of its own.
**/
#ifndef QUIL_PROTOCOL_VLAN_CONFIG_H_
#define QUIL_PROTOCOL_VLAN_CONFIG_H_

#include <Uefi.h>

#define EFI_VLAN_CONFIG_PROTOCOL_GUID \
  { 0x9E23D768, 0xD2F3, 0x4366, { 0x9F, 0xC3, 0x3A, 0x7A, 0xBA, 0x86, 0x43, 0x74 } }

typedef struct _EFI_VLAN_CONFIG_PROTOCOL EFI_VLAN_CONFIG_PROTOCOL;

#define EFI_VLAN_ID_MAX  4094

typedef struct {
  UINT16    VlanId;
  UINT8     Priority;
} EFI_VLAN_FIND_DATA;
static_assert (sizeof (EFI_VLAN_FIND_DATA) == 4, "UEFI layout");

typedef EFI_STATUS (EFIAPI *EFI_VLAN_CONFIG_SET)(
  EFI_VLAN_CONFIG_PROTOCOL  *This,
  UINT16                    VlanId,
  UINT8                     Priority
  );
/// VlanId NULL lists every VLAN; *Entries is a pool buffer for the caller.
typedef EFI_STATUS (EFIAPI *EFI_VLAN_CONFIG_FIND)(
  EFI_VLAN_CONFIG_PROTOCOL  *This,
  UINT16                    *VlanId,
  UINT16                    *NumberOfVlan,
  EFI_VLAN_FIND_DATA        **Entries
  );
typedef EFI_STATUS (EFIAPI *EFI_VLAN_CONFIG_REMOVE)(
  EFI_VLAN_CONFIG_PROTOCOL  *This,
  UINT16                    VlanId
  );

struct _EFI_VLAN_CONFIG_PROTOCOL {
  EFI_VLAN_CONFIG_SET       Set;
  EFI_VLAN_CONFIG_FIND      Find;
  EFI_VLAN_CONFIG_REMOVE    Remove;
};
static_assert (sizeof (EFI_VLAN_CONFIG_PROTOCOL) == 24, "UEFI layout");

inline EFI_GUID gEfiVlanConfigProtocolGuid = EFI_VLAN_CONFIG_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_VLAN_CONFIG_H_
