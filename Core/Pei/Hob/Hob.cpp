/** @file
  The HOB list services: the hand-off information table that starts the
  list, and appending HOBs to it.
**/
#include "../PeiMain.h"

/// Largest HOB a caller may ask for (the length field is 16 bits and HOB
/// lengths are multiples of 8).
static constexpr UINT16 mLargestHobLength = 0xFFF8;

extern "C" EFI_STATUS EFIAPI
PeiGetHobList (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  OUT VOID                   **HobList
  )
{
  if (HobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  *HobList = Private->HobList.Raw;
  return EFI_SUCCESS;
}

static VOID
WriteHobHeader (
  OUT EFI_HOB_GENERIC_HEADER  *Header,
  IN UINT16                   Type,
  IN UINT16                   Length
  )
{
  Header->HobType   = Type;
  Header->HobLength = Length;
  Header->Reserved  = 0;
}

extern "C" EFI_STATUS EFIAPI
PeiCreateHob (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINT16                  Type,
  IN UINT16                  Length,
  IN OUT VOID                **Hob
  )
{
  EFI_STATUS  Status = PeiGetHobList (PeiServices, Hob);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_HOB_HANDOFF_INFO_TABLE  *HandOffHob = (EFI_HOB_HANDOFF_INFO_TABLE *) *Hob;

  if (Length > mLargestHobLength) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // A HOB holds at least its header: a shorter request (0 among them) gets
  // a header's worth of room rather than a HOB of no length, which would lie
  // under the end HOB written after it.
  //
  if (Length < sizeof (EFI_HOB_GENERIC_HEADER)) {
    Length = sizeof (EFI_HOB_GENERIC_HEADER);
  }

  Length = (UINT16) ((Length + 0x7) & (~0x7));

  UINT64  FreeMemory = HandOffHob->EfiFreeMemoryTop - HandOffHob->EfiFreeMemoryBottom;

  if ((HandOffHob->EfiFreeMemoryTop < HandOffHob->EfiFreeMemoryBottom) || (FreeMemory < Length)) {
    DEBUG ((DEBUG_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINTN) Length));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryTop));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HOB_GENERIC_HEADER  *NewHob = (EFI_HOB_GENERIC_HEADER *) (UINTN) HandOffHob->EfiEndOfHobList;

  WriteHobHeader (NewHob, Type, Length);
  *Hob = NewHob;

  EFI_HOB_GENERIC_HEADER  *EndHob = (EFI_HOB_GENERIC_HEADER *) ((UINT8 *) NewHob + Length);

  WriteHobHeader (EndHob, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER));
  HandOffHob->EfiEndOfHobList     = (EFI_PHYSICAL_ADDRESS) (UINTN) EndHob;
  HandOffHob->EfiFreeMemoryBottom = (EFI_PHYSICAL_ADDRESS) (UINTN) (EndHob + 1);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS
BuildHandOffInfoTableHob (
  IN EFI_PHYSICAL_ADDRESS  MemoryBegin,
  IN UINT64                MemoryLength
  )
{
  EFI_HOB_HANDOFF_INFO_TABLE  *Hob    = (EFI_HOB_HANDOFF_INFO_TABLE *) (UINTN) MemoryBegin;
  EFI_HOB_GENERIC_HEADER      *EndHob = (EFI_HOB_GENERIC_HEADER *) (Hob + 1);

  WriteHobHeader (&Hob->Header, EFI_HOB_TYPE_HANDOFF, sizeof (EFI_HOB_HANDOFF_INFO_TABLE));
  Hob->Version             = EFI_HOB_HANDOFF_TABLE_VERSION;
  Hob->BootMode            = BOOT_WITH_FULL_CONFIGURATION;
  Hob->EfiMemoryTop        = MemoryBegin + MemoryLength;
  Hob->EfiMemoryBottom     = MemoryBegin;
  Hob->EfiFreeMemoryTop    = MemoryBegin + MemoryLength;
  Hob->EfiFreeMemoryBottom = (EFI_PHYSICAL_ADDRESS) (UINTN) (EndHob + 1);
  Hob->EfiEndOfHobList     = (EFI_PHYSICAL_ADDRESS) (UINTN) EndHob;

  WriteHobHeader (EndHob, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER));
  return EFI_SUCCESS;
}
