/** @file
  The iSCSI boot firmware table of every managed port, rebuilt after each
  Start and Stop and installed through the ACPI table protocol in place of
  the one installed before. An operating system that boots from an iSCSI
  disk logs in again with what it finds here, the CHAP names and secrets
  included: the table's format carries them in clear, so the work area is
  cleared before it is freed.

  The structures grow up from the table's start and the strings down from
  its end; each string is checked against the space left above the
  structures before it is written, so ports whose strings do not fit give
  an error and no table rather than a table written over itself.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"
#include "IScsiIbft.h"

#include <Guid/Acpi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/PciIo.h>

extern "C" {
// The key means something only while mIbftInstalled is TRUE. IScsiInstallIbft keeps the two in
// step, clearing the flag after an uninstall and setting it only when an install succeeds.
BOOLEAN  mIbftInstalled = FALSE;
UINTN    mIbftTableKey  = 0;
}

namespace {

constexpr UINTN  mInitiatorSpan = ALIGN_VALUE (sizeof (IbftInitiator), IBFT_STRUCTURE_ALIGN);
constexpr UINTN  mNicSpan       = ALIGN_VALUE (sizeof (IbftNic), IBFT_STRUCTURE_ALIGN);
constexpr UINTN  mTargetSpan    = ALIGN_VALUE (sizeof (IbftTarget), IBFT_STRUCTURE_ALIGN);
// The structures of 74, 102 and 54 bytes take 80, 104 and 56 once rounded up to 8, so each port
// uses 160 bytes. The offset functions below depend on these spans.
static_assert (mInitiatorSpan == 80 && mNicSpan == 104 && mNicSpan + mTargetSpan == 160, "iBFT layout");

/// NIC indexes are one byte wide.
constexpr UINTN  mMaxPorts = 255;

// One port still gets room for two pairs: 10 + 2 * 4 = 18 bytes. From three ports on the structure
// grows by 4 bytes a port.
UINTN
ControlLength (UINTN PortCount)
{
  UINTN  Pairs = (PortCount > IBFT_CONTROL_MIN_PAIRS) ? PortCount : IBFT_CONTROL_MIN_PAIRS;
  return IBFT_CONTROL_FIXED_LENGTH + Pairs * sizeof (IbftNicTargetOffsets);
}

// With one or two ports the 18 bytes of control round up to 24, which puts the initiator at 48 +
// 24 = 72. Four ports need 26 bytes, rounded to 32, and move it to 80, so each later offset
// depends on PortCount too.
UINTN
InitiatorOffset (UINTN PortCount)
{
  return sizeof (IbftTableHeader) + ALIGN_VALUE (ControlLength (PortCount), IBFT_STRUCTURE_ALIGN);
}

// Each NIC is followed directly by its own target. With one or two ports the first NIC is at 72 +
// 80 = 152 and its target at 256; a second NIC comes at 312.
UINTN
NicOffset (UINTN PortCount, UINTN Index)
{
  return InitiatorOffset (PortCount) + mInitiatorSpan + Index * (mNicSpan + mTargetSpan);
}

/// Where the last target structure ends: the floor of the string heap.
UINTN
StructuresEnd (UINTN PortCount)
{
  // PortCount must be at least 1, as the last port's index is taken from it. The last target
  // counts with its bare 54 bytes, since nothing aligned follows it: one port ends at 152 + 104 +
  // 54 = 310.
  return NicOffset (PortCount, PortCount - 1) + mNicSpan + sizeof (IbftTarget);
}

VOID
InitStructureHeader (IbftStructureHeader *Header, UINT8 Id, UINTN Length, UINTN Index, UINT8 Flags)
{
  Header->StructureId = Id;
  Header->Version     = IBFT_STRUCTURE_VERSION;
  Header->Length      = (UINT16) Length;
  Header->Index       = (UINT8) Index;
  Header->Flags       = Flags;
}

// Finds the port through the tag protocol on its controller handle, the same protocol by which
// IScsiInstallIbft collects the handles. A handle that no longer carries the tag gives nullptr,
// which the callers turn into EFI_NOT_FOUND.
IScsiPortInstance *
PortOfController (EFI_HANDLE Controller)
{
  VOID  *Tag = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Controller, &IScsiControllerTagGuid, &Tag))) {
    return nullptr;
  }

  return ISCSI_PORT_FROM_TAG (Tag);
}

/// A stored text of at most Size bytes (NUL included) into the heap.
EFI_STATUS
HeapAddText (IbftHeap *Heap, CONST CHAR8 *Text, UINTN Size, UINT16 *Length, UINT16 *Offset)
{
  // A text that fills its field without a NUL counts as Size characters; IbftHeapAdd adds the NUL
  // itself. The stored length leaves the NUL out.
  UINTN       TextLength = SafeAsciiStrnLen (Text, Size);
  EFI_STATUS  Status     = IbftHeapAdd (Heap, Text, TextLength, Offset);
  if (!EFI_ERROR (Status)) {
    *Length = (UINT16) TextLength;
  }

  return Status;
}

// Fills one NIC from the port's session configuration and from what the network stack reports for
// the controller. The host name fields are not written and keep the zeros of the work area.
// Failing to get the MAC address fails the whole table, while an unknown PCI location is merely
// stored as 0.
EFI_STATUS
FillNic (IbftNic *Nic, UINTN Index, IScsiPortInstance *Port)
{
  CONST IScsiSessionConfigData  *Config = &Port->Session.ConfigData;
  CONST IScsiPortVariable       *NvData = &Config->NvData;
  InitStructureHeader (&Nic->Header, IBFT_STRUCTURE_ID_NIC, sizeof (IbftNic), Index,
                       IBFT_FLAG_BLOCK_VALID | IBFT_FLAG_BOOT_SELECTED | IBFT_FLAG_GLOBAL);
  IbftMapIpv4 (NvData->LocalIp, Nic->Ip);
  Nic->SubnetMaskPrefix = (UINT8) IScsiMaskPrefixLength (NvData->SubnetMask);
  Nic->Origin           = (NvData->InitiatorInfoFromDhcp != 0) ? IBFT_ORIGIN_DHCP : IBFT_ORIGIN_MANUAL;
  IbftMapIpv4 (NvData->Gateway, Nic->Gateway);
  IbftMapIpv4 (Config->PrimaryDns.Addr, Nic->PrimaryDns);
  IbftMapIpv4 (Config->SecondaryDns.Addr, Nic->SecondaryDns);
  IbftMapIpv4 (Config->DhcpServer.Addr, Nic->DhcpServer);
  Nic->VlanTag = NetQueryVlanId (Port->Controller);

  EFI_MAC_ADDRESS  Mac;
  UINTN            MacLength = 0;
  EFI_STATUS       Status    = NetQueryMacAddress (Port->Controller, &Mac, &MacLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CopyMem (Nic->Mac, Mac.Addr, sizeof (Nic->Mac));
  Nic->PciLocation = IScsiNicPciLocation (Port->Controller);
  return EFI_SUCCESS;
}

EFI_STATUS
FillTarget (IbftTarget *Target, IbftHeap *Heap, UINTN Index, IScsiPortInstance *Port)
{
  CONST IScsiPortVariable      *NvData = &Port->Session.ConfigData.NvData;
  CONST IScsiPortChapVariable  *Chap   = &Port->Session.AuthData.AuthConfig;
  InitStructureHeader (&Target->Header, IBFT_STRUCTURE_ID_TARGET, sizeof (IbftTarget), Index,
                       IBFT_FLAG_BLOCK_VALID | IBFT_FLAG_BOOT_SELECTED);
  IbftMapIpv4 (NvData->TargetIp, Target->Ip);
  Target->Port = NvData->TargetPort;
  CopyMem (Target->BootLun, NvData->BootLun, sizeof (Target->BootLun));
  Target->ChapType = Chap->CHAPType;
  // Ties the target to the NIC of the same port; both structures carry the same index.
  Target->NicIndex = (UINT8) Index;

  EFI_STATUS  Status = HeapAddText (Heap, NvData->TargetName, sizeof (NvData->TargetName),
                                    &Target->TargetNameLength, &Target->TargetNameOffset);
  // Without CHAP the name and secret fields stay zero, relying on the zeroed work area. The
  // reverse pair is added only for mutual CHAP. Status is carried through, so the first text that
  // does not fit stops the ones after it.
  if (!EFI_ERROR (Status) && (Chap->CHAPType != ISCSI_CHAP_AUTH_NONE)) {
    Status = HeapAddText (Heap, Chap->CHAPName, sizeof (Chap->CHAPName), &Target->ChapNameLength,
                          &Target->ChapNameOffset);
    if (!EFI_ERROR (Status)) {
      Status = HeapAddText (Heap, Chap->CHAPSecret, sizeof (Chap->CHAPSecret), &Target->ChapSecretLength,
                            &Target->ChapSecretOffset);
    }
  }

  if (!EFI_ERROR (Status) && (Chap->CHAPType == ISCSI_CHAP_MUTUAL)) {
    Status = HeapAddText (Heap, Chap->ReverseCHAPName, sizeof (Chap->ReverseCHAPName),
                          &Target->ReverseChapNameLength, &Target->ReverseChapNameOffset);
    if (!EFI_ERROR (Status)) {
      Status = HeapAddText (Heap, Chap->ReverseCHAPSecret, sizeof (Chap->ReverseCHAPSecret),
                            &Target->ReverseChapSecretLength, &Target->ReverseChapSecretOffset);
    }
  }

  return Status;
}

/// The table of the ports on Controllers in the work area.
EFI_STATUS
BuildTable (UINT8 *Table, CONST EFI_ACPI_DESCRIPTION_HEADER *Source, UINTN PortCount, EFI_HANDLE *Controllers)
{
  // The size is the limit that takes effect: eleven ports end at 1942, while twelve would end at
  // 2110, beyond the 2048 bytes of the table. The port limit keeps Index within its byte should
  // the table be made longer.
  if ((PortCount > mMaxPorts) || (StructuresEnd (PortCount) > IBFT_TABLE_LENGTH)) {
    return EFI_BUFFER_TOO_SMALL;
  }

  IbftInitHeader ((EFI_ACPI_DESCRIPTION_HEADER *) Table, Source->OemId, Source->OemTableId);
  // This has to come before IbftFillInitiator, which reads the initiator's offset back from the
  // control structure.
  IbftInitControl (Table, PortCount);
  // The heap starts empty, with Top at the table's end. All ports share it, so the strings of one
  // port reduce the room left for the next.
  IbftHeap    Heap   = { Table, IBFT_TABLE_LENGTH, StructuresEnd (PortCount) };
  EFI_STATUS  Status = IbftFillInitiator (Table, &Heap, Controllers[0]);
  if (!EFI_ERROR (Status)) {
    Status = IbftFillNicAndTarget (Table, &Heap, PortCount, Controllers);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_ACPI_DESCRIPTION_HEADER  *Header = (EFI_ACPI_DESCRIPTION_HEADER *) Table;
  // The checksum comes last, over the full declared length and with its own field still 0 from
  // IbftInitHeader. Any later change to the table would make it wrong.
  Header->Checksum = CheckSum8 (Table, IBFT_TABLE_LENGTH);
  return EFI_SUCCESS;
}

EFI_GUID  mAcpi20TableGuid = EFI_ACPI_20_TABLE_GUID;
EFI_GUID  mAcpi10TableGuid = ACPI_TABLE_GUID;

/// The table whose OEM ids the iBFT takes: the XSDT, else the RSDT.
CONST EFI_ACPI_DESCRIPTION_HEADER *
OemIdSource (VOID)
{
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER  *Rsdp = nullptr;
  // The ACPI 2.0 entry is tried first and the 1.0 entry only when that is not found, since only
  // the newer pointer can lead to an XSDT.
  if (EFI_ERROR (GetConfigurationTable (&mAcpi20TableGuid, (VOID **) &Rsdp)) &&
      EFI_ERROR (GetConfigurationTable (&mAcpi10TableGuid, (VOID **) &Rsdp)))
  {
    return nullptr;
  }

  if (Rsdp == nullptr) {
    return nullptr;
  }

  // Only a pointer of revision 2 or later has the XSDT's address.
  if ((Rsdp->Revision > 1) && (Rsdp->XsdtAddress != 0)) {
    return (CONST EFI_ACPI_DESCRIPTION_HEADER *) (UINTN) Rsdp->XsdtAddress;
  }

  if (Rsdp->RsdtAddress != 0) {
    return (CONST EFI_ACPI_DESCRIPTION_HEADER *) (UINTN) Rsdp->RsdtAddress;
  }

  return nullptr;
}

} // namespace

extern "C" VOID EFIAPI
IbftMapIpv4 (
  CONST UINT8  *Ipv4,
  UINT8        *Mapped
  )
{
  ZeroMem (Mapped, 10);
  Mapped[10] = 0xFF;
  Mapped[11] = 0xFF;
  CopyMem (Mapped + 12, Ipv4, 4);
}

extern "C" EFI_STATUS EFIAPI
IbftHeapAdd (
  IbftHeap     *Heap,
  CONST CHAR8  *Data,
  UINTN        Length,
  UINT16       *Offset
  )
{
  // The first test keeps the subtraction from wrapping. A Length equal to the free space is
  // refused as well, because the NUL needs one byte more.
  if ((Heap->Top < Heap->Floor) || (Length >= Heap->Top - Heap->Floor)) {
    return EFI_BUFFER_TOO_SMALL;
  }

  // Top moves down past the text and its NUL: three characters added at 2048 occupy 2044 to 2047,
  // and the offset is 2044. Offsets fit 16 bits because the table is only 2048 bytes long.
  Heap->Top -= Length + 1;
  CopyMem (Heap->Table + Heap->Top, Data, Length);
  Heap->Table[Heap->Top + Length] = '\0';
  *Offset                         = (UINT16) Heap->Top;
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI
IbftInitHeader (
  EFI_ACPI_DESCRIPTION_HEADER  *Table,
  CONST UINT8                  *OemId,
  UINT64                       OemTableId
  )
{
  Table->Signature = IBFT_SIGNATURE;
  Table->Length    = IBFT_TABLE_LENGTH;
  Table->Revision  = IBFT_REVISION;
  Table->Checksum  = 0;
  CopyMem (Table->OemId, OemId, sizeof (Table->OemId));
  Table->OemTableId      = OemTableId;
  Table->OemRevision     = 0;
  Table->CreatorId       = 0;
  Table->CreatorRevision = 0;
}

extern "C" UINTN EFIAPI
IbftInitControl (
  UINT8  *Table,
  UINTN  PortCount
  )
{
  IbftControl  *Control = (IbftControl *) (Table + sizeof (IbftTableHeader));
  InitStructureHeader (&Control->Header, IBFT_STRUCTURE_ID_CONTROL, ControlLength (PortCount), 0, 0);
  Control->Extensions      = 0;
  Control->InitiatorOffset = (UINT16) InitiatorOffset (PortCount);
  return Control->InitiatorOffset;
}

extern "C" EFI_STATUS EFIAPI
IbftFillInitiator (
  UINT8       *Table,
  IbftHeap    *Heap,
  EFI_HANDLE  FirstController
  )
{
  IbftControl        *Control   = (IbftControl *) (Table + sizeof (IbftTableHeader));
  IbftInitiator      *Initiator = (IbftInitiator *) (Table + Control->InitiatorOffset);
  IScsiPortInstance  *Port      = PortOfController (FirstController);
  if (Port == nullptr) {
    return EFI_NOT_FOUND;
  }

  InitStructureHeader (&Initiator->Header, IBFT_STRUCTURE_ID_INITIATOR, sizeof (IbftInitiator), 0,
                       IBFT_FLAG_BLOCK_VALID | IBFT_FLAG_BOOT_SELECTED);
  return HeapAddText (Heap, Port->Session.InitiatorName, sizeof (Port->Session.InitiatorName),
                      &Initiator->NameLength, &Initiator->NameOffset);
}

extern "C" EFI_STATUS EFIAPI
IbftFillNicAndTarget (
  UINT8       *Table,
  IbftHeap    *Heap,
  UINTN       PortCount,
  EFI_HANDLE  *Controllers
  )
{
  // The pairs begin right after the fixed control fields, at 48 + 10 = 58. A pair is written only
  // once both of its structures are filled.
  IbftNicTargetOffsets  *Pairs = (IbftNicTargetOffsets *) (Table + sizeof (IbftTableHeader) + sizeof (IbftControl));
  for (UINTN Index = 0; Index < PortCount; Index++) {
    IScsiPortInstance  *Port = PortOfController (Controllers[Index]);
    if (Port == nullptr) {
      return EFI_NOT_FOUND;
    }

    UINTN       Nic    = NicOffset (PortCount, Index);
    UINTN       Target = Nic + mNicSpan;
    EFI_STATUS  Status = FillNic ((IbftNic *) (Table + Nic), Index, Port);
    if (!EFI_ERROR (Status)) {
      Status = FillTarget ((IbftTarget *) (Table + Target), Heap, Index, Port);
    }

    if (EFI_ERROR (Status)) {
      return Status;
    }

    Pairs[Index].NicOffset    = (UINT16) Nic;
    Pairs[Index].TargetOffset = (UINT16) Target;
  }

  return EFI_SUCCESS;
}

extern "C" UINT16 EFIAPI
IScsiNicPciLocation (
  EFI_HANDLE  Controller
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Controller, &gEfiDevicePathProtocolGuid, (VOID **) &Path))) {
    return 0;
  }

  EFI_HANDLE           PciHandle = nullptr;
  EFI_PCI_IO_PROTOCOL  *PciIo    = nullptr;
  // LocateDevicePath finds the nearest handle along the path that has PCI I/O, so a controller
  // that is a child of the PCI device still leads to it. It moves Path forward, which is harmless
  // to the handle's own path as only the local pointer changes.
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiPciIoProtocolGuid, &Path, &PciHandle)) ||
      EFI_ERROR (gBS->HandleProtocol (PciHandle, &gEfiPciIoProtocolGuid, (VOID **) &PciIo)))
  {
    return 0;
  }

  UINTN  Segment  = 0;
  UINTN  Bus      = 0;
  UINTN  Device   = 0;
  UINTN  Function = 0;
  if (EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function))) {
    return 0;
  }

  // Bus goes in bits 15 to 8, device in 7 to 3 and function in 2 to 0; bus 2, device 3, function 1
  // gives 0x0219. The segment has no place here. A result of 0 also stands for a failed lookup.
  return (UINT16) (((Bus & 0xFF) << 8) | ((Device & 0x1F) << 3) | (Function & 0x07));
}

extern "C" EFI_STATUS EFIAPI
IScsiInstallIbft (
  VOID
  )
{
  EFI_ACPI_TABLE_PROTOCOL  *AcpiTable = nullptr;
  // Firmware without ACPI support, or without a root table to take OEM ids from, is no error: the
  // port works without a boot table. Both checks come before the old table is touched.
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiAcpiTableProtocolGuid, nullptr, (VOID **) &AcpiTable))) {
    return EFI_SUCCESS;
  }

  CONST EFI_ACPI_DESCRIPTION_HEADER  *Source = OemIdSource ();
  if (Source == nullptr) {
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = EFI_SUCCESS;
  // On failure the flag and key stay set, so the next call tries to remove the same table again.
  if (mIbftInstalled) {
    // A table that cannot be taken back stays as it is.
    Status = AcpiTable->UninstallAcpiTable (AcpiTable, mIbftTableKey);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    mIbftInstalled = FALSE;
  }

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = nullptr;
  Status = gBS->LocateHandleBuffer (ByProtocol, &IScsiControllerTagGuid, nullptr, &Count, &Handles);
  // No managed port is left, as after the last Stop: the old table is already gone and none
  // replaces it.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The zeroed memory matters: reserved bytes, unused addresses and the lengths and offsets of
  // absent strings are never written by the fill functions.
  UINT8  *Table = (UINT8 *) AllocateZeroPool (IBFT_WORK_AREA_SIZE);
  if (Table == nullptr) {
    FreePool (Handles);
    return EFI_OUT_OF_RESOURCES;
  }

  Status = BuildTable (Table, Source, Count, Handles);
  FreePool (Handles);
  if (!EFI_ERROR (Status)) {
    // The ACPI protocol installs a copy of the table, so the work area can be released below.
    Status = AcpiTable->InstallAcpiTable (AcpiTable, Table, IBFT_TABLE_LENGTH, &mIbftTableKey);
    mIbftInstalled = (BOOLEAN) !EFI_ERROR (Status);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: no boot firmware table for %d ports: %r\n", (INT32) Count, Status));
  }

  // Reached after success and failure alike, since a build that stopped halfway may already have
  // put secrets in the heap.
  IScsiFreeSecretPool (Table, IBFT_WORK_AREA_SIZE);
  return Status;
}
