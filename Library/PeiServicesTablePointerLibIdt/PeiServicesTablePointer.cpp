/** @file
  The services-table pointer below the IDT: every PEI image finds the PEI
  services table through the 8 bytes just below the IDT base, which the
  foundation writes and moves with the IDT.
**/
#include <Library/PeiServicesTablePointerLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

static UINTN *
PointerSlotBelowIdt (
  OUT IA32_DESCRIPTOR  *Idtr
  )
{
  ReadIdtr (Idtr);
  return (UINTN *) (Idtr->Base - sizeof (UINTN));
}

extern "C" CONST EFI_PEI_SERVICES ** EFIAPI
GetPeiServicesTablePointer (
  VOID
  )
{
  IA32_DESCRIPTOR         Idtr;
  CONST EFI_PEI_SERVICES  **PeiServices = (CONST EFI_PEI_SERVICES **) *PointerSlotBelowIdt (&Idtr);

  ASSERT (PeiServices != NULL);
  return PeiServices;
}

extern "C" VOID EFIAPI
SetPeiServicesTablePointer (
  IN CONST EFI_PEI_SERVICES  **PeiServicesTablePointer
  )
{
  IA32_DESCRIPTOR  Idtr;

  ASSERT (PeiServicesTablePointer != NULL);
  *PointerSlotBelowIdt (&Idtr) = (UINTN) PeiServicesTablePointer;
}

extern "C" VOID EFIAPI
MigratePeiServicesTablePointer (
  VOID
  )
{
  IA32_DESCRIPTOR         Idtr;
  UINTN                   *OldSlot    = PointerSlotBelowIdt (&Idtr);
  UINTN                   CopySize    = sizeof (UINTN) + (UINTN) Idtr.Limit + 1;
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();
  EFI_PHYSICAL_ADDRESS    NewSlot;
  EFI_STATUS              Status = (*PeiServices)->AllocatePages (
                                                     PeiServices,
                                                     EfiBootServicesCode,
                                                     EFI_SIZE_TO_PAGES (CopySize),
                                                     &NewSlot
                                                     );

  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    // The IDT stays where it is, and with it the pointer.
    return;
  }

  CopyMem ((VOID *) (UINTN) NewSlot, OldSlot, CopySize);
  Idtr.Base = (UINTN) NewSlot + sizeof (UINTN);
  WriteIdtr (&Idtr);
}
