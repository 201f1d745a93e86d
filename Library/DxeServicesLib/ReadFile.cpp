/** @file
  Reading a whole file named by a device path: from a firmware volume, a
  simple file system, or a load-file (2) handle, in that order.
**/
#include <Library/DxeServicesLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Guid/FileInfo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Reads a file into a pool buffer by trying one kind of source after another until one succeeds.
// The public entry works on its own copy of the path and passes one FileBuffer through the
// readers, each of which finds its protocol with ProtocolOnPath and interprets the rest of the
// path itself. Only NotRead moves the search on; Directory ends it, because the path was resolved
// but names nothing readable. The buffer belongs to the caller after a Read, and every other
// outcome is discarded before returning.
enum class ReadResult { Read, NotRead, Directory };

// Data must start as null: ReadSection and ReadFile of a firmware volume take a null buffer
// pointer as a request to allocate one from pool.
struct FileBuffer {
  VOID   *Data = nullptr;
  UINTN  Size  = 0;
};

// Clears the size along with the pointer, so the buffer can be reused for the next attempt and a
// second call does nothing.
VOID
Discard (
  FileBuffer  &File
  )
{
  if (File.Data != nullptr) {
    FreePool (File.Data);
  }

  File = FileBuffer{};
}

// A protocol on the handle that owns the longest prefix of Path; Remaining
// gets the rest of the path.
VOID *
ProtocolOnPath (
  EFI_GUID                  *Guid,
  EFI_DEVICE_PATH_PROTOCOL  *Path,
  EFI_DEVICE_PATH_PROTOCOL  **Remaining
  )
{
  EFI_HANDLE  Handle;
  VOID        *Protocol;

  *Remaining = Path;
  // LocateDevicePath moves Remaining past the nodes it matched, leaving the callers the part that
  // names the file. HandleProtocol runs only after success, since Handle is not set otherwise.
  if (EFI_ERROR (gBS->LocateDevicePath (Guid, Remaining, &Handle)) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, Guid, &Protocol)))
  {
    return nullptr;
  }

  return Protocol;
}

// Prefers the first PE32 section, the executable image itself, and falls back to the contents of
// the whole file.
ReadResult
ReadFromFirmwareVolume (
  EFI_DEVICE_PATH_PROTOCOL  *Path,
  FileBuffer                &File,
  UINT32                    *AuthenticationStatus
  )
{
  EFI_DEVICE_PATH_PROTOCOL       *Remaining;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  EFI_GUID                       *Name;
  EFI_FV_FILETYPE                Type;
  EFI_FV_FILE_ATTRIBUTES         Attributes;

  Fv = (EFI_FIRMWARE_VOLUME2_PROTOCOL *)ProtocolOnPath (&gEfiFirmwareVolume2ProtocolGuid, Path, &Remaining);
  // The name is null when the remaining node is not a firmware-volume file node; such a path is
  // left to the other sources.
  Name = (Fv != nullptr) ? GetFvFileNodeName (Remaining) : nullptr;
  if (Name == nullptr) {
    return ReadResult::NotRead;
  }

  if (!EFI_ERROR (Fv->ReadSection (Fv, Name, EFI_SECTION_PE32, 0, &File.Data, &File.Size, AuthenticationStatus))) {
    return ReadResult::Read;
  }

  // Returns the buffer to null so that ReadFile allocates afresh instead of writing into what the
  // failed section read may have left.
  Discard (File);
  if (!EFI_ERROR (Fv->ReadFile (Fv, Name, &File.Data, &File.Size, &Type, &Attributes, AuthenticationStatus))) {
    return ReadResult::Read;
  }

  Discard (File);
  return ReadResult::NotRead;
}

// Opens the file of one file-path node relative to Directory (closed here).
EFI_FILE_PROTOCOL *
OpenNode (
  EFI_FILE_PROTOCOL               *Directory,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  EFI_FILE_PROTOCOL  *File;
  CHAR16             *Name;
  UINTN              NameBytes;
  EFI_STATUS         Status;

  File   = nullptr;
  // Stays an error when the node is not a usable file path or memory runs out, so both cases
  // return null.
  Status = EFI_UNSUPPORTED;
  // The fixed part of the node is 4 bytes, so the shortest accepted node is 6 bytes long, with
  // room for one character.
  if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_FILEPATH_DP) &&
      (DevicePathNodeLength (Node) >= SIZE_OF_FILEPATH_DEVICE_PATH + sizeof (CHAR16)))
  {
    //
    // The name comes from outside: copy it to an aligned buffer that is
    // terminated whatever the node holds.
    //
    NameBytes = DevicePathNodeLength (Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
    Name      = (CHAR16 *)AllocateZeroPool (NameBytes + sizeof (CHAR16));
    if (Name != NULL) {
      CopyMem (Name, (CONST UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, NameBytes);
      Status = Directory->Open (Directory, &File, Name, EFI_FILE_MODE_READ, 0);
      FreePool (Name);
    }
  }

  // Runs on failure too, so a caller walking down a path holds at most one open handle and must
  // not touch the old one again.
  Directory->Close (Directory);
  return EFI_ERROR (Status) ? nullptr : File;
}

// Leaves Handle open for the caller to close. File holds data only when the result is Read.
ReadResult
ReadOpenFile (
  EFI_FILE_PROTOCOL  *Handle,
  FileBuffer         &File
  )
{
  EFI_FILE_INFO  *Info;
  UINTN          InfoSize;
  EFI_STATUS     Status;
  ReadResult     Result;

  InfoSize = 0;
  Info     = nullptr;
  // Asks for the size first, because the information record ends in a file name of variable
  // length. Any status other than EFI_BUFFER_TOO_SMALL leaves Info null, which counts as not read.
  Status   = Handle->GetInfo (Handle, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info   = (EFI_FILE_INFO *)AllocatePool (InfoSize);
    Status = (Info == NULL) ? EFI_OUT_OF_RESOURCES : Handle->GetInfo (Handle, &gEfiFileInfoGuid, &InfoSize, Info);
  }

  Result = ReadResult::NotRead;
  if (!EFI_ERROR (Status) && (Info != nullptr)) {
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Result = ReadResult::Directory;
    } else {
      File.Size = (UINTN)Info->FileSize;
      File.Data = AllocatePool (File.Size);
      // Size goes in as the capacity and comes back as the number of bytes read, so a short read
      // shortens the result.
      if ((File.Data != NULL) && !EFI_ERROR (Handle->Read (Handle, &File.Size, File.Data))) {
        Result = ReadResult::Read;
      } else {
        Discard (File);
      }
    }
  }

  if (Info != nullptr) {
    FreePool (Info);
  }

  return Result;
}

// Walks from the volume root one node at a time: for nodes "\dir" and "file.txt" it opens the
// root, then the directory, then the file relative to it. With no nodes left the root itself is
// examined.
ReadResult
ReadFromFileSystem (
  EFI_DEVICE_PATH_PROTOCOL  *Path,
  FileBuffer                &File
  )
{
  EFI_DEVICE_PATH_PROTOCOL         *Remaining;
  EFI_DEVICE_PATH_PROTOCOL         *Names;
  EFI_DEVICE_PATH_PROTOCOL         *Node;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Handle;
  ReadResult                       Result;

  FileSystem = (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)ProtocolOnPath (&gEfiSimpleFileSystemProtocolGuid, Path, &Remaining);
  if ((FileSystem == nullptr) || EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Handle))) {
    return ReadResult::NotRead;
  }

  // An aligned copy of the rest of the path, for reading its nodes.
  Names = DuplicateDevicePath (Remaining);
  if (Names == nullptr) {
    // The root is already open at this point and would leak on this early return.
    Handle->Close (Handle);
    return ReadResult::NotRead;
  }

  // A null handle stops the walk, and OpenNode has then closed the previous one, so nothing is
  // left to close.
  for (Node = Names; Handle != nullptr && !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    Handle = OpenNode (Handle, Node);
  }

  Result = ReadResult::NotRead;
  if (Handle != nullptr) {
    Result = ReadOpenFile (Handle, File);
    Handle->Close (Handle);
  }

  FreePool (Names);
  return Result;
}

// Serves both load-file protocols, which share the layout of a single function with the same
// parameters.
ReadResult
ReadFromLoadFile (
  EFI_GUID                  *Guid,
  EFI_DEVICE_PATH_PROTOCOL  *Path,
  BOOLEAN                   BootPolicy,
  FileBuffer                &File
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_LOAD_FILE_PROTOCOL    *LoadFile;

  LoadFile = (EFI_LOAD_FILE_PROTOCOL *)ProtocolOnPath (Guid, Path, &Remaining);
  // The call without a buffer only asks for the size. An answer other than EFI_BUFFER_TOO_SMALL
  // means the device does not offer this file.
  if ((LoadFile == nullptr) ||
      (LoadFile->LoadFile (LoadFile, Remaining, BootPolicy, &File.Size, nullptr) != EFI_BUFFER_TOO_SMALL))
  {
    return ReadResult::NotRead;
  }

  File.Data = AllocatePool (File.Size);
  if ((File.Data != NULL) && !EFI_ERROR (LoadFile->LoadFile (LoadFile, Remaining, BootPolicy, &File.Size, File.Data))) {
    return ReadResult::Read;
  }

  Discard (File);
  return ReadResult::NotRead;
}

ReadResult
ReadByAnyMethod (
  BOOLEAN                   BootPolicy,
  EFI_DEVICE_PATH_PROTOCOL  *Path,
  FileBuffer                &File,
  UINT32                    *AuthenticationStatus
  )
{
  ReadResult  Result;

  Result = ReadFromFirmwareVolume (Path, File, AuthenticationStatus);
  if (Result == ReadResult::NotRead) {
    Result = ReadFromFileSystem (Path, File);
  }

  // LoadFile2 is defined for requests that are not boot selections, so a boot request skips it and
  // goes to LoadFile.
  if ((Result == ReadResult::NotRead) && !BootPolicy) {
    Result = ReadFromLoadFile (&gEfiLoadFile2ProtocolGuid, Path, FALSE, File);
  }

  if (Result == ReadResult::NotRead) {
    Result = ReadFromLoadFile (&gEfiLoadFileProtocolGuid, Path, BootPolicy, File);
  }

  return Result;
}

}  // namespace

extern "C" {
VOID *
EFIAPI
ReadFileByDevicePath (
  IN BOOLEAN                         BootPolicy,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT UINTN                          *FileSize,
  OUT UINT32                         *AuthenticationStatus
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  FileBuffer                File;

  // Checked before anything is written; after this point the outputs are zeroed even when the read
  // fails.
  if ((FilePath == NULL) || (FileSize == NULL) || (AuthenticationStatus == NULL)) {
    return NULL;
  }

  *AuthenticationStatus = 0;
  *FileSize             = 0;
  // The caller's path is CONST, while the protocols take a modifiable one.
  Path                  = DuplicateDevicePath (FilePath);
  if (Path == nullptr) {
    return NULL;
  }

  if (ReadByAnyMethod (BootPolicy, Path, File, AuthenticationStatus) != ReadResult::Read) {
    // Also clears a size that a failed query may have stored, so failure reports 0 bytes along
    // with the null pointer.
    Discard (File);
  }

  FreePool (Path);
  *FileSize = File.Size;
  // The caller owns this pool buffer and releases it with FreePool.
  return File.Data;
}
}
