/** @file
  Writing a load-option record as its EFI_LOAD_OPTION variable, adding a
  new option with its order entry, and deleting an option.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The largest value the 16-bit length field can hold. A path of 0x10000 bytes would be stored as
// length 0.
constexpr UINTN  mBmMaxFilePathListLength = 0xFFFF;

// The EFI_LOAD_OPTION bytes of a record, in pool; NULL when the path does
// not fit the 16-bit FilePathListLength or no pool can be had.
UINT8 *
BmEncodeLoadOption (
  CONST LoadOptionRecord  *Option,
  UINTN                   *Size
  )
{
  CONST CHAR16  *Description     = (Option->Description != nullptr) ? Option->Description : u"";
  UINTN         DescriptionSize  = StrSize (Description);
  UINTN         PathSize         = GetDevicePathSize (Option->FilePath);
  // A size without data counts as 0, so the final copy never reads through a null pointer.
  UINTN         OptionalDataSize = (Option->OptionalData != nullptr) ? Option->OptionalDataSize : 0;

  if (PathSize > mBmMaxFilePathListLength) {
    return nullptr;
  }

  *Size = sizeof (EFI_LOAD_OPTION_HEADER) + DescriptionSize + PathSize + OptionalDataSize;
  UINT8  *Buffer = static_cast<UINT8 *>(AllocatePool (*Size));
  if (Buffer == nullptr) {
    return nullptr;
  }

  UINT8  *Cursor = Buffer;
  // The fields are packed one after another without padding, so the header is written with
  // unaligned stores.
  WriteUnaligned32 ((UINT32 *) Cursor, Option->Attributes);
  WriteUnaligned16 ((UINT16 *) (Cursor + OFFSET_OF (EFI_LOAD_OPTION_HEADER, FilePathListLength)), (UINT16) PathSize);
  Cursor += sizeof (EFI_LOAD_OPTION_HEADER);
  // The terminator is copied as well, because it is the only mark of where the description ends
  // and the path begins. "Boot" takes 10 bytes.
  CopyMem (Cursor, Description, DescriptionSize);
  Cursor += DescriptionSize;
  CopyMem (Cursor, Option->FilePath, PathSize);
  Cursor += PathSize;
  // The optional data has no length field of its own; it is whatever follows the path up to the
  // end of the variable. The total size given to SetVariable must therefore be exact.
  CopyMem (Cursor, Option->OptionalData, OptionalDataSize);
  return Buffer;
}

// Recovery options become read-only once the platform locks its variables,
// when the variable services offer that.
VOID
BmRequestVariableLock (
  CONST CHAR16  *VariableName
  )
{
  VARIABLE_LOCK_REQUEST_PROTOCOL  *VariableLock = nullptr;

  // Without the protocol the variable is still written, only without a lock request.
  if (EFI_ERROR (gBS->LocateProtocol (&VariableLockRequestProtocolGuid, NULL, (VOID **) &VariableLock))) {
    return;
  }

  EFI_STATUS  Status = VariableLock->RequestToLock (VariableLock, VariableName, &gEfiGlobalVariableGuid);
  ASSERT_EFI_ERROR (Status);
}

} // namespace

// Writes only the option's own variable and leaves the order variable alone;
// BmAddLoadOptionVariable handles both. An existing variable with that number is overwritten.
extern "C" EFI_STATUS
EFIAPI
BmWriteLoadOptionVariable (
  IN CONST LoadOptionRecord  *Option
  )
{
  if ((Option == nullptr) || (Option->OptionNumber > MAX_LOAD_OPTION_NUMBER) || (Option->FilePath == nullptr) ||
      (Option->OptionType >= LoadOptionTypeMax))
  {
    return EFI_INVALID_PARAMETER;
  }

  UINTN  Size   = 0;
  UINT8  *Bytes = BmEncodeLoadOption (Option, &Size);
  if (Bytes == nullptr) {
    // The encoder returns null for two reasons, so the path size is measured again to tell a path
    // that is too long from a lack of memory.
    return (GetDevicePathSize (Option->FilePath) > mBmMaxFilePathListLength) ? EFI_INVALID_PARAMETER
                                                                            : EFI_OUT_OF_RESOURCES;
  }

  LoadOptionType  OptionType = (LoadOptionType) Option->OptionType;
  CHAR16          Name[BM_OPTION_NAME_LENGTH];
  BmMakeOptionName (Name, OptionType, Option->OptionNumber);
  // The lock can be requested before the write because it takes effect only later in the boot, so
  // the SetVariable call below still goes through.
  if (OptionType == LoadOptionTypePlatformRecovery) {
    BmRequestVariableLock (Name);
  }

  EFI_STATUS  Status = gRT->SetVariable (Name, &gEfiGlobalVariableGuid, BmKindOf (OptionType)->Attributes, Size,
                                         Bytes);
  FreePool (Bytes);
  return Status;
}

// Adds the order entry first and then writes the variable, taking the entry back if the write
// fails. A number assigned here stays in Option even when a later step fails.
extern "C" EFI_STATUS
EFIAPI
BmAddLoadOptionVariable (
  IN OUT LoadOptionRecord  *Option,
  IN     UINTN             Position
  )
{
  // Types from PlatformRecovery upwards are refused because they have no order variable to insert
  // into.
  if ((Option == nullptr) || (Option->OptionType >= LoadOptionTypePlatformRecovery)) {
    return EFI_INVALID_PARAMETER;
  }

  LoadOptionType  OptionType = (LoadOptionType) Option->OptionType;
  EFI_STATUS      Status;
  if (Option->OptionNumber == OptionNumberUnassigned) {
    UINTN  Number = 0;
    Status = BmGetFreeOptionNumber (OptionType, &Number);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Option->OptionNumber = Number;
  }

  // Tested after the assignment above, so that OptionNumberUnassigned is replaced before the limit
  // applies. The limit keeps the number within the 16-bit entries of the order variable.
  if (Option->OptionNumber > MAX_LOAD_OPTION_NUMBER) {
    return EFI_INVALID_PARAMETER;
  }

  Status = BmInsertOptionNumber (BmKindOf (OptionType)->OrderVariableName, Option->OptionNumber, Position);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = BmWriteLoadOptionVariable (Option);
  if (EFI_ERROR (Status)) {
    // Only the order entry is ours to take back: a variable of that number
    // written before is still as it was, since this write changed nothing.
    BmRemoveOptionNumber (OptionType, Option->OptionNumber);
  }

  return Status;
}

// Removes the number from the order and then the variable itself. BmCollectOrderedOptions also
// calls it for entries whose variable is already absent, where removing the order entry is the
// useful part.
extern "C" EFI_STATUS
EFIAPI
BmDeleteLoadOptionVariable (
  IN UINTN           OptionNumber,
  IN LoadOptionType  OptionType
  )
{
  if ((OptionType >= LoadOptionTypeMax) || (OptionNumber > MAX_LOAD_OPTION_NUMBER)) {
    return EFI_INVALID_PARAMETER;
  }

  // The result is not examined, so the variable is deleted even if the order could not be updated.
  // The status returned is that of the deletion alone.
  BmRemoveOptionNumber (OptionType, OptionNumber);

  CHAR16  Name[BM_OPTION_NAME_LENGTH];
  BmMakeOptionName (Name, OptionType, OptionNumber);
  // A data size of 0 makes SetVariable delete the variable; if it does not exist, the call reports
  // EFI_NOT_FOUND.
  return gRT->SetVariable (Name, &gEfiGlobalVariableGuid, 0, 0, NULL);
}
