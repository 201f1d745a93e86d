/** @file
  A port's stored iSCSI configuration as the session uses it: the session
  variable's layout, the addresses DHCP adds to it, the list of ports that
  had variables, the form's variable store, and the text conversions
  between the stored values and what the user or a peer writes.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_CONFIG_H_
#define QUIL_BLOCKWIRE_ISCSI_CONFIG_H_

#include <Uefi.h>

/// An iSCSI name with its NUL.
#define ISCSI_NAME_MAX_SIZE      224
#define ISCSI_LUN_SIZE           8
#define ISCSI_ISID_SIZE          6
#define ISCSI_WELL_KNOWN_PORT    3260

/// The longest port MAC string: 32 bytes as "XX-" pairs, a backslash and four digits of a VLAN, the NUL.
#define ISCSI_MAC_TEXT_LENGTH    (32 * 3 - 1 + 5 + 1)
/// Text sizes in characters, NUL included.
#define ISCSI_IP_TEXT_LENGTH     16
#define ISCSI_LUN_TEXT_LENGTH    21
#define ISCSI_ISID_TEXT_LENGTH   13
/// The characters of an ISID the user may change: its last three bytes.
#define ISCSI_ISID_INPUT_LENGTH  6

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

#pragma pack(1)
///
/// One port of "iSCSIDeviceList": its MAC address and VLAN.
///
struct IScsiMacInfo {
  UINT8     Mac[32];
  UINT8     MacLen;
  UINT16    VlanId;
};

///
/// "iSCSIDeviceList": NumDevice entries follow the count.
///
struct IScsiDeviceListRecord {
  UINT8           NumDevice;
  IScsiMacInfo    MacInfo[1];
};

///
/// The form's variable store: a port's configuration as the form shows it.
/// It is never stored as a variable.
///
struct ISCSI_CONFIG_IFR_NVDATA {
  CHAR16    InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINT8     Enabled;
  UINT8     InitiatorInfoFromDhcp;
  CHAR16    LocalIp[ISCSI_IP_TEXT_LENGTH];
  CHAR16    SubnetMask[ISCSI_IP_TEXT_LENGTH];
  CHAR16    Gateway[ISCSI_IP_TEXT_LENGTH];
  CHAR16    TargetName[ISCSI_NAME_MAX_SIZE];
  CHAR16    TargetIp[ISCSI_IP_TEXT_LENGTH];
  UINT16    TargetPort;
  CHAR16    BootLun[ISCSI_LUN_TEXT_LENGTH];
  UINT8     TargetInfoFromDhcp;
  UINT8     CHAPType;
  CHAR16    CHAPName[127];
  CHAR16    CHAPSecret[17];
  CHAR16    ReverseCHAPName[127];
  CHAR16    ReverseCHAPSecret[17];
  CHAR16    IsId[ISCSI_ISID_TEXT_LENGTH];
};
#pragma pack()
static_assert (sizeof (IScsiMacInfo) == 35, "device list layout");
static_assert (OFFSET_OF (IScsiDeviceListRecord, MacInfo) == 1, "device list layout");
static_assert (sizeof (ISCSI_CONFIG_IFR_NVDATA) == 1674, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, Enabled) == 448, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, LocalIp) == 450, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, SubnetMask) == 482, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, Gateway) == 514, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, TargetName) == 546, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, TargetIp) == 994, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, TargetPort) == 1026, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, BootLun) == 1028, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, TargetInfoFromDhcp) == 1070, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, CHAPType) == 1071, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, CHAPName) == 1072, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, CHAPSecret) == 1326, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, ReverseCHAPName) == 1360, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, ReverseCHAPSecret) == 1614, "form store layout");
static_assert (OFFSET_OF (ISCSI_CONFIG_IFR_NVDATA, IsId) == 1648, "form store layout");

extern "C" {
/// "a.b.c.d" (one trailing '.' accepted) into 4 bytes; EFI_INVALID_PARAMETER otherwise.
EFI_STATUS EFIAPI IScsiParseDottedQuad (CONST CHAR8 *Text, UINT8 *Address);
/// Up to four '-'-separated groups of 1 to 4 hex digits into the 8 LUN bytes.
EFI_STATUS EFIAPI IScsiLunFromText (CONST CHAR8 *Text, UINT8 *Lun);
/// An iqn. name of Length characters, lower-cased in place; EFI_PROTOCOL_ERROR otherwise.
EFI_STATUS EFIAPI IScsiIsNameValid (CHAR8 *Name, UINTN Length);

//
// Texts the form shows and reads. Output buffers are the caller's, sized
// by the lengths above.
//
/// "a.b.c.d" into ISCSI_IP_TEXT_LENGTH characters.
VOID       EFIAPI IScsiIpToText (CONST UINT8 *Address, CHAR16 *Text);
/// The prefix length of a contiguous mask (network order); 0 when it is not contiguous.
UINTN      EFIAPI IScsiMaskPrefixLength (CONST UINT8 *Mask);
/// The four groups in upper-case hex without leading zeros, trailing zero groups dropped.
VOID       EFIAPI IScsiLunToText (CONST UINT8 *Lun, CHAR16 *Text);
/// 12 upper-case hex digits.
VOID       EFIAPI IScsiIsidToText (CONST UINT8 *Isid, CHAR16 *Text);
/// Exactly six hex digits into ISID bytes 3 to 5; EFI_INVALID_PARAMETER otherwise, the ISID unchanged.
EFI_STATUS EFIAPI IScsiIsidFromText (CONST CHAR16 *Text, UINT8 *Isid);
/// Widens a NUL-terminated text into at most TextLength characters (NUL included).
VOID       EFIAPI IScsiAsciiToWide (CONST CHAR8 *Source, CHAR16 *Text, UINTN TextLength);
/// Narrows a text that ends within SourceLength characters into Size bytes
/// (NUL included); EFI_INVALID_PARAMETER for a character above 0xFF, a text
/// without its NUL or one that does not fit.
EFI_STATUS EFIAPI IScsiWideToAscii (CONST CHAR16 *Source, UINTN SourceLength, CHAR8 *Target, UINTN Size);
/// Removes the character from both ends of the text, in place.
VOID       EFIAPI IScsiTrimChar (CHAR16 *Text, CHAR16 Character);
/// The port's variable name: "XX-XX-..." and, on a VLAN, a backslash and its id in four hex digits;
/// ISCSI_MAC_TEXT_LENGTH characters are enough for every MAC.
VOID       EFIAPI IScsiMacText (CONST UINT8 *Mac, UINTN MacLength, UINT16 VlanId, CHAR16 *Text);
}

#endif // QUIL_BLOCKWIRE_ISCSI_CONFIG_H_
