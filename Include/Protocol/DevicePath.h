/** @file
  Device paths: the generic node header, the end nodes and the node layouts
  of the types this firmware builds, reads or prints.

  Nodes are packed and may sit at any byte address; read them through the
  device-path library rather than by casting to wider types.
**/
#ifndef QUIL_PROTOCOL_DEVICE_PATH_H_
#define QUIL_PROTOCOL_DEVICE_PATH_H_

#include <Uefi/UefiBaseType.h>

// Defines the binary form of device paths, the byte strings that name a device or file as a chain
// of variable-length nodes. A reader looks at Type and SubType to pick one of the packed layouts,
// then adds Length to reach the next node, until it meets the end-entire node. The structures
// describe only the fixed part of a node; where text, addresses or vendor data follow, their size
// comes from Length minus that fixed part. Packing and the size assertions keep the layouts equal
// to the bytes that other UEFI code exchanges.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#pragma pack(push, 1)

///
/// The header every node starts with. Length counts the whole node,
/// header included, little-endian.
///
typedef struct {
  UINT8    Type;
  UINT8    SubType;
  // Two bytes rather than a UINT16, so it can be read at any address: the value is Length[0] |
  // Length[1] << 8, and 0x12C is stored as 2C 01. A valid length is at least 4; a walker that
  // accepted 0 would never advance.
  UINT8    Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

//
// Node types.
//
#define HARDWARE_DEVICE_PATH   0x01
#define ACPI_DEVICE_PATH       0x02
#define MESSAGING_DEVICE_PATH  0x03
#define MEDIA_DEVICE_PATH      0x04
#define BBS_DEVICE_PATH        0x05
#define END_DEVICE_PATH_TYPE   0x7F

// Only this subtype stops a walk over the whole path. The instance subtype below ends one instance
// of a multi-instance path, and another instance follows directly after it.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01
#define END_DEVICE_PATH_LENGTH            (sizeof (EFI_DEVICE_PATH_PROTOCOL))

//
// Hardware nodes.
//
#define HW_PCI_DP         0x01
// Subtype numbers are meaningful only together with the node type: 0x02 is a PC Card node here, an
// extended ACPI node under the ACPI type and a SCSI node under messaging.
#define HW_PCCARD_DP      0x02
#define HW_MEMMAP_DP      0x03
#define HW_VENDOR_DP      0x04
#define HW_CONTROLLER_DP  0x05
#define HW_BMC_DP         0x06

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // Function comes before Device, the reverse of the usual device.function notation. The node
  // holds no bus number, which follows from the bridges earlier in the path.
  UINT8                       Function;
  UINT8                       Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      MemoryType;
  EFI_PHYSICAL_ADDRESS        StartingAddress;
  EFI_PHYSICAL_ADDRESS        EndingAddress;
} MEMMAP_DEVICE_PATH;

/// Vendor node of any type (hardware, messaging or media): GUID, then data.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // Vendor data, if present, starts at offset 20 and is Length - 20 bytes long.
  EFI_GUID                    Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      ControllerNumber;
} CONTROLLER_DEVICE_PATH;

//
// ACPI nodes.
//
#define ACPI_DP           0x01
#define ACPI_EXTENDED_DP  0x02
#define ACPI_ADR_DP       0x03

// The letters "PNP" in compressed EISA form, five bits each with A as 1: 16, 14, 16 gives 10000
// 01110 10000, which is 0x41D0.
#define PNP_EISA_ID_CONST       0x41D0
// Puts the vendor code in the low half and the product number in the high half: EISA_PNP_ID
// (0x0A03) gives 0x0A030000 | 0x41D0 = 0x0A0341D0.
#define EISA_ID(_Name, _Num)    ((UINT32)((_Name) | (_Num) << 16))
#define EISA_PNP_ID(_PNPId)     (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
#define EFI_PNP_ID(_PNPId)      (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
#define PNP_EISA_ID_MASK        0xFFFF
// Undoes the shift, so 0x0A0341D0 gives 0x0A03. The vendor half is dropped, so compare it
// separately using PNP_EISA_ID_MASK.
#define EISA_ID_TO_NUM(_Id)     ((_Id) >> 16)

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      HID;
  UINT32                      UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      HID;
  UINT32                      UID;
  // CID comes after UID, not next to HID. These 16 bytes are only the fixed part: the UEFI layout
  // continues with the string forms of the ids.
  UINT32                      CID;
} ACPI_EXTENDED_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // The first of possibly several _ADR values; a longer node holds (Length - 4) / 4 of them.
  UINT32                      ADR;
} ACPI_ADR_DEVICE_PATH;

//
// Messaging nodes.
//
#define MSG_ATAPI_DP              0x01
#define MSG_SCSI_DP               0x02
#define MSG_FIBRECHANNEL_DP       0x03
#define MSG_1394_DP               0x04
#define MSG_USB_DP                0x05
#define MSG_I2O_DP                0x06
#define MSG_INFINIBAND_DP         0x09
#define MSG_VENDOR_DP             0x0A
#define MSG_MAC_ADDR_DP           0x0B
#define MSG_IPv4_DP               0x0C
#define MSG_IPv6_DP               0x0D
#define MSG_UART_DP               0x0E
#define MSG_USB_CLASS_DP          0x0F
#define MSG_USB_WWID_DP           0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP  0x11
#define MSG_SATA_DP               0x12
#define MSG_ISCSI_DP              0x13
#define MSG_VLAN_DP               0x14
#define MSG_FIBRECHANNELEX_DP     0x15
#define MSG_SASEX_DP              0x16
#define MSG_NVME_NAMESPACE_DP     0x17
#define MSG_URI_DP                0x18
#define MSG_UFS_DP                0x19
#define MSG_SD_DP                 0x1A
#define MSG_BLUETOOTH_DP          0x1B
#define MSG_WIFI_DP               0x1C
#define MSG_EMMC_DP               0x1D
// The values are not contiguous: 0x07, 0x08 and 0x1E have no name here, so a table indexed by
// subtype needs entries for the gaps.
#define MSG_DNS_DP                0x1F

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT8                       PrimarySecondary;
  UINT8                       SlaveMaster;
  UINT16                      Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      Pun;
  UINT16                      Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // The port on the immediate parent only, so a device behind hubs is described by one USB node
  // for each tier.
  UINT8                       ParentPortNumber;
  UINT8                       InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      VendorId;
  UINT16                      ProductId;
  UINT8                       DeviceClass;
  UINT8                       DeviceSubClass;
  UINT8                       DeviceProtocol;
} USB_CLASS_DEVICE_PATH;

/// USB WWID node: interface, vendor and product ids, then the serial
/// number in UCS-2 up to the node's end (no terminator required).
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      InterfaceNumber;
  UINT16                      VendorId;
  // The serial number starts at offset 10 and has (Length - 10) / 2 characters; a Length of 34
  // means 12. With no terminator to rely on, the reader must bound the copy by that count.
  UINT16                      ProductId;
} USB_WWID_DEVICE_PATH;

static_assert (sizeof (USB_WWID_DEVICE_PATH) == 10, "UEFI layout");

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT8                       Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      HBAPortNumber;
  // UEFI uses 0xFFFF here for a device attached directly to the controller port, so 0 is a real
  // multiplier port.
  UINT16                      PortMultiplierPortNumber;
  UINT16                      Lun;
} SATA_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // The address field has a fixed 32 bytes whatever the hardware uses, which puts IfType at offset
  // 36; an Ethernet address fills only the first six.
  EFI_MAC_ADDRESS             MacAddress;
  UINT8                       IfType;
} MAC_ADDR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_IPv4_ADDRESS            LocalIpAddress;
  EFI_IPv4_ADDRESS            RemoteIpAddress;
  UINT16                      LocalPort;
  UINT16                      RemotePort;
  UINT16                      Protocol;
  BOOLEAN                     StaticIpAddress;
  // The one-byte flag before it leaves this address at offset 19 and the mask at 23, so both are
  // unaligned even when the node itself is aligned.
  EFI_IPv4_ADDRESS            GatewayIpAddress;
  EFI_IPv4_ADDRESS            SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_IPv6_ADDRESS            LocalIpAddress;
  EFI_IPv6_ADDRESS            RemoteIpAddress;
  UINT16                      LocalPort;
  UINT16                      RemotePort;
  UINT16                      Protocol;
  UINT8                       IpAddressOrigin;
  UINT8                       PrefixLength;
  // Two single-byte fields replace IPv4's one flag, so the gateway starts at offset 44, and the
  // prefix length takes the place of a subnet mask.
  EFI_IPv6_ADDRESS            GatewayIpAddress;
} IPv6_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      Reserved;
  // The reserved word before it places this 64-bit rate at offset 8; the three one-byte settings
  // then end the node at 19 bytes, with no tail padding.
  UINT64                      BaudRate;
  UINT8                       DataBits;
  UINT8                       Parity;
  UINT8                       StopBits;
} UART_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      NetworkProtocol;
  UINT16                      LoginOption;
  UINT64                      Lun;
  // The target name starts right after this field, at offset 18, and its space is Length - 18
  // bytes.
  UINT16                      TargetPortalGroupTag;
  // CHAR8 TargetName[] follows.
} ISCSI_DEVICE_PATH;

// The options are small fields in one word, header digest in bits 0-1 and data digest in bits 2-3.
// The zero-valued names cannot be tested with &; mask the field and compare. Both digests with
// one-way CHAP give 0x0002 | 0x0008 | 0x1000 = 0x100A.
#define ISCSI_LOGIN_OPTION_NO_HEADER_DIGEST    0x0000
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C  0x0002
#define ISCSI_LOGIN_OPTION_NO_DATA_DIGEST      0x0000
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C    0x0008
// Authentication in bits 10-11 (0 CHAP, 2 none), CHAP direction in bit 12.
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP     0x0000
// The value 2 in the two-bit field at bit 10: 2 << 10 = 0x0800.
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NON      0x0800
#define ISCSI_LOGIN_OPTION_CHAP_BI             0x0000
#define ISCSI_LOGIN_OPTION_CHAP_UNI            0x1000

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      VlanId;
} VLAN_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      NamespaceId;
  // Only 64 bits wide despite the name: UEFI puts the namespace's EUI-64 here, not a 128-bit UUID.
  UINT64                      NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

/// URI node: the URI's ASCII text (not terminated) follows the header.
typedef struct {
  // The text is Length - 4 bytes long, so a reader needs a buffer of Length - 3 bytes to add a
  // terminator before treating it as a string.
  EFI_DEVICE_PATH_PROTOCOL    Header;
} URI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // One flag covers the whole list. Each entry is a 16-byte EFI_IP_ADDRESS even for IPv4, so the
  // count is (Length - 5) / 16: a Length of 37 means two servers.
  UINT8                       IsIPv6;
  // EFI_IP_ADDRESS DnsServerIp[] follows.
} DNS_DEVICE_PATH;

//
// Media nodes.
//
#define MEDIA_HARDDRIVE_DP              0x01
#define MEDIA_CDROM_DP                  0x02
#define MEDIA_VENDOR_DP                 0x03
#define MEDIA_FILEPATH_DP               0x04
#define MEDIA_PROTOCOL_DP               0x05
#define MEDIA_PIWG_FW_FILE_DP           0x06
#define MEDIA_PIWG_FW_VOL_DP            0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP  0x08
#define MEDIA_RAM_DISK_DP               0x09

// These two values go in MBRType and describe the partition table format; the signature values
// below go in SignatureType. The two sets overlap numerically, so mixing them up compiles
// silently.
#define MBR_TYPE_PCAT                        0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER  0x02
#define NO_DISK_SIGNATURE    0x00
#define SIGNATURE_TYPE_MBR   0x01
#define SIGNATURE_TYPE_GUID  0x02

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      PartitionNumber;
  // Start and size are counted in logical blocks, not bytes, so turning them into byte offsets
  // needs the block size of the parent device.
  UINT64                      PartitionStart;
  UINT64                      PartitionSize;
  // SignatureType tells how to read this: an MBR signature uses only the first four bytes, a GUID
  // signature all 16. Compare SignatureType before comparing the bytes.
  UINT8                       Signature[16];
  UINT8                       MBRType;
  UINT8                       SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      BootEntry;
  UINT64                      PartitionStart;
  UINT64                      PartitionSize;
} CDROM_DEVICE_PATH;

/// File-path node: a NUL-terminated UCS-2 path name follows the header.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // The one-element array stands for the whole name and makes sizeof 6, so sizeof is not the
  // header size.
  CHAR16                      PathName[1];
} FILEPATH_DEVICE_PATH;

// Use this as the base when sizing a node: a six-character path needs 4 + (6 + 1) * 2 = 18 bytes,
// the terminator included.
#define SIZE_OF_FILEPATH_DEVICE_PATH  OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_GUID                    Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;

/// Firmware-volume file node: the file's name GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_GUID                    FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

/// Firmware-volume node: the volume's name GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // The volume node, the file node and the media protocol node share one 20-byte shape, so only
  // SubType tells which kind of GUID this is.
  EFI_GUID                    FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // Fills offsets 4 to 7 so that the two 64-bit offsets start at 8 and 16.
  UINT32                      Reserved;
  UINT64                      StartingOffset;
  UINT64                      EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  // A 64-bit address split into low and high halves, low first: 0x120000000 is stored as
  // 0x20000000, then 1. The pair starts at offset 4.
  UINT32                      StartingAddr[2];
  UINT32                      EndingAddr[2];
  EFI_GUID                    TypeGuid;
  UINT16                      Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;

//
// BIOS boot specification node.
//
#define BBS_BBS_DP  0x01

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      DeviceType;
  UINT16                      StatusFlag;
  // The element counted in sizeof leaves room for the terminator, so a node needs sizeof + string
  // length bytes: "USB" takes 9 + 3 = 12.
  CHAR8                       String[1];
} BBS_BBS_DEVICE_PATH;

#pragma pack(pop)

// These checks sit after the pack pop but still measure the packed layouts, since packing is fixed
// where a type is defined. For nodes with a variable tail they cover only the fixed part.
static_assert (sizeof (EFI_DEVICE_PATH_PROTOCOL) == 4, "UEFI layout");
static_assert (sizeof (PCI_DEVICE_PATH) == 6, "UEFI layout");
static_assert (sizeof (MEMMAP_DEVICE_PATH) == 24, "UEFI layout");
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "UEFI layout");
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "UEFI layout");
static_assert (sizeof (ACPI_EXTENDED_HID_DEVICE_PATH) == 16, "UEFI layout");
static_assert (sizeof (ATAPI_DEVICE_PATH) == 8, "UEFI layout");
static_assert (sizeof (SCSI_DEVICE_PATH) == 8, "UEFI layout");
static_assert (sizeof (USB_DEVICE_PATH) == 6, "UEFI layout");
static_assert (sizeof (USB_CLASS_DEVICE_PATH) == 11, "UEFI layout");
static_assert (sizeof (SATA_DEVICE_PATH) == 10, "UEFI layout");
static_assert (sizeof (MAC_ADDR_DEVICE_PATH) == 37, "UEFI layout");
static_assert (sizeof (IPv4_DEVICE_PATH) == 27, "UEFI layout");
static_assert (sizeof (IPv6_DEVICE_PATH) == 60, "UEFI layout");
static_assert (sizeof (UART_DEVICE_PATH) == 19, "UEFI layout");
static_assert (sizeof (ISCSI_DEVICE_PATH) == 18, "UEFI layout");
static_assert (sizeof (VLAN_DEVICE_PATH) == 6, "UEFI layout");
static_assert (sizeof (NVME_NAMESPACE_DEVICE_PATH) == 16, "UEFI layout");
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42, "UEFI layout");
static_assert (sizeof (CDROM_DEVICE_PATH) == 24, "UEFI layout");
static_assert (SIZE_OF_FILEPATH_DEVICE_PATH == 4, "UEFI layout");
static_assert (sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "UEFI layout");
static_assert (sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24, "UEFI layout");
static_assert (sizeof (MEDIA_RAM_DISK_DEVICE_PATH) == 38, "UEFI layout");

// Being inline, the variable is one object shared by all units that include the header, so no
// source file has to define it. It is not const, which lets its address go to UEFI services that
// take a plain EFI_GUID pointer.
inline EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_DEVICE_PATH_H_
