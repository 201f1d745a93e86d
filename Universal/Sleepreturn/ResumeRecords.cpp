/** @file
  Checks of the records the previous boot left for the resume, the SMRAM
  description of an SMM access module, and the stop of a resume that cannot
  go on.
**/
#include "Sleepreturn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LockBoxLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/SmmAccess.h>

[[noreturn]] VOID
S3ResumeHalt (
  VOID
  )
{
  // Whatever the assertion settings: going on would enter corrupt memory.
  for ( ; ;) {
    // The outer loop keeps the noreturn promise even if DeadLoop comes back; callers have no path
    // for a return.
    DeadLoop ();
  }
}

// Only reports the result: callers halt on FALSE. For an entry point they pass a Length of 1,
// which checks just its first byte.
BOOLEAN
S3RecordLiesInLockBox (
  IN UINT64          Address,
  IN UINT64          Length,
  IN CONST EFI_GUID  *Guid,
  IN CONST CHAR8     *What
  )
{
  EFI_PHYSICAL_ADDRESS  Base;
  UINT64                Size;
  EFI_STATUS            Status = GetLockBoxInPlaceRange (Guid, &Base, &Size);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: no in-place lock box %g for %a: %r\n", Guid, What, Status));
    return FALSE;
  }

  // The first two tests keep both subtractions from wrapping, and Address + Length, which could
  // overflow, is never formed. With Base 0x1000, Size 0x100 and Length 0x20, 0x10E0 is the last
  // address accepted; 0x10E1 gives 0xE1 > 0xE0 and is refused.
  if ((Address < Base) || (Length > Size) || (Address - Base > Size - Length)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: %a at 0x%lx lies outside lock box %g (0x%lx, 0x%lx bytes)\n",
            What, Address, Guid, Base, Size));
    return FALSE;
  }

  return TRUE;
}

// Returns 0 for a stack that must not be used, and callers halt on it.
UINT64
S3StackTop (
  IN UINT64       Base,
  IN UINT64       Size,
  IN CONST CHAR8  *What
  )
{
  // Rounds down to 16 bytes, so the top stays inside the range: 0x1000 + 0x2008 gives 0x3000.
  UINT64  Top = (Base + Size) & ~(UINT64)0xF;

  // Rounding can use up a tiny stack: Base 0x1008 with Size 4 gives Top 0x1000, below Base.
  if ((Size == 0) || (Base + Size < Base) || (Top <= Base) || !LockBoxRangeAvoidsFirmware (Base, Size)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: %a 0x%lx, 0x%lx bytes, is empty, wraps or overlaps the firmware's memory\n",
            What, Base, Size));
    return 0;
  }

  return Top;
}

// Points into the HOB itself, not a copy; nullptr makes callers skip their SMM steps.
CONST EFI_SMRAM_DESCRIPTOR *
S3SmramDescriptor (
  VOID
  )
{
  VOID  *Hob = GetFirstGuidHob (&AcpiVariableLockBoxGuid);

  if ((Hob == nullptr) || (GET_GUID_HOB_DATA_SIZE (Hob) < sizeof (EFI_SMRAM_DESCRIPTOR))) {
    return nullptr;
  }

  return (CONST EFI_SMRAM_DESCRIPTOR *)GET_GUID_HOB_DATA (Hob);
}

VOID
S3ForEachSmramRegion (
  IN UINTN  Member
  )
{
  PEI_SMM_ACCESS_PPI  *SmmAccess;

  if (EFI_ERROR (PeiServicesLocatePpi (&SmramAccessPpiGuid, 0, nullptr, (VOID **)&SmmAccess))) {
    return;
  }

  // Any Member other than open or close selects Lock.
  PEI_SMM_ACCESS_REGION  Region = (Member == S3_SMRAM_OPEN) ? SmmAccess->Open
                                  : (Member == S3_SMRAM_CLOSE) ? SmmAccess->Close
                                                               : SmmAccess->Lock;
  EFI_PEI_SERVICES  **PeiServices = (EFI_PEI_SERVICES **)GetPeiServicesTablePointer ();

  if (Member == S3_SMRAM_CLOSE) {
    DEBUG ((DEBUG_ERROR, "Close all SMRAM regions before executing boot script\n"));
  } else if (Member == S3_SMRAM_LOCK) {
    DEBUG ((DEBUG_ERROR, "Lock all SMRAM regions before executing boot script\n"));
  }

  // The PPI fails once the index passes its last region.
  for (UINTN Index = 0; !EFI_ERROR (Region (PeiServices, SmmAccess, Index)); Index++) {
  }
}
