/** @file
  The memory the resuming firmware runs on, which no lock box may be read
  from or copied over: the store itself, the PEI memory (on an S3 resume the
  S3 reservation: stack, HOB list and pool), the IDT with the services
  pointer below it, every firmware volume the PEI foundation knows, and the
  page tables in force.
**/
#include "LockBoxLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

namespace {

constexpr UINT64  kPageSize          = 0x1000;
constexpr UINT64  kPageAddressMask   = 0x000FFFFFFFFFF000ULL;
constexpr UINT64  kEntryPresent      = BIT0;
constexpr UINT64  kEntryLargePage    = BIT7;
constexpr UINTN   kEntriesPerTable   = 512;
constexpr UINTN   kPagingLevels      = 4;

/// [First, Last] and [Base, Base + Length) share a byte (Length may be 0).
BOOLEAN
Overlaps (
  UINT64  First,
  UINT64  Last,
  UINT64  Base,
  UINT64  Length
  )
{
  if (Length == 0) {
    return FALSE;
  }

  UINT64  End = Base + (Length - 1);
  if (End < Base) {
    End = MAX_UINT64;
  }

  return (BOOLEAN)((First <= End) && (Base <= Last));
}

/// Whether [First, Last] touches the paging structure at Table of the given
/// level (4: the top table) or any structure below it.
BOOLEAN
TouchesPagingStructure (
  UINT64  Table,
  UINTN   Level,
  UINT64  First,
  UINT64  Last
  )
{
  if (Overlaps (First, Last, Table, kPageSize)) {
    return TRUE;
  }

  if (Level == 1) {
    return FALSE;
  }

  CONST UINT64  *Entries = (CONST UINT64 *)(UINTN)Table;
  for (UINTN Index = 0; Index < kEntriesPerTable; Index++) {
    UINT64  Entry = Entries[Index];
    if ((Entry & kEntryPresent) == 0) {
      continue;
    }

    // Below the top table a large-page entry maps memory, not a table.
    if ((Level < kPagingLevels) && ((Entry & kEntryLargePage) != 0)) {
      continue;
    }

    if (TouchesPagingStructure (Entry & kPageAddressMask, Level - 1, First, Last)) {
      return TRUE;
    }
  }

  return FALSE;
}

BOOLEAN
TouchesFirmwareVolume (
  UINT64  First,
  UINT64  Last
  )
{
  EFI_PEI_FV_HANDLE  Volume;

  for (UINTN Instance = 0; !EFI_ERROR (PeiServicesFfsFindNextVolume (Instance, &Volume)); Instance++) {
    EFI_FV_INFO  Info;
    if (!EFI_ERROR (PeiServicesFfsGetVolumeInfo (Volume, &Info)) &&
        Overlaps (First, Last, (UINT64)(UINTN)Info.FvStart, Info.FvSize))
    {
      return TRUE;
    }
  }

  return FALSE;
}

} // namespace

extern "C" BOOLEAN EFIAPI
LockBoxRangeAvoidsFirmware (
  EFI_PHYSICAL_ADDRESS  Address,
  UINT64                Length
  )
{
  if (Length == 0) {
    return TRUE;
  }

  UINT64  Last = Address + (Length - 1);
  if ((Last < Address) || (Last > MAX_ADDRESS)) {
    return FALSE;
  }

  UINTN  StoreSize;
  UINTN  Store = InternalLockBoxStore (&StoreSize);
  if (Overlaps (Address, Last, Store, StoreSize)) {
    return FALSE;
  }

  CONST EFI_HOB_HANDOFF_INFO_TABLE  *Phit = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)GetHobList ();
  if (Overlaps (Address, Last, Phit->EfiMemoryBottom, Phit->EfiMemoryTop - Phit->EfiMemoryBottom)) {
    return FALSE;
  }

  // The services-table pointer sits in the UINTN just below the IDT.
  IA32_DESCRIPTOR  Idtr;
  ReadIdtr (&Idtr);
  if (Overlaps (Address, Last, Idtr.Base - sizeof (UINTN), sizeof (UINTN) + Idtr.Limit + 1)) {
    return FALSE;
  }

  if (TouchesFirmwareVolume (Address, Last)) {
    return FALSE;
  }

  UINT64  Cr3 = ReadCr3 () & kPageAddressMask;
  return (BOOLEAN)((Cr3 == 0) || !TouchesPagingStructure (Cr3, kPagingLevels, Address, Last));
}
