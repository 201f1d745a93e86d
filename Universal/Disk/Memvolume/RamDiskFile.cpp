/** @file
  Files for the setup form: opening the file a device path names on a
  simple file system, and reading a file's information.
**/
#include "Memvolume.h"

#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// The file-info buffer's size before the file says how much it needs.
constexpr UINTN  kFileInfoGuess = 280;

/// The name of a file-path node as a 0-ended pool text; nodes may lie at any
/// address and need not hold a terminator.
CHAR16 *
NodeName (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  UINTN   Bytes;
  CHAR16  *Name;

  // Room for whole CHAR16s only: a node of 15 bytes has 11 after its 4-byte header, rounded down
  // to 10, so five characters. The extra zeroed CHAR16 ends the text. A node shorter than the
  // header would wrap the subtraction, so the caller checks the length first.
  Bytes = (DevicePathNodeLength (Node) - SIZE_OF_FILEPATH_DEVICE_PATH) & ~(UINTN)1;
  Name  = (CHAR16 *)AllocateZeroPool (Bytes + sizeof (CHAR16));
  if (Name != nullptr) {
    CopyMem (Name, (CONST UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Bytes);
  }

  return Name;
}

}  // namespace

extern "C" {

// Walks the path one node at a time, opening each name relative to the handle before it. On
// success the caller owns *FileHandle and must close it; once the arguments pass, a failure leaves
// it null, with *FilePath possibly partway along.
EFI_STATUS
RamDiskOpenFile (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **FilePath,
  OUT    EFI_FILE_HANDLE           *FileHandle,
  IN     UINT64                    OpenMode,
  IN     UINT64                    Attributes
  )
{
  EFI_STATUS                       Status;
  EFI_HANDLE                       Device;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_HANDLE                  Current;

  if ((FilePath == nullptr) || (*FilePath == nullptr) || (FileHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *FileHandle = nullptr;
  // Moves *FilePath past the part that names the device, so the loop below starts at the first
  // file node.
  Status      = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, FilePath, &Device);
  if (!EFI_ERROR (Status)) {
    Status = gBS->HandleProtocol (Device, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  }

  if (!EFI_ERROR (Status)) {
    Status = FileSystem->OpenVolume (FileSystem, &Current);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A path that ends at the device skips the loop and yields the volume's root directory.
  for (; !IsDevicePathEnd (*FilePath); *FilePath = NextDevicePathNode (*FilePath)) {
    EFI_FILE_HANDLE  Next;
    CHAR16           *Name;

    if ((DevicePathType (*FilePath) != MEDIA_DEVICE_PATH) || (DevicePathSubType (*FilePath) != MEDIA_FILEPATH_DP) ||
        (DevicePathNodeLength (*FilePath) < SIZE_OF_FILEPATH_DEVICE_PATH))
    {
      Current->Close (Current);
      return EFI_INVALID_PARAMETER;
    }

    Name = NodeName (*FilePath);
    if (Name == nullptr) {
      Current->Close (Current);
      return EFI_OUT_OF_RESOURCES;
    }

    // A file is created only when it is not there already.
    Status = Current->Open (Current, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR (Status) && ((OpenMode & EFI_FILE_MODE_CREATE) != 0)) {
      Status = Current->Open (Current, &Next, Name, OpenMode, Attributes);
    }

    // Name and the parent handle go before the status is looked at, so success and failure release
    // them alike.
    FreePool (Name);
    Current->Close (Current);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Current = Next;
  }

  *FileHandle = Current;
  return EFI_SUCCESS;
}

// The old contents are not carried over, so this suits callers that refill the whole buffer. On
// failure *Buffer and *BufferSize stay as they were.
EFI_STATUS
RamDiskEnlargeBuffer (
  IN OUT VOID   **Buffer,
  IN OUT UINTN  *BufferSize,
  IN     UINTN  NewSize
  )
{
  VOID  *Larger;

  Larger = AllocateZeroPool (NewSize);
  if (Larger == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (*Buffer != nullptr) {
    FreePool (*Buffer);
  }

  *Buffer     = Larger;
  *BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_FILE_INFO *
RamDiskReadFileInfo (
  IN EFI_FILE_HANDLE  FileHandle
  )
{
  EFI_STATUS  Status;
  VOID        *Info;
  UINTN       Size;
  UINTN       Asked;

  // Must be null, as the enlarge call frees whatever it finds here.
  Info = nullptr;
  if (EFI_ERROR (RamDiskEnlargeBuffer (&Info, &Size, kFileInfoGuess))) {
    return nullptr;
  }

  Asked  = Size;
  Status = FileHandle->GetInfo (FileHandle, &gEfiFileInfoGuid, &Asked, Info);
  // GetInfo has put the needed size in Asked: if 300, the 280-byte buffer gives way to one of 300
  // and the call is repeated. If that allocation fails, Status keeps the error and the first
  // buffer is freed below.
  if ((Status == EFI_BUFFER_TOO_SMALL) && !EFI_ERROR (RamDiskEnlargeBuffer (&Info, &Size, Asked))) {
    Status = FileHandle->GetInfo (FileHandle, &gEfiFileInfoGuid, &Asked, Info);
  }

  if (EFI_ERROR (Status)) {
    FreePool (Info);
    return nullptr;
  }

  return (EFI_FILE_INFO *)Info;
}

}
