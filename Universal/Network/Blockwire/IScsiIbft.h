/** @file
  The iSCSI Boot Firmware Table (iBFT 1.03): the header, the control
  structure and, per port, a NIC and a target structure laid out upwards
  from the start of the table; the strings they point at form a heap that
  grows downwards from the table's end. All fields are little-endian and
  every offset counts from the start of the table.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_IBFT_H_
#define QUIL_BLOCKWIRE_ISCSI_IBFT_H_

#include <Uefi.h>
#include <IndustryStandard/Acpi.h>

#define IBFT_SIGNATURE        SIGNATURE_32 ('i', 'B', 'F', 'T')
#define IBFT_REVISION         1
/// The declared length of the table; the heap starts at its end.
#define IBFT_TABLE_LENGTH     2048
#define IBFT_WORK_AREA_SIZE   4096
#define IBFT_STRUCTURE_ALIGN  8

#define IBFT_STRUCTURE_VERSION       1
#define IBFT_STRUCTURE_ID_CONTROL    1
#define IBFT_STRUCTURE_ID_INITIATOR  2
#define IBFT_STRUCTURE_ID_NIC        3
#define IBFT_STRUCTURE_ID_TARGET     4

#define IBFT_FLAG_BLOCK_VALID       0x01
#define IBFT_FLAG_BOOT_SELECTED     0x02
#define IBFT_FLAG_GLOBAL            0x04

#define IBFT_ORIGIN_MANUAL  1
#define IBFT_ORIGIN_DHCP    3

/// The control structure holds two NIC and target pairs at least.
#define IBFT_CONTROL_FIXED_LENGTH  10
#define IBFT_CONTROL_MIN_PAIRS     2

#pragma pack(1)
struct IbftStructureHeader {
  UINT8     StructureId;
  UINT8     Version;
  UINT16    Length;
  UINT8     Index;
  UINT8     Flags;
};

struct IbftTableHeader {
  EFI_ACPI_DESCRIPTION_HEADER    Header;
  UINT8                          Reserved[12];
};

/// Followed by the NIC and target offset pairs, one per port.
struct IbftControl {
  IbftStructureHeader    Header;
  UINT16                 Extensions;
  UINT16                 InitiatorOffset;
};

struct IbftNicTargetOffsets {
  UINT16    NicOffset;
  UINT16    TargetOffset;
};

struct IbftInitiator {
  IbftStructureHeader    Header;
  UINT8                  IsnsServer[16];
  UINT8                  SlpServer[16];
  UINT8                  PrimaryRadiusServer[16];
  UINT8                  SecondaryRadiusServer[16];
  UINT16                 NameLength;
  UINT16                 NameOffset;
};

struct IbftNic {
  IbftStructureHeader    Header;
  UINT8                  Ip[16];
  UINT8                  SubnetMaskPrefix;
  UINT8                  Origin;
  UINT8                  Gateway[16];
  UINT8                  PrimaryDns[16];
  UINT8                  SecondaryDns[16];
  UINT8                  DhcpServer[16];
  UINT16                 VlanTag;
  UINT8                  Mac[6];
  UINT16                 PciLocation;
  UINT16                 HostNameLength;
  UINT16                 HostNameOffset;
};

struct IbftTarget {
  IbftStructureHeader    Header;
  UINT8                  Ip[16];
  UINT16                 Port;
  UINT8                  BootLun[8];
  UINT8                  ChapType;
  UINT8                  NicIndex;
  UINT16                 TargetNameLength;
  UINT16                 TargetNameOffset;
  UINT16                 ChapNameLength;
  UINT16                 ChapNameOffset;
  UINT16                 ChapSecretLength;
  UINT16                 ChapSecretOffset;
  UINT16                 ReverseChapNameLength;
  UINT16                 ReverseChapNameOffset;
  UINT16                 ReverseChapSecretLength;
  UINT16                 ReverseChapSecretOffset;
};
#pragma pack()

static_assert (sizeof (IbftStructureHeader) == 6, "iBFT layout");
static_assert (sizeof (IbftTableHeader) == 48, "iBFT layout");
static_assert (sizeof (IbftControl) == IBFT_CONTROL_FIXED_LENGTH, "iBFT layout");
static_assert (sizeof (IbftInitiator) == 74, "iBFT layout");
static_assert (OFFSET_OF (IbftInitiator, NameLength) == 70, "iBFT layout");
static_assert (sizeof (IbftNic) == 102, "iBFT layout");
static_assert (OFFSET_OF (IbftNic, SubnetMaskPrefix) == 22, "iBFT layout");
static_assert (OFFSET_OF (IbftNic, Gateway) == 24, "iBFT layout");
static_assert (OFFSET_OF (IbftNic, DhcpServer) == 72, "iBFT layout");
static_assert (OFFSET_OF (IbftNic, VlanTag) == 88, "iBFT layout");
static_assert (OFFSET_OF (IbftNic, PciLocation) == 96, "iBFT layout");
static_assert (sizeof (IbftTarget) == 54, "iBFT layout");
static_assert (OFFSET_OF (IbftTarget, Port) == 22, "iBFT layout");
static_assert (OFFSET_OF (IbftTarget, ChapType) == 32, "iBFT layout");
static_assert (OFFSET_OF (IbftTarget, TargetNameLength) == 34, "iBFT layout");
static_assert (OFFSET_OF (IbftTarget, ReverseChapSecretOffset) == 52, "iBFT layout");

///
/// The string heap: it grows down from Top and may not pass Floor, the end
/// of the structures.
///
struct IbftHeap {
  UINT8    *Table;
  UINTN    Top;
  UINTN    Floor;
};

extern "C" {
VOID       EFIAPI IbftInitHeader (EFI_ACPI_DESCRIPTION_HEADER *Table, CONST UINT8 *OemId, UINT64 OemTableId);
/// The control structure's length and its NIC and target offset pairs; the offset of the initiator.
UINTN      EFIAPI IbftInitControl (UINT8 *Table, UINTN PortCount);
EFI_STATUS EFIAPI IbftFillInitiator (UINT8 *Table, IbftHeap *Heap, EFI_HANDLE FirstController);
EFI_STATUS EFIAPI IbftFillNicAndTarget (UINT8 *Table, IbftHeap *Heap, UINTN PortCount, EFI_HANDLE *Controllers);
/// Data and a NUL just below the heap's top: EFI_BUFFER_TOO_SMALL when they would pass its floor.
EFI_STATUS EFIAPI IbftHeapAdd (IbftHeap *Heap, CONST CHAR8 *Data, UINTN Length, UINT16 *Offset);
VOID       EFIAPI IbftMapIpv4 (CONST UINT8 *Ipv4, UINT8 *Mapped);
}

#endif // QUIL_BLOCKWIRE_ISCSI_IBFT_H_
