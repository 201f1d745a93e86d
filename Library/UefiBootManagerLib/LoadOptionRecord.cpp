/** @file
  Load-option records: filling one with its own copies, comparing records,
  and releasing what they hold.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Lets a partly filled record be released, since FreePool must not be given a null pointer.
VOID
BmFreeIfPresent (
  VOID  *Buffer
  )
{
  if (Buffer != NULL) {
    FreePool (Buffer);
  }
}

// Compares the paths byte by byte, so two different spellings of the same device count as
// different.
BOOLEAN
BmSamePath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Key,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Other
  )
{
  UINTN  KeySize = GetDevicePathSize (Key);

  // Sizes first: the other path may be shorter than the key's.
  return (KeySize == GetDevicePathSize (Other)) && (CompareMem (Key, Other, KeySize) == 0);
}

BOOLEAN
BmSameOptionalData (
  CONST LoadOptionRecord  *Key,
  CONST LoadOptionRecord  *Other
  )
{
  if (Key->OptionalDataSize != Other->OptionalDataSize) {
    return FALSE;
  }

  // With a size of 0 the data pointers may be null, so they are not compared.
  return (Key->OptionalDataSize == 0) ||
         (CompareMem (Key->OptionalData, Other->OptionalData, Key->OptionalDataSize) == 0);
}

} // namespace

// The option number is left out, so the same option stored under two numbers counts as equal; exit
// data is not compared either. Both records need a description and a path, which a record emptied
// by BmFreeLoadOption no longer has.
BOOLEAN
BmIsSameLoadOption (
  IN CONST LoadOptionRecord  *Key,
  IN CONST LoadOptionRecord  *Other
  )
{
  return (Key->OptionType == Other->OptionType) &&
         (Key->Attributes == Other->Attributes) &&
         (StrCmp (Key->Description, Other->Description) == 0) &&
         BmSamePath (Key->FilePath, Other->FilePath) &&
         BmSameOptionalData (Key, Other);
}

// Fills the record with its own pool copies, so the caller keeps its arguments and later releases
// the record with BmFreeLoadOption. Whatever Option held before is overwritten without being
// freed. The option number is stored unchecked, which allows OptionNumberUnassigned.
extern "C" EFI_STATUS
EFIAPI
BmInitializeLoadOption (
  OUT LoadOptionRecord                *Option,
  IN  UINTN                           OptionNumber,
  IN  LoadOptionType                  OptionType,
  IN  UINT32                          Attributes,
  IN  CONST CHAR16                    *Description,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  CONST UINT8                     *OptionalData OPTIONAL,
  IN  UINT32                          OptionalDataSize
  )
{
  // Optional data and its size must be given together or not at all: a pointer with size 0 is
  // refused, and so is a null pointer with a size.
  if ((Option == nullptr) || (Description == nullptr) || (FilePath == nullptr) ||
      ((OptionalData == nullptr) != (OptionalDataSize == 0)) || (OptionType >= LoadOptionTypeMax))
  {
    return EFI_INVALID_PARAMETER;
  }

  // The zeroing has to come first. If a copy fails, BmFreeLoadOption frees every pointer in the
  // record that is not null, including ExitData, which is not set here.
  ZeroMem (Option, sizeof (*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType   = OptionType;
  Option->Attributes   = Attributes;
  Option->Description  = static_cast<CHAR16 *>(AllocateCopyPool (StrSize (Description), Description));
  Option->FilePath     = DuplicateDevicePath (FilePath);
  if (OptionalData != nullptr) {
    Option->OptionalData     = static_cast<UINT8 *>(AllocateCopyPool (OptionalDataSize, OptionalData));
    Option->OptionalDataSize = OptionalDataSize;
  }

  // The allocations are checked together, because the cleanup copes with any mix of copies that
  // succeeded and failed. Missing optional data is an error only if the caller supplied some.
  if ((Option->Description == nullptr) || (Option->FilePath == nullptr) ||
      ((OptionalData != nullptr) && (Option->OptionalData == nullptr)))
  {
    BmFreeLoadOption (Option);
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

// Returns the index of the first equal record in Array, not its option number, or -1 if there is
// none.
extern "C" INTN
EFIAPI
BmFindLoadOption (
  IN CONST LoadOptionRecord  *Key,
  IN CONST LoadOptionRecord  *Array,
  IN UINTN                   Count
  )
{
  if ((Key == nullptr) || (Array == nullptr)) {
    return -1;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    if (BmIsSameLoadOption (Key, &Array[Index])) {
      return (INTN) Index;
    }
  }

  return -1;
}

// Releases what the record holds but not the record itself, which may be a local variable or an
// array element. Its number, type and attributes remain.
extern "C" EFI_STATUS
EFIAPI
BmFreeLoadOption (
  IN OUT LoadOptionRecord  *Option
  )
{
  if (Option == nullptr) {
    return EFI_NOT_FOUND;
  }

  BmFreeIfPresent (Option->Description);
  BmFreeIfPresent (Option->FilePath);
  BmFreeIfPresent (Option->OptionalData);
  BmFreeIfPresent (Option->ExitData);
  // Clearing the pointers and sizes keeps a second call on the same record from freeing the
  // buffers twice.
  Option->Description      = nullptr;
  Option->FilePath         = nullptr;
  Option->OptionalData     = nullptr;
  Option->OptionalDataSize = 0;
  Option->ExitData         = nullptr;
  Option->ExitDataSize     = 0;
  return EFI_SUCCESS;
}

// Takes an array in pool, such as BmGetLoadOptions returns, and frees the records' contents before
// the array that holds their pointers. A null array, which is also what an empty collection gives,
// returns EFI_NOT_FOUND.
extern "C" EFI_STATUS
EFIAPI
BmFreeLoadOptions (
  IN LoadOptionRecord  *Options,
  IN UINTN             Count
  )
{
  if (Options == nullptr) {
    return EFI_NOT_FOUND;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    BmFreeLoadOption (&Options[Index]);
  }

  FreePool (Options);
  return EFI_SUCCESS;
}
