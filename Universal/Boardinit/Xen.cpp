/** @file
  Xen HVM guests: recognising the hypervisor by its CPUID signature, the
  hypercall pages and their information HOB, and RAM from the E820 table
  that Xen's loader leaves behind its information table at 0x1000.
**/
#include "Boardinit.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MtrrLib.h>

#define XEN_CPUID_FIRST_LEAF  0x40000000U
#define XEN_CPUID_LAST_LEAF   0x4000FF00U
#define XEN_CPUID_LEAF_STEP   0x100U

/// The loader's area below 4 GB.
#define XEN_LOADER_AREA_BASE  0xFC000000ULL
#define XEN_LOADER_AREA_SIZE  (16ULL * SIZE_1MB)

#define XEN_HVM_INFO_ADDRESS  0x1000U
/// More entries than Xen's loader ever writes means the table is not one.
#define XEN_E820_MAX_ENTRIES  128U

#pragma pack(1)
typedef struct {
  CHAR8     Signature[11];   ///< "XenHVMQUIL" and its NUL
  UINT8     Reserved[17];
  UINT64    E820;            ///< physical address of the table
  UINT32    E820EntriesCount;
} XEN_HVM_INFO_TABLE;

typedef struct {
  UINT64    BaseAddr;
  UINT64    Length;
  UINT32    Type;
} E820_ENTRY;

typedef struct {
  UINT64    HyperPages;
  UINT64    Reserved;
  UINT16    VersionMajor;
  UINT16    VersionMinor;
  UINT8     Reserved2[4];
} XEN_INFO_RECORD;
#pragma pack()

static_assert (OFFSET_OF (XEN_HVM_INFO_TABLE, E820) == 28, "loader layout");
static_assert (OFFSET_OF (XEN_HVM_INFO_TABLE, E820EntriesCount) == 36, "loader layout");
static_assert (sizeof (E820_ENTRY) == 20, "E820 layout");
static_assert (sizeof (XEN_INFO_RECORD) == 24, "HOB layout");
static_assert (OFFSET_OF (XEN_INFO_RECORD, VersionMajor) == 16, "HOB layout");

#define E820_RAM  1

EFI_GUID  XenInfoHobGuid = {
  0xD3B46F3B, 0xD441, 0x1244, { 0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D }
};

static BOOLEAN
LeafCarriesXenSignature (
  UINT32  Leaf
  )
{
  static CONST CHAR8  Signature[12] = { 'X', 'e', 'n', 'V', 'M', 'M', 'X', 'e', 'n', 'V', 'M', 'M' };
  UINT32              Registers[3];

  CpuId (Leaf, nullptr, &Registers[0], &Registers[1], &Registers[2]);
  return CompareMem (Registers, Signature, sizeof Signature) == 0;
}

BOOLEAN
DetectXenHypervisor (
  VOID
  )
{
  if (mXenLeaf != 0) {
    return TRUE;
  }

  for (UINT32 Leaf = XEN_CPUID_FIRST_LEAF; Leaf <= XEN_CPUID_LAST_LEAF; Leaf += XEN_CPUID_LEAF_STEP) {
    if (LeafCarriesXenSignature (Leaf)) {
      mXenLeaf = Leaf;
      mXen     = TRUE;
      return TRUE;
    }
  }

  mXenLeaf = 0;
  return FALSE;
}

EFI_STATUS
ConnectXenHypercalls (
  UINT32  Leaf
  )
{
  UINT32  PageCount;
  UINT32  Msr;

  CpuId (Leaf + 2, &PageCount, &Msr, nullptr, nullptr);

  UINT8  *Pages = (UINT8 *)AllocatePages (PageCount);

  if (Pages == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // Each page is registered with its index in the low bits of its address.
  //
  for (UINT32 Index = 0; Index < PageCount; Index++) {
    WriteMsr64 (Msr, (UINT64)(UINTN)(Pages + (UINTN)Index * EFI_PAGE_SIZE) + Index);
  }

  UINT32  Version;

  CpuId (Leaf + 1, &Version, nullptr, nullptr, nullptr);
  DEBUG ((DEBUG_ERROR, "Detected Xen version %d.%d\n", Version >> 16, Version & 0xFFFF));

  XEN_INFO_RECORD  Info;

  ZeroMem (&Info, sizeof Info);
  Info.HyperPages   = (UINT64)(UINTN)Pages;
  Info.VersionMajor = (UINT16)(Version >> 16);
  Info.VersionMinor = (UINT16)(Version & 0xFFFF);
  BuildGuidDataHob (&XenInfoHobGuid, &Info, sizeof Info);
  return EFI_SUCCESS;
}

EFI_STATUS
SetUpXenGuest (
  VOID
  )
{
  if (mXenLeaf == 0) {
    return EFI_NOT_FOUND;
  }

  ConnectXenHypercalls (mXenLeaf);
  AddReservedRangeHob (XEN_LOADER_AREA_BASE, XEN_LOADER_AREA_SIZE, FALSE);
  RETURN_STATUS  Status = PcdSetBool (PcdPciBusEnumerationDisabled, TRUE);

  ASSERT_RETURN_ERROR (Status);
  return EFI_SUCCESS;
}

EFI_STATUS
FindXenMemoryMap (
  UINT32  *Count,
  VOID    **Table
  )
{
  CONST XEN_HVM_INFO_TABLE  *Info = (CONST XEN_HVM_INFO_TABLE *)(UINTN)XEN_HVM_INFO_ADDRESS;

  if (CompareMem (Info->Signature, "XenHVMQUIL", sizeof Info->Signature) != 0) {
    return EFI_NOT_FOUND;
  }

  ASSERT (Info->E820 < MAX_ADDRESS);

  //
  // The count is the loader's word: a table that would run past the top of
  // memory, or hold more entries than any loader writes, is not read.
  //
  if ((Info->E820EntriesCount > XEN_E820_MAX_ENTRIES) ||
      (Info->E820 > MAX_ADDRESS - (UINT64)Info->E820EntriesCount * sizeof (E820_ENTRY)))
  {
    DEBUG ((DEBUG_ERROR, "%a: ignoring an E820 table of %u entries at 0x%Lx\n", __func__, Info->E820EntriesCount, Info->E820));
    return EFI_NOT_FOUND;
  }

  *Count = Info->E820EntriesCount;
  *Table = (VOID *)(UINTN)Info->E820;
  return EFI_SUCCESS;
}

VOID
PublishXenRamRanges (
  VOID
  )
{
  if (!mXen) {
    return;
  }

  DEBUG ((DEBUG_INFO, "Using memory map provided by Xen\n"));

  UINT32      Count = 0;
  VOID        *Table = nullptr;
  EFI_STATUS  Status = FindXenMemoryMap (&Count, &Table);

  ASSERT_EFI_ERROR (Status);

  CONST E820_ENTRY  *Entries = (CONST E820_ENTRY *)Table;

  for (UINT32 Index = 0; Index < Count; Index++) {
    E820_ENTRY  Entry;
    CopyMem (&Entry, &Entries[Index], sizeof Entry);
    if ((Entry.Type != E820_RAM) || (Entry.Length == 0)) {
      continue;
    }

    AddRamBaseSizeHob (Entry.BaseAddr, Entry.Length);
    RETURN_STATUS  MtrrStatus = MtrrSetMemoryAttribute (Entry.BaseAddr, Entry.Length, CacheWriteBack);
    if (RETURN_ERROR (MtrrStatus)) {
      DEBUG ((DEBUG_ERROR, "%a: no write-back for 0x%Lx+0x%Lx: %r\n", __func__, Entry.BaseAddr, Entry.Length, MtrrStatus));
    }
  }
}
