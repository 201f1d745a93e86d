/** @file
  The record that the reset-vector code (SEC) hands to the PEI foundation:
  where the boot firmware volume is and how temporary RAM is divided.
**/
#ifndef QUIL_PI_SEC_HANDOFF_H_
#define QUIL_PI_SEC_HANDOFF_H_

#include <Uefi/UefiBaseType.h>

///
/// Temporary RAM is [TemporaryRamBase, + TemporaryRamSize); the PEI part of
/// it becomes the heap (HOB list), the stack part is the stack the foundation
/// is entered on. DataSize is the size of this record.
///
typedef struct _EFI_SEC_PEI_HAND_OFF {
  UINT16    DataSize;
  VOID      *BootFirmwareVolumeBase;
  UINTN     BootFirmwareVolumeSize;
  VOID      *TemporaryRamBase;
  UINTN     TemporaryRamSize;
  VOID      *PeiTemporaryRamBase;
  UINTN     PeiTemporaryRamSize;
  VOID      *StackBase;
  UINTN     StackSize;
} EFI_SEC_PEI_HAND_OFF;
static_assert (sizeof (EFI_SEC_PEI_HAND_OFF) == 72, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, BootFirmwareVolumeBase) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, TemporaryRamBase) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase) == 40, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, StackBase) == 56, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, StackSize) == 64, "PI layout");

#endif // QUIL_PI_SEC_HANDOFF_H_
