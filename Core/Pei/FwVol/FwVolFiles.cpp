/** @file
  Files of a firmware volume: the volume check, the file walk by type or by
  name, and file and volume information.

  A volume's header was checked when the volume was processed; every file
  header is checked against the volume before its size is used, so a walk
  never leaves the volume and always moves forward.
**/
#include "FwVol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

static constexpr UINT64  kFileAlignment = 8;

extern "C" UINT64
FfsFileSizeOf (
  IN CONST EFI_FFS_FILE_HEADER  *FileHeader
  )
{
  if (IS_FFS_FILE2 (FileHeader)) {
    return ((CONST EFI_FFS_FILE_HEADER2 *) FileHeader)->ExtendedSize;
  }

  return FFS_FILE_SIZE (FileHeader);
}

extern "C" UINTN
FfsFileHeaderSizeOf (
  IN CONST EFI_FFS_FILE_HEADER  *FileHeader
  )
{
  return IS_FFS_FILE2 (FileHeader) ? sizeof (EFI_FFS_FILE_HEADER2) : sizeof (EFI_FFS_FILE_HEADER);
}

///
/// Whether a volume header can be trusted for walking: a buffer (MaxSize
/// bytes) large enough to hold a volume header at all, checked before any
/// field is read; signature, a header that fits the volume, an extended
/// header inside it, and a volume that lies within the buffer.
///
extern "C" BOOLEAN
IsValidFvHeader (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader,
  IN UINT64                            MaxSize
  )
{
  if ((FvHeader == nullptr) || (MaxSize < sizeof (EFI_FIRMWARE_VOLUME_HEADER)) ||
      (FvHeader->Signature != EFI_FVH_SIGNATURE))
  {
    return FALSE;
  }

  if ((FvHeader->HeaderLength < sizeof (EFI_FIRMWARE_VOLUME_HEADER)) ||
      (FvHeader->FvLength < FvHeader->HeaderLength) ||
      (FvHeader->FvLength > MaxSize) ||
      (FvHeader->FvLength > MAX_ADDRESS - (UINTN) FvHeader))
  {
    return FALSE;
  }

  if (FvHeader->ExtHeaderOffset != 0) {
    UINT64  Offset = FvHeader->ExtHeaderOffset;

    if (Offset + sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER) > FvHeader->FvLength) {
      return FALSE;
    }

    CONST EFI_FIRMWARE_VOLUME_EXT_HEADER  *Ext =
      (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *) ((CONST UINT8 *) FvHeader + Offset);

    if ((Ext->ExtHeaderSize < sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER)) ||
        (Offset + Ext->ExtHeaderSize > FvHeader->FvLength))
    {
      return FALSE;
    }
  }

  return TRUE;
}

static UINT8
ErasePolarityOf (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader
  )
{
  return (FvHeader->Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 1 : 0;
}

///
/// The state of a file: its highest bit set, the byte inverted when erased
/// bits read 1.
///
extern "C" EFI_FFS_FILE_STATE
GetFileState (
  IN UINT8                      ErasePolarity,
  IN CONST EFI_FFS_FILE_HEADER  *FfsHeader
  )
{
  EFI_FFS_FILE_STATE  State = FfsHeader->State;

  if (ErasePolarity != 0) {
    State = (EFI_FFS_FILE_STATE) ~State;
  }

  EFI_FFS_FILE_STATE  HighestBit = 0x80;

  while ((HighestBit != 0) && ((HighestBit & State) == 0)) {
    HighestBit >>= 1;
  }

  return HighestBit;
}

///
/// The header checksum (state and file checksum taken as 0) and, when the
/// file asks for it, the data checksum; else the fixed 0xAA.
///
static BOOLEAN
IsFileIntact (
  IN CONST EFI_FFS_FILE_HEADER  *FfsHeader,
  IN UINT64                     FileSize
  )
{
  UINTN  HeaderSize = FfsFileHeaderSizeOf (FfsHeader);
  UINT8  Sum        = Sum8 ((CONST UINT8 *) FfsHeader, HeaderSize);

  Sum = (UINT8) (Sum - FfsHeader->State - FfsHeader->IntegrityCheck.Checksum.File);
  if (Sum != 0) {
    return FALSE;
  }

  UINT8  Expected = FFS_FIXED_CHECKSUM;

  if ((FfsHeader->Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    Expected = (UINT8) (0x100 - Sum8 ((CONST UINT8 *) FfsHeader + HeaderSize, (UINTN) (FileSize - HeaderSize)));
  }

  return (BOOLEAN) (FfsHeader->IntegrityCheck.Checksum.File == Expected);
}

///
/// The first file's offset: after the extended header (8-aligned from the
/// volume start) when there is one, else after the header.
///
static UINT64
FirstFileOffset (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader
  )
{
  if (FvHeader->ExtHeaderOffset == 0) {
    return FvHeader->HeaderLength;
  }

  CONST EFI_FIRMWARE_VOLUME_EXT_HEADER  *Ext =
    (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *) ((CONST UINT8 *) FvHeader + FvHeader->ExtHeaderOffset);

  return ALIGN_VALUE ((UINT64) FvHeader->ExtHeaderOffset + Ext->ExtHeaderSize, kFileAlignment);
}

///
/// The size of the file at Offset when its header fits the volume and names
/// a size that covers the header and stays inside the volume; 0 otherwise.
///
static UINT64
CheckedFileSize (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader,
  IN UINT64                            Offset
  )
{
  UINT64  FvLength = FvHeader->FvLength;

  if ((Offset > FvLength) || (FvLength - Offset < sizeof (EFI_FFS_FILE_HEADER))) {
    return 0;
  }

  CONST EFI_FFS_FILE_HEADER  *FfsHeader  = (CONST EFI_FFS_FILE_HEADER *) ((CONST UINT8 *) FvHeader + Offset);
  UINTN                      HeaderSize = FfsFileHeaderSizeOf (FfsHeader);

  if (FvLength - Offset < HeaderSize) {
    return 0;
  }

  UINT64  FileSize = FfsFileSizeOf (FfsHeader);

  if ((FileSize < HeaderSize) || (FileSize > FvLength - Offset)) {
    return 0;
  }

  return FileSize;
}

static BOOLEAN
MatchesType (
  IN EFI_FV_FILETYPE  SearchType,
  IN EFI_FV_FILETYPE  FileType
  )
{
  if (SearchType == PEI_FV_FILETYPE_DISPATCHABLE) {
    return (BOOLEAN) ((FileType == EFI_FV_FILETYPE_PEIM) ||
                      (FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER) ||
                      (FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE));
  }

  if ((SearchType == EFI_FV_FILETYPE_ALL) || (SearchType == FileType)) {
    return (BOOLEAN) (FileType != EFI_FV_FILETYPE_FFS_PAD);
  }

  return FALSE;
}

///
/// Where the walk starts: the first file, or the file after *FileHandle when
/// that is a file of this volume. A handle outside the volume ends the walk.
///
static BOOLEAN
StartOffset (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader,
  IN BOOLEAN                           IsFfs3Fv,
  IN CONST EFI_GUID                    *FileName,
  IN EFI_PEI_FILE_HANDLE               FileHandle,
  OUT UINT64                           *Offset
  )
{
  UINT64  First = FirstFileOffset (FvHeader);

  if ((FileName != nullptr) || (FileHandle == nullptr)) {
    *Offset = First;
    return TRUE;
  }

  UINTN  Address = (UINTN) FileHandle;

  if ((Address < (UINTN) FvHeader + First) || (Address - (UINTN) FvHeader >= FvHeader->FvLength)) {
    return FALSE;
  }

  UINT64  Current  = Address - (UINTN) FvHeader;
  UINT64  FileSize = CheckedFileSize (FvHeader, Current);

  if (FileSize == 0) {
    return FALSE;
  }

  if (IS_FFS_FILE2 (FileHandle) && !IsFfs3Fv) {
    DEBUG ((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &((EFI_FFS_FILE_HEADER *) FileHandle)->Name));
  }

  *Offset = ALIGN_VALUE (Current + FileSize, kFileAlignment);
  return TRUE;
}

///
/// Walks the volume for the next file of a type (or the file of a name).
///
extern "C" EFI_STATUS
FindFileEx (
  IN CONST EFI_PEI_FV_HANDLE  FvHandle,
  IN CONST EFI_GUID           *FileName OPTIONAL,
  IN EFI_FV_FILETYPE          SearchType,
  IN OUT EFI_PEI_FILE_HANDLE  *FileHandle
  )
{
  CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *) FvHandle;

  if ((FileHandle == nullptr) || !IsValidFvHeader (FvHeader, FV_CHECKED_WHEN_RECORDED)) {
    return EFI_NOT_FOUND;
  }

  BOOLEAN  IsFfs3Fv      = CompareGuid (&FvHeader->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
  UINT8    ErasePolarity = ErasePolarityOf (FvHeader);
  UINT64   Offset;

  if (!StartOffset (FvHeader, IsFfs3Fv, FileName, *FileHandle, &Offset)) {
    *FileHandle = nullptr;
    return EFI_NOT_FOUND;
  }

  *FileHandle = nullptr;

  while (Offset < FvHeader->FvLength - sizeof (EFI_FFS_FILE_HEADER)) {
    CONST EFI_FFS_FILE_HEADER  *FfsHeader  = (CONST EFI_FFS_FILE_HEADER *) ((CONST UINT8 *) FvHeader + Offset);
    UINTN                      HeaderSize = FfsFileHeaderSizeOf (FfsHeader);
    EFI_FFS_FILE_STATE         State      = GetFileState (ErasePolarity, FfsHeader);

    if ((State == EFI_FILE_HEADER_CONSTRUCTION) || (State == EFI_FILE_HEADER_INVALID)) {
      // The size of a header never completed means nothing: step over the
      // header alone (it must still fit the volume).
      if (FvHeader->FvLength - Offset < HeaderSize) {
        return EFI_NOT_FOUND;
      }

      Offset = ALIGN_VALUE (Offset + HeaderSize, kFileAlignment);
      continue;
    }

    UINT64  FileSize = CheckedFileSize (FvHeader, Offset);

    if (FileSize == 0) {
      // A header that is cut off or names an impossible size: the rest of
      // the volume cannot be walked.
      return EFI_NOT_FOUND;
    }

    switch (State) {

      case EFI_FILE_DELETED:
        Offset = ALIGN_VALUE (Offset + FileSize, kFileAlignment);
        break;

      case EFI_FILE_DATA_VALID:
      case EFI_FILE_MARKED_FOR_UPDATE:
        if (!IsFileIntact (FfsHeader, FileSize)) {
          return EFI_NOT_FOUND;
        }

        if (IS_FFS_FILE2 (FfsHeader) && !IsFfs3Fv) {
          DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &FfsHeader->Name));
        } else if (FileName != nullptr ? CompareGuid (&FfsHeader->Name, FileName) : MatchesType (SearchType, FfsHeader->Type)) {
          *FileHandle = (EFI_PEI_FILE_HANDLE) FfsHeader;
          return EFI_SUCCESS;
        }

        Offset = ALIGN_VALUE (Offset + FileSize, kFileAlignment);
        break;

      default:
        return EFI_NOT_FOUND;
    }
  }

  return EFI_NOT_FOUND;
}

///
/// File information of a file of a known volume.
///
extern "C" EFI_STATUS
GetFileInfoOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT EFI_FV_FILE_INFO            *FileInfo,
  OUT UINT32                      *AuthenticationStatus
  )
{
  if ((FileHandle == nullptr) || (FileInfo == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_FV_RECORD  *CoreFvHandle = FindFvRecordOfFile (Private, FileHandle);

  if (CoreFvHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader = CoreFvHandle->FvHeader;
  UINT64                            Offset    = (UINTN) FileHandle - (UINTN) FvHeader;
  UINT64                            FileSize  = CheckedFileSize (FvHeader, Offset);

  if (FileSize == 0) {
    return EFI_INVALID_PARAMETER;
  }

  CONST EFI_FFS_FILE_HEADER  *FfsHeader = (CONST EFI_FFS_FILE_HEADER *) FileHandle;
  EFI_FFS_FILE_STATE         State      = GetFileState (ErasePolarityOf (FvHeader), FfsHeader);

  if ((State != EFI_FILE_DATA_VALID) && (State != EFI_FILE_MARKED_FOR_UPDATE)) {
    return EFI_INVALID_PARAMETER;
  }

  if (IS_FFS_FILE2 (FfsHeader) && !CompareGuid (&FvHeader->FileSystemGuid, &gEfiFirmwareFileSystem3Guid)) {
    DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &FfsHeader->Name));
    return EFI_INVALID_PARAMETER;
  }

  static CONST UINT8  kAlignmentExponent[] = { 0, 4, 7, 9, 10, 12, 15, 16 };
  UINTN               HeaderSize           = FfsFileHeaderSizeOf (FfsHeader);
  EFI_FV_FILE_ATTRIBUTES  Attributes       =
    kAlignmentExponent[(FfsHeader->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];

  if ((FfsHeader->Attributes & FFS_ATTRIB_FIXED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }

  if ((FvHeader->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }

  CopyGuid (&FileInfo->FileName, &FfsHeader->Name);
  FileInfo->FileType       = FfsHeader->Type;
  FileInfo->FileAttributes = Attributes;
  FileInfo->Buffer         = (UINT8 *) FileHandle + HeaderSize;
  FileInfo->BufferSize     = (UINT32) (FileSize - HeaderSize);
  if (AuthenticationStatus != nullptr) {
    *AuthenticationStatus = CoreFvHandle->AuthenticationStatus;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS
GetVolumeInfoOf (
  IN EFI_PEI_FV_HANDLE  FvHandle,
  OUT EFI_FV_INFO       *VolumeInfo
  )
{
  CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *) FvHandle;

  if ((VolumeInfo == nullptr) || (FvHeader == nullptr) || (FvHeader->Signature != EFI_FVH_SIGNATURE)) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (VolumeInfo, sizeof (EFI_FV_INFO));
  VolumeInfo->FvAttributes = FvHeader->Attributes;
  VolumeInfo->FvStart      = (VOID *) FvHeader;
  VolumeInfo->FvSize       = FvHeader->FvLength;
  CopyGuid (&VolumeInfo->FvFormat, &FvHeader->FileSystemGuid);

  if (IsValidFvHeader (FvHeader, FV_CHECKED_WHEN_RECORDED) && (FvHeader->ExtHeaderOffset != 0)) {
    CONST EFI_FIRMWARE_VOLUME_EXT_HEADER  *Ext =
      (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *) ((CONST UINT8 *) FvHeader + FvHeader->ExtHeaderOffset);

    CopyGuid (&VolumeInfo->FvName, &Ext->FvName);
  }

  return EFI_SUCCESS;
}
