/** @file
  The next boot's memory-type plan: pages per memory type that the PEI
  phase sets aside, grown from what this boot used and saved in the
  "MemoryTypeInformation" variable.

  The HOB holds the previous boot's plan and stays as the PEI phase wrote
  it (HOBs are written once); the new plan is built in a buffer of its own.
**/
#include "InternalBootManagerLib.h"

#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>

namespace {

constexpr UINT32  mBmMemoryTypeInformationAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The warm reset after a changed plan is off in this system.
constexpr BOOLEAN  mBmResetOnMemoryTypeChange = FALSE;

// Entries of the array up to (not counting) its closing entry, within
// MaxEntries.
UINTN
BmMemoryTypeEntries (
  CONST EFI_MEMORY_TYPE_INFORMATION  *Entries,
  UINTN                              MaxEntries
  )
{
  UINTN  Count = 0;
  while ((Count < MaxEntries) && (Entries[Count].Type != EfiMaxMemoryType)) {
    Count++;
  }

  return Count;
}

} // namespace

UINT32
BmNextMemoryTypePages (
  IN UINT32   Previous,
  IN UINT32   Current,
  IN BOOLEAN  DefaultSettings
  )
{
  UINT32  Next = Previous;
  // A quarter on top of what was used; the sum cannot pass 2^32 - 1
  // without the plan already being meaningless, so it saturates.
  UINT64  Grown = (UINT64)Current + Current / 4;
  if (Grown > MAX_UINT32) {
    Grown = MAX_UINT32;
  }

  if ((Previous < Current) || (DefaultSettings && ((UINT64)Previous > (UINT64)Current + Current / 2))) {
    Next = (UINT32)Grown;
  }

  if ((Next > 0) && (Next < 4)) {
    Next = 4;
  }

  return Next;
}

extern "C" VOID
EFIAPI
BmUpdateMemoryTypeInformation (
  IN BOOLEAN  Boot
  )
{
  EFI_BOOT_MODE  BootMode = GetHobBootMode ();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }

  BOOLEAN  DefaultSettings = (BootMode == BOOT_WITH_DEFAULT_SETTINGS);
  BOOLEAN  VariableExists  = FALSE;
  if (!DefaultSettings) {
    UINTN  Size = 0;
    VariableExists = gRT->GetVariable ((CHAR16 *)EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME,
                                       &MemoryTypeInformationGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }

  EFI_MEMORY_TYPE_INFORMATION  *Current = nullptr;
  if (EFI_ERROR (GetConfigurationTable (&MemoryTypeInformationGuid, (VOID **)&Current)) ||
      (Current == nullptr))
  {
    return;
  }

  VOID  *Hob = GetFirstGuidHob (&MemoryTypeInformationGuid);
  if (Hob == nullptr) {
    return;
  }

  UINTN  HobLength = GET_HOB_LENGTH (Hob);
  if (HobLength < sizeof (EFI_HOB_GUID_TYPE) + sizeof (EFI_MEMORY_TYPE_INFORMATION)) {
    return;
  }

  CONST EFI_MEMORY_TYPE_INFORMATION  *Previous = (CONST EFI_MEMORY_TYPE_INFORMATION *)GET_GUID_HOB_DATA (Hob);
  UINTN                              MaxPrevious = (HobLength - sizeof (EFI_HOB_GUID_TYPE)) / sizeof (*Previous);
  UINTN                              Entries     = BmMemoryTypeEntries (Previous, MaxPrevious);
  // The table of this boot is the core's; it ends at its closing entry,
  // and no more types exist than the memory map knows.
  UINTN  CurrentEntries = BmMemoryTypeEntries (Current, EfiMaxMemoryType + 1);

  // The new plan: the previous one with its closing entry, changed below.
  UINTN                        PlanSize = (Entries + 1) * sizeof (EFI_MEMORY_TYPE_INFORMATION);
  EFI_MEMORY_TYPE_INFORMATION  *Next    = (EFI_MEMORY_TYPE_INFORMATION *)AllocatePool (PlanSize);
  if (Next == nullptr) {
    DEBUG ((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    return;
  }

  CopyMem (Next, Previous, Entries * sizeof (*Next));
  Next[Entries].Type          = EfiMaxMemoryType;
  Next[Entries].NumberOfPages = 0;

  DEBUG ((DEBUG_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG ((DEBUG_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG ((DEBUG_INFO, "======  ========  ========  ========\n"));
  BOOLEAN  Changed = FALSE;
  for (UINTN Index = 0; Index < Entries; Index++) {
    UINTN  Match = 0;
    while ((Match < CurrentEntries) && (Current[Match].Type != Previous[Index].Type)) {
      Match++;
    }

    if (Match == CurrentEntries) {
      continue;
    }

    UINT32  Prev    = Previous[Index].NumberOfPages;
    UINT32  Cur     = Current[Match].NumberOfPages;
    UINT32  Planned = BmNextMemoryTypePages (Prev, Cur, DefaultSettings);
    if (Planned != Prev) {
      Next[Index].NumberOfPages = Planned;
      Changed                   = TRUE;
    }

    DEBUG ((DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Previous[Index].Type, Prev, Cur, Planned));
  }

  if (VariableExists && !Changed) {
    FreePool (Next);
    return;
  }

  EFI_STATUS  Status = BmSetVariableWithReport (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME,
                                                &MemoryTypeInformationGuid, mBmMemoryTypeInformationAttributes,
                                                PlanSize, Next);
  FreePool (Next);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    return;
  }

  if (Boot && Changed && mBmResetOnMemoryTypeChange) {
    DEBUG ((DEBUG_INFO, "Memory Type Information settings change. Warm Reset!!!\n"));
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
