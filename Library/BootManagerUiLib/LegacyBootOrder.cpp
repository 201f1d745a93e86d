/** @file
  The regrouping of legacy boot options in "BootOrder": every legacy option
  moves up behind the last one of its BBS device type found before it, so
  that the boot manager page shows each type as one group.

  Device types 7 and above have no group (they keep their place), and an
  entry whose Boot#### cannot be read is passed over. "BootOrder" is only
  written when an option moved, so opening the page changes nothing where
  there is nothing to group.
**/
#include "BootManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

BOOLEAN
LegacyDeviceTypeOf (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT UINT16                          *DeviceType
  )
{
  if ((FilePath == nullptr) || (DevicePathType (FilePath) != BBS_DEVICE_PATH) ||
      (DevicePathSubType (FilePath) != BBS_BBS_DP) ||
      (DevicePathNodeLength (FilePath) < OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag)))
  {
    return FALSE;
  }

  *DeviceType = ReadUnaligned16 (&((CONST BBS_BBS_DEVICE_PATH *)FilePath)->DeviceType);
  return TRUE;
}

EFI_STATUS
GroupLegacyBootOrder (
  VOID
  )
{
  UINT16      *BootOrder;
  UINTN       Size;
  UINTN       Count;
  UINTN       Slots[LEGACY_GROUP_SLOTS];  // where the next option of a type goes, + 1; 0: none yet
  BOOLEAN     Moved;
  EFI_STATUS  Status;

  if (EFI_ERROR (GetGlobalVariableAllocated (u"BootOrder", (VOID **)&BootOrder, &Size))) {
    return EFI_SUCCESS;
  }

  ZeroMem (Slots, sizeof (Slots));
  Count = Size / sizeof (UINT16);
  Moved = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16            Name[sizeof ("Boot####")];
    LoadOptionRecord  Option;
    UINT16            DeviceType;

    UnicodeBufferPrint (Name, sizeof (Name), u"Boot%04x", BootOrder[Index]);
    if (EFI_ERROR (BmVariableToLoadOption (Name, &Option))) {
      continue;
    }

    if (LegacyDeviceTypeOf (Option.FilePath, &DeviceType)) {
      DEBUG ((DEBUG_ERROR, "[Launchrow] ==== Find Legacy Boot Option  0x%x! ==== \n", Index));
      UINTN  Slot = DeviceType & 0xF;
      if (Slot >= LEGACY_GROUP_SLOTS) {
        // No group of its own.
      } else if (Slots[Slot] == 0) {
        Slots[Slot] = Index + 1;
      } else {
        UINTN   Position = Slots[Slot];
        UINT16  Number   = BootOrder[Index];
        CopyMem (&BootOrder[Position + 1], &BootOrder[Position], (Index - Position) * sizeof (UINT16));
        BootOrder[Position] = Number;
        Moved               = Moved || (Position != Index);
        for (UINTN Other = 0; Other < LEGACY_GROUP_SLOTS; Other++) {
          if ((Slots[Other] != 0) && (Slots[Other] >= Position)) {
            Slots[Other]++;
          }
        }
      }
    }

    BmFreeLoadOption (&Option);
  }

  Status = EFI_SUCCESS;
  if (Moved) {
    Status = gRT->SetVariable (
                    (CHAR16 *)u"BootOrder",
                    &gEfiGlobalVariableGuid,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    Size,
                    BootOrder
                    );
  }

  FreePool (BootOrder);
  return Status;
}
