/** @file
  Collecting every load option of a type: through its order variable, which
  is repaired on the way, or (PlatformRecovery, which has none) by walking
  the variable store.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

struct BmRecoveryCollection {
  LoadOptionRecord    *Options;
  UINTN               Count;
};

// An order entry whose variable is absent or not a load option names
// nothing that can ever be loaded; one that could not be read for want of
// memory still names a real option.
BOOLEAN
BmIsStaleOrderEntry (
  EFI_STATUS  ReadStatus
  )
{
  return (ReadStatus == EFI_NOT_FOUND) || (ReadStatus == EFI_INVALID_PARAMETER);
}

LoadOptionRecord *
BmCollectOrderedOptions (
  UINTN           *OptionCount,
  LoadOptionType  OptionType
  )
{
  UINT16  *Order = nullptr;
  UINTN   Count  = 0;
  if (EFI_ERROR (BmReadOptionOrder (BmKindOf (OptionType)->OrderVariableName, &Order, &Count)) || (Count == 0)) {
    if (Order != nullptr) {
      FreePool (Order);
    }

    return nullptr;
  }

  LoadOptionRecord  *Options = static_cast<LoadOptionRecord *>(AllocatePool (Count * sizeof (LoadOptionRecord)));
  if (Options == nullptr) {
    FreePool (Order);
    return nullptr;
  }

  UINTN  Kept = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16  Name[BM_OPTION_NAME_LENGTH];
    BmMakeOptionName (Name, OptionType, Order[Index]);
    EFI_STATUS  Status = BmVariableToLoadOption (Name, &Options[Kept]);
    if (!EFI_ERROR (Status)) {
      Kept++;
    } else if (BmIsStaleOrderEntry (Status)) {
      DEBUG ((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!", Name));
      BmDeleteLoadOptionVariable (Order[Index], OptionType);
    }
  }

  FreePool (Order);
  if (Kept == 0) {
    FreePool (Options);
    return nullptr;
  }

  // Keeping the larger array is fine when it cannot shrink.
  LoadOptionRecord  *Shrunk = static_cast<LoadOptionRecord *>(
    ReallocatePool (Count * sizeof (LoadOptionRecord), Kept * sizeof (LoadOptionRecord), Options));
  *OptionCount = Kept;
  return (Shrunk != nullptr) ? Shrunk : Options;
}

// Inserts the record at its place in ascending option-number order.
VOID
BmInsertByNumber (
  BmRecoveryCollection    *Param,
  CONST LoadOptionRecord  *Option
  )
{
  UINTN  At = Param->Count;
  while ((At > 0) && (Param->Options[At - 1].OptionNumber > Option->OptionNumber)) {
    At--;
  }

  CopyMem (&Param->Options[At + 1], &Param->Options[At], (Param->Count - At) * sizeof (LoadOptionRecord));
  CopyMem (&Param->Options[At], Option, sizeof (LoadOptionRecord));
  Param->Count++;
}

VOID
BmCollectRecoveryOption (
  CONST CHAR16    *Name,
  CONST EFI_GUID  *VendorGuid,
  VOID            *Context
  )
{
  BmRecoveryCollection  *Param = static_cast<BmRecoveryCollection *>(Context);
  LoadOptionType        OptionType;
  LoadOptionRecord      Option;

  if (!CompareGuid (VendorGuid, &gEfiGlobalVariableGuid) || !BmParseLoadOptionName (Name, &OptionType, nullptr) ||
      (OptionType != LoadOptionTypePlatformRecovery) ||
      EFI_ERROR (BmReadLoadOptionVariable (Name, VendorGuid, &Option)))
  {
    return;
  }

  LoadOptionRecord  *Previous = Param->Options;
  Param->Options = static_cast<LoadOptionRecord *>(
    ReallocatePool (Param->Count * sizeof (LoadOptionRecord), (Param->Count + 1) * sizeof (LoadOptionRecord),
                    Previous));
  if (Param->Options == nullptr) {
    Param->Options = Previous;
    BmFreeLoadOption (&Option);
    return;
  }

  BmInsertByNumber (Param, &Option);
}

LoadOptionRecord *
BmCollectRecoveryOptions (
  UINTN  *OptionCount
  )
{
  BmRecoveryCollection  Param = { nullptr, 0 };

  BmVisitAllVariables (BmCollectRecoveryOption, &Param);
  *OptionCount = Param.Count;
  return Param.Options;
}

} // namespace

extern "C" LoadOptionRecord *
EFIAPI
BmGetLoadOptions (
  OUT UINTN           *OptionCount,
  IN  LoadOptionType  OptionType
  )
{
  if (OptionCount == nullptr) {
    return nullptr;
  }

  *OptionCount = 0;
  if (OptionType >= LoadOptionTypeMax) {
    return nullptr;
  }

  if (OptionType == LoadOptionTypePlatformRecovery) {
    return BmCollectRecoveryOptions (OptionCount);
  }

  return BmCollectOrderedOptions (OptionCount, OptionType);
}
