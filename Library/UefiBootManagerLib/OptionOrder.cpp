/** @file
  Order variables (BootOrder, DriverOrder, SysPrepOrder): arrays of UINT16
  option numbers. Reading them, taking a number out, putting one in, and
  finding the smallest number no option uses.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Zero is a valid index, so a miss needs a value that no position in an order can have.
constexpr UINTN  mBmNoIndex = (UINTN) -1;

// Returns the first match. The number is compared at full UINTN width, so one above 0xFFFF matches
// nothing instead of being cut down to some other option's number. With a Count of 0 the array is
// not touched and may be NULL.
UINTN
BmIndexOfNumber (
  CONST UINT16  *Order,
  UINTN         Count,
  UINTN         OptionNumber
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Order[Index] == OptionNumber) {
      return Index;
    }
  }

  return mBmNoIndex;
}

// A Count of 0 makes the data size 0, which deletes the variable under UEFI rules;
// BmReadOptionOrder then reports it as an empty order.
EFI_STATUS
BmWriteOptionOrder (
  CONST CHAR16  *OrderVariableName,
  CONST UINT16  *Order,
  UINTN         Count
  )
{
  return gRT->SetVariable (const_cast<CHAR16 *>(OrderVariableName), &gEfiGlobalVariableGuid,
                           BM_OPTION_VARIABLE_ATTRIBUTES, Count * sizeof (UINT16), const_cast<UINT16 *>(Order));
}

// BootNext when it holds one option number; FALSE when it is absent (or
// not the size of one, which no option number can be read from).
BOOLEAN
BmReadBootNext (
  UINT16  *BootNext
  )
{
  VOID     *Value = nullptr;
  UINTN    Size   = 0;
  BOOLEAN  Found  = FALSE;

  if (!EFI_ERROR (GetGlobalVariableAllocated (EFI_BOOT_NEXT_VARIABLE_NAME, &Value, &Size))) {
    Found = (Size == sizeof (UINT16));
    if (Found) {
      *BootNext = *static_cast<UINT16 *>(Value);
    }

    FreePool (Value);
  }

  return Found;
}

} // namespace

// A missing variable is an empty order, not an error: success with NULL and 0. On success the
// caller frees *Order when it is not NULL. It must test the pointer and not Count, since a
// one-byte variable gives Count 0 with a buffer still allocated. On failure both outputs are
// cleared and nothing is left to free.
EFI_STATUS
BmReadOptionOrder (
  IN  CONST CHAR16  *OrderVariableName,
  OUT UINT16        **Order,
  OUT UINTN         *Count
  )
{
  VOID        *Value = nullptr;
  UINTN       Size   = 0;
  EFI_STATUS  Status = GetGlobalVariableAllocated (OrderVariableName, &Value, &Size);

  *Order = nullptr;
  *Count = 0;
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // An odd trailing byte is no option number.
  *Order = static_cast<UINT16 *>(Value);
  *Count = Size / sizeof (UINT16);
  return EFI_SUCCESS;
}

// Closes the gap in the array and writes it back one entry shorter; a number that is not listed
// causes no write. Taking 1 out of {3, 1, 7} finds index 1, moves 3 - 1 - 1 = 1 entry down and
// writes {3, 7}.
VOID
BmRemoveOptionNumber (
  IN LoadOptionType  OptionType,
  IN UINTN           OptionNumber
  )
{
  CONST CHAR16  *OrderVariableName = BmKindOf (OptionType)->OrderVariableName;
  UINT16        *Order             = nullptr;
  UINTN         Count              = 0;

  if ((OrderVariableName == nullptr) || EFI_ERROR (BmReadOptionOrder (OrderVariableName, &Order, &Count))) {
    return;
  }

  UINTN  Index = BmIndexOfNumber (Order, Count, OptionNumber);
  if (Index != mBmNoIndex) {
    // Source and destination overlap here, which CopyMem allows. For the last entry the length is
    // 0.
    CopyMem (&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof (UINT16));
    BmWriteOptionOrder (OrderVariableName, Order, Count - 1);
  }

  if (Order != nullptr) {
    FreePool (Order);
  }
}

// Tries numbers upwards from 0 and takes the first that the type's order does not list. With
// BootOrder {0, 1, 3} the result is 2, or 4 if BootNext holds 2. The number is not reserved: until
// it is put into the order, a second call can return it again.
extern "C" EFI_STATUS
EFIAPI
BmGetFreeOptionNumber (
  IN  LoadOptionType  OptionType,
  OUT UINTN           *FreeOptionNumber
  )
{
  ASSERT ((OptionType == LoadOptionTypeDriver) || (OptionType == LoadOptionTypeSysPrep) ||
          (OptionType == LoadOptionTypeBoot));
  if ((FreeOptionNumber == nullptr) || (BmKindOf (OptionType)->OrderVariableName == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  UINT16      *Order = nullptr;
  UINTN       Count  = 0;
  EFI_STATUS  Status = BmReadOptionOrder (BmKindOf (OptionType)->OrderVariableName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT16   BootNext    = 0;
  // BootNext may name an option that BootOrder does not list. Handing out that number would make
  // the pending one-time boot start the new option.
  BOOLEAN  HasBootNext = (OptionType == LoadOptionTypeBoot) && BmReadBootNext (&BootNext);
  UINTN    Number      = 0;
  while ((Number <= MAX_LOAD_OPTION_NUMBER) &&
         ((BmIndexOfNumber (Order, Count, Number) != mBmNoIndex) || (HasBootNext && (Number == BootNext))))
  {
    Number++;
  }

  if (Order != nullptr) {
    FreePool (Order);
  }

  // The loop stops one past the limit only when every number is taken.
  if (Number > MAX_LOAD_OPTION_NUMBER) {
    return EFI_OUT_OF_RESOURCES;
  }

  *FreeOptionNumber = Number;
  return EFI_SUCCESS;
}

// Builds the longer order in a new buffer and writes it in one call, so the stored order is
// unchanged if the number is already listed or memory runs out.
extern "C" EFI_STATUS
EFIAPI
BmInsertOptionNumber (
  IN CONST CHAR16  *OrderVariableName,
  IN UINTN         OptionNumber,
  IN UINTN         Position
  )
{
  // The number is stored as UINT16 further down, so a larger one has to be refused before the
  // cast.
  if ((OrderVariableName == nullptr) || (OptionNumber > MAX_LOAD_OPTION_NUMBER)) {
    return EFI_INVALID_PARAMETER;
  }

  UINT16      *Order = nullptr;
  UINTN       Count  = 0;
  EFI_STATUS  Status = BmReadOptionOrder (OrderVariableName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT16  *NewOptionOrder = nullptr;
  if (BmIndexOfNumber (Order, Count, OptionNumber) != mBmNoIndex) {
    Status = EFI_ALREADY_STARTED;
  } else {
    NewOptionOrder = static_cast<UINT16 *>(AllocatePool ((Count + 1) * sizeof (UINT16)));
    // Stands only if the allocation failed; otherwise the result of the write replaces it.
    Status = EFI_OUT_OF_RESOURCES;
  }

  if (NewOptionOrder != nullptr) {
    // A position past the end appends. Putting 7 at position 1 of {3, 1} copies {3}, stores 7,
    // then copies {1}, giving {3, 7, 1}.
    UINTN  At = (Position < Count) ? Position : Count;
    CopyMem (NewOptionOrder, Order, At * sizeof (UINT16));
    NewOptionOrder[At] = (UINT16) OptionNumber;
    CopyMem (&NewOptionOrder[At + 1], &Order[At], (Count - At) * sizeof (UINT16));
    Status = BmWriteOptionOrder (OrderVariableName, NewOptionOrder, Count + 1);
    FreePool (NewOptionOrder);
  }

  if (Order != nullptr) {
    FreePool (Order);
  }

  return Status;
}
