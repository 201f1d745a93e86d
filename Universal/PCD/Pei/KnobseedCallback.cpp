/** @file
  Set callbacks of PEI PCDs: eight slots per token in the callback HOB,
  called before a value changes.
**/
#include "Knobseed.h"

#include <Library/DebugLib.h>

// Keeps the set callbacks of PEI tokens as bare function pointers in the slot array of the
// callback HOB. Registering turns a token number, or a token-space pair, into a local token and
// swaps one pointer in that token's slots; a set later walks the same slots and calls what it
// finds there.
EFI_STATUS
KNOBSEED_PHASE::RegisterCallback (
  CONST EFI_GUID    *Guid,
  UINTN             ExTokenNumber,
  PCD_PPI_CALLBACK  CallBackFunction,
  BOOLEAN           Register
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN  LocalTokenCount   = Db->LocalTokenCount;
  UINTN  PeiNexTokenNumber = PcdNonExTokenCount (Db);
  UINTN  TokenNumber;

  if (Guid != nullptr) {
    TokenNumber = GetExPcdTokenNumber (Guid, ExTokenNumber);
    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }

    // A found token is numbered from 1, 0 having meant no match, so both branches leave a 0-based
    // index here.
    TokenNumber--;
    ASSERT ((TokenNumber + 1) < (LocalTokenCount + 1));
  } else {
    ASSERT (ExTokenNumber != 0);
    TokenNumber = ExTokenNumber - 1;
    ASSERT (TokenNumber + 1 < (PeiNexTokenNumber + 1));
    // Without a Guid a non-ex token is meant: with 10 of them, number 10 becomes index 9 and
    // passes, while 11 is refused.
    if (TokenNumber >= PeiNexTokenNumber) {
      return EFI_INVALID_PARAMETER;
    }
  }

  if (TokenNumber >= LocalTokenCount) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32  LocalTokenNumber = PcdTokenTableEntry (Db, TokenNumber);

  ASSERT ((LocalTokenNumber & PCD_TYPE_HII) == 0);
  ASSERT ((LocalTokenNumber & PCD_TYPE_VPD) == 0);

  PCD_PPI_CALLBACK  *Slots  = GetPeiPcdCallbackSlots (TokenNumber + 1);
  // One search serves both directions: registering fills the first empty slot, unregistering
  // empties the first slot that holds the function.
  PCD_PPI_CALLBACK  Wanted  = Register ? nullptr : CallBackFunction;
  PCD_PPI_CALLBACK  Replace = Register ? CallBackFunction : nullptr;

  for (UINTN Slot = 0; Slots != nullptr && Slot < PEI_PCD_CALLBACK_SLOTS_PER_TOKEN; Slot++) {
    if (Slots[Slot] == Wanted) {
      Slots[Slot] = Replace;
      return EFI_SUCCESS;
    }
  }

  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

VOID
KNOBSEED_PHASE::InvokeCallbackOnSet (
  UINTN           ExTokenNumber,
  CONST EFI_GUID  *Guid,
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           Size
  )
{
  PCD_PPI_CALLBACK  *Slots = GetPeiPcdCallbackSlots (TokenNumber);

  for (UINTN Slot = 0; Slots != nullptr && Slot < PEI_PCD_CALLBACK_SLOTS_PER_TOKEN; Slot++) {
    // Unregistering leaves gaps, so an empty slot does not end the walk.
    if (Slots[Slot] != nullptr) {
      Slots[Slot] (Guid, Guid != nullptr ? ExTokenNumber : TokenNumber, Data, Size);
    }
  }
}
