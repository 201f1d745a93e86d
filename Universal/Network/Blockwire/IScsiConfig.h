/** @file
  A port's stored iSCSI configuration as the session uses it: the session
  variable's layout, the addresses DHCP adds to it, and the text
  conversions that read target addresses, LUNs and iSCSI names.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_CONFIG_H_
#define QUIL_BLOCKWIRE_ISCSI_CONFIG_H_

#include <Uefi.h>

/// An iSCSI name with its NUL.
#define ISCSI_NAME_MAX_SIZE      224
#define ISCSI_LUN_SIZE           8
#define ISCSI_ISID_SIZE          6
#define ISCSI_WELL_KNOWN_PORT    3260

#pragma pack(1)
///
/// The per-port session variable as stored. Addresses are in network
/// order; TargetPort is little-endian; BootLun is in wire order.
///
struct IScsiPortVariable {
  UINT8     Enabled;
  UINT8     InitiatorInfoFromDhcp;
  UINT8     LocalIp[4];
  UINT8     SubnetMask[4];
  UINT8     Gateway[4];
  UINT8     TargetInfoFromDhcp;
  CHAR8     TargetName[ISCSI_NAME_MAX_SIZE];
  UINT8     TargetIp[4];
  UINT16    TargetPort;
  UINT8     BootLun[ISCSI_LUN_SIZE];
  UINT8     IsId[ISCSI_ISID_SIZE];
};
#pragma pack()
static_assert (sizeof (IScsiPortVariable) == 259, "session variable layout");
static_assert (OFFSET_OF (IScsiPortVariable, TargetName) == 15, "session variable layout");
static_assert (OFFSET_OF (IScsiPortVariable, TargetIp) == 239, "session variable layout");
static_assert (OFFSET_OF (IScsiPortVariable, BootLun) == 245, "session variable layout");
static_assert (OFFSET_OF (IScsiPortVariable, IsId) == 253, "session variable layout");

///
/// The session's configuration: the stored variable (the target fields may
/// be overwritten by DHCP or a redirection, the variable is not) and the
/// servers DHCP reported.
///
struct IScsiSessionConfigData {
  IScsiPortVariable    NvData;
  EFI_IPv4_ADDRESS     PrimaryDns;
  EFI_IPv4_ADDRESS     SecondaryDns;
  EFI_IPv4_ADDRESS     DhcpServer;
};

extern "C" {
/// "a.b.c.d" (one trailing '.' accepted) into 4 bytes; EFI_INVALID_PARAMETER otherwise.
EFI_STATUS EFIAPI IScsiParseDottedQuad (CONST CHAR8 *Text, UINT8 *Address);
/// Up to four '-'-separated groups of 1 to 4 hex digits into the 8 LUN bytes.
EFI_STATUS EFIAPI IScsiLunFromText (CONST CHAR8 *Text, UINT8 *Lun);
/// An iqn. name of Length characters, lower-cased in place; EFI_PROTOCOL_ERROR otherwise.
EFI_STATUS EFIAPI IScsiIsNameValid (CHAR8 *Name, UINTN Length);
}

#endif // QUIL_BLOCKWIRE_ISCSI_CONFIG_H_
