/** @file
  EFI_LOAD_OPTION variables read back from the store. Their bytes come from
  whoever wrote the variable (another firmware, the operating system, a
  user's tool), so every length is checked against the variable's size
  before anything behind it is read.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN  mBmNodeHeaderSize = sizeof (EFI_DEVICE_PATH_PROTOCOL);

// The parts of a buffer that BmIsValidLoadOptionBuffer accepted.
struct BmLoadOptionParts {
  UINT32                            Attributes;
  CONST CHAR16                      *Description;
  CONST EFI_DEVICE_PATH_PROTOCOL    *FilePath;
  CONST UINT8                       *OptionalData;
  UINT32                            OptionalDataSize;
};

constexpr UINTN  mBmPathLengthAt = OFFSET_OF (EFI_LOAD_OPTION_HEADER, FilePathListLength);

// Splits the variable's bytes into their parts; FALSE when a length does
// not fit inside the variable.
BOOLEAN
BmSplitLoadOptionBuffer (
  CONST UINT8        *Buffer,
  UINTN              Size,
  BmLoadOptionParts  *Parts
  )
{
  if ((Buffer == nullptr) || (Size <= sizeof (EFI_LOAD_OPTION_HEADER))) {
    return FALSE;
  }

  CONST UINT8  *Description    = Buffer + sizeof (EFI_LOAD_OPTION_HEADER);
  UINTN        DescriptionSize = BmBoundedStringSize (Description, Size - sizeof (EFI_LOAD_OPTION_HEADER));
  if (DescriptionSize == 0) {
    return FALSE;
  }

  UINTN  PathLength = ReadUnaligned16 ((CONST UINT16 *) (Buffer + mBmPathLengthAt));
  if ((PathLength == 0) || (DescriptionSize + PathLength + sizeof (EFI_LOAD_OPTION_HEADER) > Size)) {
    return FALSE;
  }

  CONST UINT8  *Path = Description + DescriptionSize;
  if (BmBoundedDevicePathSize (Path, PathLength) == 0) {
    return FALSE;
  }

  Parts->Attributes       = ReadUnaligned32 ((CONST UINT32 *) Buffer);
  Parts->Description      = (CONST CHAR16 *) Description;
  Parts->FilePath         = (CONST EFI_DEVICE_PATH_PROTOCOL *) Path;
  Parts->OptionalDataSize = (UINT32) (Size - sizeof (EFI_LOAD_OPTION_HEADER) - DescriptionSize - PathLength);
  Parts->OptionalData     = (Parts->OptionalDataSize == 0) ? nullptr : Path + PathLength;
  return TRUE;
}

} // namespace

UINTN
BmBoundedStringSize (
  IN CONST VOID  *String,
  IN UINTN       MaxBytes
  )
{
  CONST UINT8  *Bytes = static_cast<CONST UINT8 *>(String);

  // Only whole characters count: an odd last byte cannot end the string.
  for (UINTN Offset = 0; Offset + sizeof (CHAR16) <= MaxBytes; Offset += sizeof (CHAR16)) {
    if (ReadUnaligned16 ((CONST UINT16 *) (Bytes + Offset)) == 0) {
      return Offset + sizeof (CHAR16);
    }
  }

  return 0;
}

UINTN
BmBoundedDevicePathSize (
  IN CONST VOID  *DevicePath,
  IN UINTN       MaxBytes
  )
{
  CONST UINT8  *Bytes = static_cast<CONST UINT8 *>(DevicePath);
  UINTN        Size   = 0;

  for ( ; ;) {
    // The node's header must be inside the path before its length is read.
    if (MaxBytes - Size < mBmNodeHeaderSize) {
      return 0;
    }

    CONST UINT8  *Node      = Bytes + Size;
    UINTN        NodeLength = ReadUnaligned16 ((CONST UINT16 *) (Node + 2));

    // A node shorter than its header would make the walk stand still or
    // read headers that overlap.
    if ((NodeLength < mBmNodeHeaderSize) || (NodeLength > MaxBytes - Size)) {
      return 0;
    }

    Size += NodeLength;
    if ((Node[0] == END_DEVICE_PATH_TYPE) && (Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      // Whoever takes the path over measures it up to a 4-byte end node;
      // a longer one would leave bytes behind that no later walk accounts for.
      return (NodeLength == END_DEVICE_PATH_LENGTH) ? Size : 0;
    }
  }
}

BOOLEAN
BmIsValidLoadOptionBuffer (
  IN CONST VOID  *Buffer,
  IN UINTN       Size
  )
{
  BmLoadOptionParts  Parts;

  return BmSplitLoadOptionBuffer (static_cast<CONST UINT8 *>(Buffer), Size, &Parts);
}

EFI_STATUS
BmReadLoadOptionVariable (
  IN  CONST CHAR16      *VariableName,
  IN  CONST EFI_GUID    *VendorGuid,
  OUT LoadOptionRecord  *Option
  )
{
  LoadOptionType  OptionType;
  UINTN           OptionNumber;

  if ((VariableName == nullptr) || (VendorGuid == nullptr) || (Option == nullptr) ||
      !BmParseLoadOptionName (VariableName, &OptionType, &OptionNumber))
  {
    return EFI_INVALID_PARAMETER;
  }

  VOID        *Buffer = nullptr;
  UINTN       Size    = 0;
  EFI_STATUS  Status  = GetVariableAllocated (VariableName, VendorGuid, &Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  BmLoadOptionParts  Parts;
  if (!BmSplitLoadOptionBuffer (static_cast<CONST UINT8 *>(Buffer), Size, &Parts)) {
    if (Buffer != NULL) {
      FreePool (Buffer);
    }

    return EFI_INVALID_PARAMETER;
  }

  Status = BmInitializeLoadOption (Option, OptionNumber, OptionType, Parts.Attributes, Parts.Description,
                                   Parts.FilePath, Parts.OptionalData, Parts.OptionalDataSize);
  if (!EFI_ERROR (Status)) {
    CopyGuid (&Option->VendorGuid, VendorGuid);
  }

  FreePool (Buffer);
  return Status;
}

extern "C" EFI_STATUS
EFIAPI
BmVariableToLoadOption (
  IN  CONST CHAR16      *VariableName,
  OUT LoadOptionRecord  *Option
  )
{
  return BmReadLoadOptionVariable (VariableName, &gEfiGlobalVariableGuid, Option);
}
