/** @file
  Publication of disks in reserved memory in the ACPI NFIT, with the SSDT
  that goes with it.

  A disk whose memory an operating system keeps (reserved memory) is
  described by one SPA range structure in the NFIT. The NFIT may also hold
  structures of other components: they are copied as they are, and only a
  disk's own structure is ever added or taken out. The SSDT comes from a raw
  section of the driver's own firmware file and lives exactly as long as
  there is an NFIT.

  Runs at TPL_CALLBACK (the ready-to-boot notify) or at the caller's TPL
  (Register and Unregister after ready to boot).
**/
#include "Memvolume.h"

#include <IndustryStandard/NvdimmFirmwareInterfaceTable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constexpr UINT8   kNfitOemId[6]        = { 'C', 'O', 'R', 'A', 'L', ' ' };
constexpr UINT64  kNfitOemTableId      = SIGNATURE_64 ('R', 'O', 'W', 'N', ' ', ' ', ' ', ' ');
constexpr UINT32  kNfitOemRevision     = 2;
constexpr UINT32  kNfitCreatorId       = SIGNATURE_32 (' ', ' ', ' ', ' ');
constexpr UINT32  kNfitCreatorRevision = 0x01000013;
/// The SSDT among the raw sections of the driver's file.
constexpr UINT64  kSsdtOemTableId = SIGNATURE_64 ('R', 'a', 'm', 'D', 'i', 's', 'k', ' ');

constexpr UINTN  kNfitHeaderSize = sizeof (EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE);
constexpr UINTN  kSpaRangeSize   = sizeof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE);

/// The memory map in a pool buffer; the map may grow while the buffer for it
/// is allocated, so the read is repeated until it fits.
EFI_STATUS
ReadMemoryMap (
  EFI_MEMORY_DESCRIPTOR  **Map,
  UINTN                  *MapSize,
  UINTN                  *DescriptorSize
  )
{
  EFI_STATUS  Status;
  UINTN       MapKey;
  UINT32      DescriptorVersion;

  *Map     = nullptr;
  *MapSize = 0;
  Status   = gBS->GetMemoryMap (MapSize, nullptr, &MapKey, DescriptorSize, &DescriptorVersion);
  while (Status == EFI_BUFFER_TOO_SMALL) {
    *Map = (EFI_MEMORY_DESCRIPTOR *)AllocatePool (*MapSize);
    if (*Map == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    Status = gBS->GetMemoryMap (MapSize, *Map, &MapKey, DescriptorSize, &DescriptorVersion);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      FreePool (*Map);
      *Map = nullptr;
    }
  }

  return Status;
}

/// TRUE when one reserved descriptor covers the whole disk.
BOOLEAN
IsInReservedMemory (
  CONST RamDiskInstance  *Disk,
  CONST UINT8            *Map,
  UINTN                  MapSize,
  UINTN                  DescriptorSize
  )
{
  for (UINTN Offset = 0; DescriptorSize != 0 && Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR  Descriptor;
    CopyMem (&Descriptor, Map + Offset, sizeof (Descriptor));
    if ((Descriptor.Type != EfiReservedMemoryType) || (Descriptor.PhysicalStart > Disk->StartingAddr)) {
      continue;
    }

    // Compared as distances from the descriptor's start, which cannot wrap.
    UINT64  Span = (Descriptor.NumberOfPages > (MAX_UINT64 >> EFI_PAGE_SHIFT))
                   ? MAX_UINT64 : EFI_PAGES_TO_SIZE (Descriptor.NumberOfPages);
    UINT64  Into = Disk->StartingAddr - Descriptor.PhysicalStart;
    if ((Into <= Span) && (Disk->Size <= Span - Into)) {
      return TRUE;
    }
  }

  return FALSE;
}

EFI_STATUS
QualifiesForNfit (
  CONST RamDiskInstance  *Disk
  )
{
  EFI_STATUS             Status;
  EFI_MEMORY_DESCRIPTOR  *Map;
  UINTN                  MapSize;
  UINTN                  DescriptorSize;
  BOOLEAN                Reserved;

  Status = ReadMemoryMap (&Map, &MapSize, &DescriptorSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Reserved = IsInReservedMemory (Disk, (CONST UINT8 *)Map, MapSize, DescriptorSize);
  FreePool (Map);
  return Reserved ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/// The installed NFIT (the service's copy) and its key, or nullptr.
CONST EFI_ACPI_SDT_HEADER *
FindNfit (
  UINTN  *TableKey
  )
{
  EFI_ACPI_SDT_HEADER     *Table;
  EFI_ACPI_TABLE_VERSION  Version;

  for (UINTN Index = 0; !EFI_ERROR (mAcpiSdtProtocol->GetAcpiTable (Index, &Table, &Version, TableKey)); Index++) {
    if (Table->Signature == EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_SIGNATURE) {
      return Table;
    }
  }

  return nullptr;
}

VOID
SetTableChecksum (
  UINT8  *Table,
  UINTN  Length
  )
{
  Table[OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  Table[OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = CheckSum8 (Table, Length);
}

VOID
SetTableLength (
  UINT8   *Table,
  UINT32  Length
  )
{
  WriteUnaligned32 ((UINT32 *)(Table + OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Length)), Length);
}

VOID
BuildNfitHeader (
  UINT8  *Table
  )
{
  EFI_ACPI_DESCRIPTION_HEADER  Header;

  ZeroMem (&Header, sizeof (Header));
  Header.Signature = EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_SIGNATURE;
  Header.Revision  = EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_REVISION;
  CopyMem (Header.OemId, kNfitOemId, sizeof (kNfitOemId));
  Header.OemTableId      = kNfitOemTableId;
  Header.OemRevision     = kNfitOemRevision;
  Header.CreatorId       = kNfitCreatorId;
  Header.CreatorRevision = kNfitCreatorRevision;
  CopyMem (Table, &Header, sizeof (Header));
}

VOID
FillSpaRange (
  CONST RamDiskInstance  *Disk,
  UINT8                  *Where
  )
{
  EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE  Range;

  ZeroMem (&Range, sizeof (Range));
  Range.Type   = EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE;
  Range.Length = (UINT16)kSpaRangeSize;
  CopyGuid (&Range.AddressRangeTypeGUID, &Disk->TypeGuid);
  Range.SystemPhysicalAddressRangeBase   = Disk->StartingAddr;
  Range.SystemPhysicalAddressRangeLength = Disk->Size;
  CopyMem (Where, &Range, sizeof (Range));
}

/// Offset of the disk's own SPA range structure in an NFIT, or 0. The walk
/// stops at a structure whose length does not fit the table.
UINTN
FindOwnRange (
  CONST RamDiskInstance  *Disk,
  CONST UINT8            *Table,
  UINTN                  Length
  )
{
  UINTN  Offset;

  for (Offset = kNfitHeaderSize; Offset + sizeof (EFI_ACPI_NFIT_STRUCTURE_HEADER) <= Length;) {
    EFI_ACPI_NFIT_STRUCTURE_HEADER  Header;
    CopyMem (&Header, Table + Offset, sizeof (Header));
    if ((Header.Length < sizeof (Header)) || (Header.Length > Length - Offset)) {
      break;
    }

    if ((Header.Type == EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE) && (Header.Length == kSpaRangeSize)) {
      EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE  Range;
      CopyMem (&Range, Table + Offset, sizeof (Range));
      if ((Range.SystemPhysicalAddressRangeBase == Disk->StartingAddr) &&
          (Range.SystemPhysicalAddressRangeLength == Disk->Size) &&
          CompareGuid (&Range.AddressRangeTypeGUID, &Disk->TypeGuid))
      {
        return Offset;
      }
    }

    Offset += Header.Length;
  }

  return 0;
}

VOID
UninstallSsdt (
  VOID
  )
{
  if (mSsdtTableKeyValid) {
    mAcpiTableProtocol->UninstallAcpiTable (mAcpiTableProtocol, mSsdtTableKey);
    mSsdtTableKeyValid = FALSE;
  }
}

/// Installs a built NFIT. When that fails and RestoreLength is not 0, the
/// table is the one it replaces followed by new bytes: cut back to that
/// length it goes in again, so that the other structures stay described.
/// With no NFIT left in the end, the SSDT goes too.
EFI_STATUS
InstallNfit (
  UINT8  *Table,
  UINTN  Length,
  UINTN  RestoreLength
  )
{
  EFI_STATUS  Status;
  UINTN       Key;

  SetTableLength (Table, (UINT32)Length);
  SetTableChecksum (Table, Length);
  Status = mAcpiTableProtocol->InstallAcpiTable (mAcpiTableProtocol, Table, Length, &Key);
  if (EFI_ERROR (Status) && (RestoreLength != 0)) {
    SetTableLength (Table, (UINT32)RestoreLength);
    SetTableChecksum (Table, RestoreLength);
    if (!EFI_ERROR (mAcpiTableProtocol->InstallAcpiTable (mAcpiTableProtocol, Table, RestoreLength, &Key))) {
      return Status;
    }
  }

  if (EFI_ERROR (Status)) {
    UninstallSsdt ();
  }

  return Status;
}

}  // namespace

extern "C" {

UINTN    mSsdtTableKey      = 0;
BOOLEAN  mSsdtTableKeyValid = FALSE;

VOID
EFIAPI
RamDiskAcpiCheck (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;
  LIST_ENTRY  *Link;

  gBS->CloseEvent (Event);
  mReadyToBootEvent = nullptr;

  Status = gBS->LocateProtocol (&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&mAcpiTableProtocol);
  if (EFI_ERROR (Status)) {
    mAcpiTableProtocol = nullptr;
    DEBUG ((
      DEBUG_INFO,
      "RamDiskAcpiCheck: Cannot locate the EFI ACPI Table Protocol,"
      "unable to publish RAM disks to NFIT.\n"
      ));
    return;
  }

  Status = gBS->LocateProtocol (&gEfiAcpiSdtProtocolGuid, NULL, (VOID **)&mAcpiSdtProtocol);
  if (EFI_ERROR (Status)) {
    mAcpiSdtProtocol   = nullptr;
    mAcpiTableProtocol = nullptr;
    DEBUG ((
      DEBUG_INFO,
      "RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol,"
      "unable to publish RAM disks to NFIT.\n"
      ));
    return;
  }

  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link);
       Link = ListNextNode (&mRegisteredRamDisks, Link))
  {
    RamDiskPublishNfit (RAM_DISK_FROM_LINK (Link));
  }
}

EFI_STATUS
RamDiskPublishNfit (
  IN RamDiskInstance  *Instance
  )
{
  EFI_STATUS                 Status;
  CONST EFI_ACPI_SDT_HEADER  *Existing;
  UINTN                      ExistingKey;
  UINT8                      *Table;
  UINTN                      OldLength;
  UINTN                      Length;

  Status = QualifiesForNfit (Instance);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  DEBUG ((DEBUG_INFO, "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to NFIT.\n"));

  Existing = FindNfit (&ExistingKey);
  if (Existing != nullptr) {
    DEBUG ((DEBUG_INFO, "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table.\n"));
    OldLength = Existing->Length;
    if ((OldLength < kNfitHeaderSize) || (OldLength > MAX_UINT32 - kSpaRangeSize)) {
      return EFI_UNSUPPORTED;
    }

    // The copy is made before the uninstall frees the service's own.
    Length = OldLength + kSpaRangeSize;
    Table  = (UINT8 *)AllocateZeroPool (Length);
    if (Table == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    CopyMem (Table, Existing, OldLength);
    Status = mAcpiTableProtocol->UninstallAcpiTable (mAcpiTableProtocol, ExistingKey);
    if (EFI_ERROR (Status)) {
      FreePool (Table);
      return Status;
    }

    FillSpaRange (Instance, Table + OldLength);
    Status = InstallNfit (Table, Length, OldLength);
  } else {
    // The buffer comes first: an SSDT must not be left without its NFIT.
    Length = kNfitHeaderSize + kSpaRangeSize;
    Table  = (UINT8 *)AllocateZeroPool (Length);
    if (Table == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    Status = RamDiskInstallSsdt ();
    if (EFI_ERROR (Status)) {
      FreePool (Table);
      return Status;
    }

    DEBUG ((DEBUG_INFO, "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one.\n"));
    BuildNfitHeader (Table);
    FillSpaRange (Instance, Table + kNfitHeaderSize);
    Status = InstallNfit (Table, Length, 0);
  }

  FreePool (Table);
  if (!EFI_ERROR (Status)) {
    Instance->InNfit = TRUE;
  }

  return Status;
}

EFI_STATUS
RamDiskWithdrawNfit (
  IN RamDiskInstance  *Instance
  )
{
  EFI_STATUS                 Status;
  CONST EFI_ACPI_SDT_HEADER  *Existing;
  UINTN                      ExistingKey;
  UINTN                      OldLength;
  UINTN                      Own;
  UINT8                      *Table;

  if ((mAcpiTableProtocol == nullptr) || (mAcpiSdtProtocol == nullptr)) {
    return EFI_NOT_FOUND;
  }

  Existing = FindNfit (&ExistingKey);
  if (Existing == nullptr) {
    return EFI_NOT_FOUND;
  }

  // Only the disk's own structure leaves; without one the table stays.
  OldLength = Existing->Length;
  Own       = FindOwnRange (Instance, (CONST UINT8 *)Existing, OldLength);
  if (Own == 0) {
    return EFI_NOT_FOUND;
  }

  if (OldLength - kSpaRangeSize == kNfitHeaderSize) {
    Status = mAcpiTableProtocol->UninstallAcpiTable (mAcpiTableProtocol, ExistingKey);
    if (!EFI_ERROR (Status)) {
      Instance->InNfit = FALSE;
      UninstallSsdt ();
    }

    return Status;
  }

  // The disk's entry must not outlive the disk: without room for the
  // shrunk table the whole NFIT goes, and the SSDT with it.
  Table = (UINT8 *)AllocatePool (OldLength - kSpaRangeSize);
  if (Table == nullptr) {
    if (!EFI_ERROR (mAcpiTableProtocol->UninstallAcpiTable (mAcpiTableProtocol, ExistingKey))) {
      Instance->InNfit = FALSE;
      UninstallSsdt ();
    }

    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Table, Existing, Own);
  CopyMem (Table + Own, (CONST UINT8 *)Existing + Own + kSpaRangeSize, OldLength - Own - kSpaRangeSize);
  Status = mAcpiTableProtocol->UninstallAcpiTable (mAcpiTableProtocol, ExistingKey);
  if (!EFI_ERROR (Status)) {
    // The disk is out of the NFIT either way. The old table described memory
    // that may be given back now, so it does not return when the new one
    // fails: then there is no NFIT.
    Instance->InNfit = FALSE;
    Status           = InstallNfit (Table, OldLength - kSpaRangeSize, 0);
  }

  FreePool (Table);
  return Status;
}

EFI_STATUS
RamDiskInstallSsdt (
  VOID
  )
{
  EFI_STATUS  Status;
  VOID        *Section;
  UINTN       Size;

  // One SSDT serves every disk; a second copy would define the root device
  // twice.
  if (mSsdtTableKeyValid) {
    return EFI_SUCCESS;
  }

  for (UINTN Index = 0;; Index++) {
    Status = GetSectionFromOwnFv (&RamDiskModuleGuid, EFI_SECTION_RAW, Index, &Section, &Size);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    EFI_ACPI_DESCRIPTION_HEADER  Header;
    if (Size >= sizeof (Header)) {
      CopyMem (&Header, Section, sizeof (Header));
      if ((Header.OemTableId == kSsdtOemTableId) && (Header.Length <= Size)) {
        Status = mAcpiTableProtocol->InstallAcpiTable (mAcpiTableProtocol, Section, Header.Length, &mSsdtTableKey);
        mSsdtTableKeyValid = !EFI_ERROR (Status);
        FreePool (Section);
        return Status;
      }
    }

    FreePool (Section);
  }
}

}
