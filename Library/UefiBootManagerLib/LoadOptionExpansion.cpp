/** @file
  Turning a boot option's device path into the whole file it names and the
  full path it is read from: the rules for a device without a file, short
  forms (partition, file, URI, USB), firmware-volume files, load-file
  devices, and plain full paths.

  Every short form expands into a longer path that is expanded again. A
  device can claim a path that starts with its own kind of short form, so
  the depth of that recursion is bounded.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Enough for every real nesting (a RAM disk's partition found through a
// load file found through a URI); a loop of short forms stops here.
constexpr UINTN  mBmExpansionDepthLimit = 8;

// Starts with a backslash because BuildFileDevicePath appends it as a file path from the root of
// the file system. The name is fixed, so the same file is tried on each device that is given
// without one.
CONST CHAR16  mBmDefaultBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// Compares type and subtype only. Callers that go on to read a node's payload have to check its
// length themselves, as BmIsFirmwareVolumeFilePath does.
BOOLEAN
BmIsNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node,
  UINT8                           Type,
  UINT8                           SubType
  )
{
  return (DevicePathType (Node) == Type) && (DevicePathSubType (Node) == SubType);
}

// Reads the file of the path with boot policy; on success *FullPath is a
// copy of the path.
VOID *
BmReadWholeFile (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  EFI_DEVICE_PATH_PROTOCOL        **FullPath,
  UINTN                           *FileSize
  )
{
  // The read has to supply an authentication status, but nothing here looks at it; success is
  // judged by the returned buffer alone.
  UINT32  AuthenticationStatus = 0;
  VOID    *File                = ReadFileByDevicePath (TRUE, Path, FileSize, &AuthenticationStatus);
  if (File == nullptr) {
    *FileSize = 0;
    return nullptr;
  }

  *FullPath = DuplicateDevicePath (Path);
  // A file without its path counts as a failure, so the buffer is released and the size cleared.
  // Callers therefore see either both results or neither.
  if (*FullPath == nullptr) {
    FreePool (File);
    *FileSize = 0;
    return nullptr;
  }

  return File;
}

// Handles of the protocol, in LocateHandleBuffer order; NULL when none.
EFI_HANDLE *
BmHandlesWith (
  EFI_GUID  *Protocol,
  UINTN     *Count
  )
{
  EFI_HANDLE  *Handles = nullptr;
  *Count = 0;
  // The count is cleared again on failure because the call may have written to it, and callers
  // loop up to Count without testing the returned pointer first.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }

  return Handles;
}

// Expands Prefix + Rest (Rest a path, possibly only its end node).
VOID *
BmExpandJoined (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Rest,
  EFI_DEVICE_PATH_PROTOCOL        **FullPath,
  UINTN                           *FileSize,
  UINTN                           Depth
  )
{
  // The joined path is a new allocation that is needed only during the expansion. It can be freed
  // afterwards because *FullPath, when set, is a separate path.
  EFI_DEVICE_PATH_PROTOCOL  *Joined = AppendDevicePath (Prefix, Rest);
  if (Joined == nullptr) {
    return nullptr;
  }

  // Depth is passed on unchanged, since BmExpandLoadOption does the counting. Every caller must
  // hand down the value it was given, or the recursion limit stops working.
  VOID  *File = BmExpandLoadOption (Joined, FullPath, FileSize, Depth);
  FreePool (Joined);
  return File;
}

// The default boot file of one file-system handle.
VOID *
BmLoadDefaultFileOfFileSystem (
  EFI_HANDLE                FileSystem,
  EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  UINTN                     *FileSize
  )
{
  // On success this path itself becomes *FullPath and belongs to the caller, so unlike in
  // BmReadWholeFile no copy is made. It is freed here only when the read fails.
  EFI_DEVICE_PATH_PROTOCOL  *Path = BuildFileDevicePath (FileSystem, mBmDefaultBootFile);
  if (Path == nullptr) {
    return nullptr;
  }

  UINT32  AuthenticationStatus = 0;
  VOID    *File                = ReadFileByDevicePath (TRUE, Path, FileSize, &AuthenticationStatus);
  if (File == nullptr) {
    FreePool (Path);
    *FileSize = 0;
    return nullptr;
  }

  *FullPath = Path;
  return File;
}

// The return value tells whether the handle has usable block I/O, not whether its media is
// removable; that answer goes to *Removable, which is left untouched on FALSE.
// BmResolveFileShortForm needs both facts to sort handles into its passes.
BOOLEAN
BmIsRemovableBlockDevice (
  EFI_HANDLE  Handle,
  BOOLEAN     *Removable
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      (BlockIo == nullptr) || (BlockIo->Media == nullptr))
  {
    return FALSE;
  }

  *Removable = BlockIo->Media->RemovableMedia;
  return TRUE;
}

} // namespace

// Finds the default boot file on a device whose path names no file. A path that ends at a file
// system is served directly. Otherwise the block device is connected and read once, and the file
// systems whose paths begin with DevicePath are tried in handle order until one yields the file.
VOID *
BmLoadDefaultFileFromDevice (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = DevicePath;
  EFI_HANDLE                Handle     = nullptr;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle))) {
    // Nodes left over after the file system mean that the path already names something on it, so
    // the default file does not apply.
    if (!IsDevicePathEnd (Remaining)) {
      return nullptr;
    }

    return BmLoadDefaultFileOfFileSystem (Handle, FullPath, FileSize);
  }

  // A block device whose file systems are not there yet.
  Remaining = DevicePath;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &Handle))) {
    return nullptr;
  }

  // The recursive connect lets partition and file-system drivers bind beneath the disk. Its status
  // is not needed: if nothing was bound, the search below simply finds no matching handle.
  gBS->ConnectController (Handle, nullptr, nullptr, TRUE);

  // Reading the first block makes a media change known to the drivers.
  EFI_BLOCK_IO_PROTOCOL  *BlockIo = nullptr;
  // The block size is tested as well because it sets the size of the buffer allocated next.
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      (BlockIo == nullptr) || (BlockIo->Media == nullptr) || (BlockIo->Media->BlockSize == 0))
  {
    return nullptr;
  }

  VOID  *Block = AllocatePool (BlockIo->Media->BlockSize);
  if (Block == nullptr) {
    return nullptr;
  }

  // Neither the data nor the status is used; the read matters only for its effect on the drivers.
  // It has to come before the handles are collected, since a media change can replace the file
  // systems on the device.
  BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
  FreePool (Block);

  UINTN                     PrefixSize = GetDevicePathSize (DevicePath);
  UINTN                     Count      = 0;
  EFI_HANDLE                *Handles   = BmHandlesWith (&gEfiSimpleFileSystemProtocolGuid, &Count);
  VOID                      *File      = nullptr;
  // A valid path has at least an end node. Anything smaller would make the subtraction in the
  // comparison below wrap around, so the loop is disabled while the handle buffer is still freed
  // as usual.
  if (PrefixSize < END_DEVICE_PATH_LENGTH) {
    Count = 0;
  }

  for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handles[Index]);
    // The end node is left out of the comparison so that children of the device match too. With a
    // 30-byte DevicePath and its 4-byte end node, 26 bytes are compared, and a partition path that
    // continues after them is accepted. The size test keeps the comparison within Path.
    if ((Path != nullptr) && (GetDevicePathSize (Path) >= PrefixSize) &&
        (CompareMem (Path, DevicePath, PrefixSize - END_DEVICE_PATH_LENGTH) == 0))
    {
      File = BmLoadDefaultFileOfFileSystem (Handles[Index], FullPath, FileSize);
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return File;
}

// Accepts two forms: a path that leads through an installed firmware volume, and a memory-mapped
// node followed by exactly one firmware file node. The second needs no matching volume, because
// BmLoadFromFirmwareVolumePath searches the volumes for the file.
BOOLEAN
BmIsFirmwareVolumeFilePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = DevicePath;
  EFI_HANDLE                Handle     = nullptr;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle))) {
    return TRUE;
  }

  if (!BmIsNode (DevicePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return FALSE;
  }

  EFI_DEVICE_PATH_PROTOCOL  *File = NextDevicePathNode (DevicePath);
  // The length test comes before the step to the next node, so a file node too short to hold its
  // file name is refused.
  return BmIsNode (File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
         (DevicePathNodeLength (File) >= sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) &&
         IsDevicePathEnd (NextDevicePathNode (File));
}

// Expects a path that BmIsFirmwareVolumeFilePath has accepted. When no volume matches, the code
// takes the second node for the file node without checking it again.
VOID *
BmLoadFromFirmwareVolumePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = DevicePath;
  EFI_HANDLE                Handle     = nullptr;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle))) {
    return BmReadWholeFile (DevicePath, FullPath, FileSize);
  }

  // The memory-mapped short form: the file node on the running image's
  // own volume first, then on every other volume.
  EFI_DEVICE_PATH_PROTOCOL   *FileNode = NextDevicePathNode (DevicePath);
  // Stays null when the running image's device is not known. In that case the loop below skips no
  // volume on its account.
  EFI_HANDLE                 Own       = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded   = nullptr;
  VOID                       *File     = nullptr;
  if (!EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) &&
      (Loaded != nullptr))
  {
    Own = Loaded->DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL  *OwnPath = (Own == nullptr) ? nullptr : DevicePathFromHandle (Own);
    if (OwnPath != nullptr) {
      // Only the single file node is appended, so the address range of the original memory-mapped
      // node is dropped and the file is looked up by its name alone.
      EFI_DEVICE_PATH_PROTOCOL  *Path = AppendDevicePathNode (OwnPath, FileNode);
      if (Path != nullptr) {
        File = BmReadWholeFile (Path, FullPath, FileSize);
        FreePool (Path);
      }
    }
  }

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmHandlesWith (&gEfiFirmwareVolume2ProtocolGuid, &Count);
  for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *VolumePath = DevicePathFromHandle (Handles[Index]);
    // The image's own volume has already been tried above, so reading it again could only repeat
    // that failure.
    if ((Handles[Index] == Own) || (VolumePath == nullptr)) {
      continue;
    }

    EFI_DEVICE_PATH_PROTOCOL  *Path = AppendDevicePathNode (VolumePath, FileNode);
    if (Path != nullptr) {
      File = BmReadWholeFile (Path, FullPath, FileSize);
      FreePool (Path);
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return File;
}

// Joins the file path to each file system in turn and expands the result again, stopping at the
// first one that yields a file. Within a pass the handle order decides.
VOID *
BmResolveFileShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  )
{
  // A bare file path does not say which device it is on, so every device has to be connected
  // before the file systems are listed.
  BmConnectAll ();

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmHandlesWith (&gEfiSimpleFileSystemProtocolGuid, &Count);
  VOID        *File    = nullptr;
  // Removable media first, then fixed ones, then file systems without
  // block I/O.
  for (UINTN Pass = 0; (Pass < 3) && (File == nullptr); Pass++) {
    for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
      BOOLEAN  Removable = FALSE;
      BOOLEAN  HasBlocks = BmIsRemovableBlockDevice (Handles[Index], &Removable);
      // The three conditions exclude each other, so each handle belongs to exactly one pass. A USB
      // stick with Removable TRUE is tried in pass 0, a fixed disk in pass 1, and a file system
      // without block I/O in pass 2.
      BOOLEAN  InPass    = (Pass == 0) ? (HasBlocks && Removable) :
                           (Pass == 1) ? (HasBlocks && !Removable) : !HasBlocks;
      EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handles[Index]);
      if (InPass && (Path != nullptr)) {
        File = BmExpandJoined (Path, FilePath, FullPath, FileSize, Depth);
      }
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return File;
}

// Offers the URI path to each load-file device until one returns a file. It takes no Depth because
// it does not call BmExpandLoadOption itself.
VOID *
BmResolveUriShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  BmConnectAll ();

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmHandlesWith (&gEfiLoadFileProtocolGuid, &Count);
  VOID        *File    = nullptr;
  for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
    File = BmLoadThroughLoadFile (Handles[Index], FilePath, FullPath, FileSize);
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return File;
}

// The central dispatcher: it connects the path, then tests its forms in a fixed order and hands it
// to the matching resolver. Once a form matches, that resolver's result is final, even when it is
// null. The partition, file and USB resolvers receive Depth for the longer paths they expand in
// turn.
VOID *
BmExpandLoadOption (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  )
{
  *FullPath = nullptr;
  *FileSize = 0;
  // The entry point passes 0, so depths 0 to 7 are expanded and a call at depth 8 is refused. Only
  // that case is logged; a null path fails quietly. Both outputs are already cleared by then.
  if ((FilePath == nullptr) || (Depth >= mBmExpansionDepthLimit)) {
    if (FilePath != nullptr) {
      DEBUG ((DEBUG_ERROR, "[Bds] Device path expansion nested too deep\n"));
    }

    return nullptr;
  }

  // Raised once here, before any resolver is called, so that each nested expansion arrives one
  // level deeper.
  Depth++;
  BmConnectDevicePath (FilePath, nullptr);

  // A device without a file: its default boot file.
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = FilePath;
  EFI_HANDLE                Handle     = nullptr;
  EFI_STATUS                Status     = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining,
                                                                &Handle);
  // Remaining is both input and output of the lookup, so it has to point at the whole path again
  // before the second search.
  if (EFI_ERROR (Status)) {
    Remaining = FilePath;
    Status    = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &Handle);
  }

  // Nothing remaining means that the path stops at the device itself. If nodes remain, they may
  // name a file, and the path goes on to the tests below.
  if (!EFI_ERROR (Status) && IsDevicePathEnd (Remaining)) {
    return BmLoadDefaultFileFromDevice (FilePath, FullPath, FileSize);
  }

  if (BmIsNode (FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    return BmResolvePartitionShortForm (FilePath, FullPath, FileSize, Depth);
  }

  if (BmIsNode (FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return BmResolveFileShortForm (FilePath, FullPath, FileSize, Depth);
  }

  if (BmIsNode (FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return BmResolveUriShortForm (FilePath, FullPath, FileSize);
  }

  // The other short forms are recognised by the first node only, but a USB short-form node may
  // follow other nodes, so the whole path is searched. The first such node decides the result.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = FilePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if (BmIsUsbShortFormNode (Node)) {
      VOID  *File = BmResolveUsbShortForm (FilePath, Node, FullPath, FileSize, Depth);
      // Only a path that begins with the USB node gets a second try after its devices are
      // connected. When other nodes come before it, they name a real location, which
      // BmConnectDevicePath was already asked to connect.
      if ((File == nullptr) && (Node == FilePath)) {
        BmConnectUsbShortFormPath (FilePath);
        File = BmResolveUsbShortForm (FilePath, Node, FullPath, FileSize, Depth);
      }

      return File;
    }
  }

  if (BmIsFirmwareVolumeFilePath (FilePath)) {
    return BmLoadFromFirmwareVolumePath (FilePath, FullPath, FileSize);
  }

  // The lookup is repeated because Remaining has been moved and the earlier status may describe
  // block I/O instead. Without a file system along the path, the file can only come from a
  // load-file device.
  Remaining = FilePath;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle))) {
    return BmLoadThroughAnyLoadFile (FilePath, FullPath, FileSize);
  }

  return BmReadWholeFile (FilePath, FullPath, FileSize);
}

// Public entry to the expansion. On success the caller owns both the returned file and *FullPath
// and frees each from pool; on failure it gets null, a null path and a size of 0.
extern "C" VOID *
EFIAPI
BmGetLoadOptionBuffer (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  ASSERT (FilePath != NULL);
  ASSERT (FullPath != NULL);
  ASSERT (FileSize != NULL);
  // ASSERT may be compiled out, so the output pointers are tested again before they are written. A
  // null FilePath needs no test here, since BmExpandLoadOption returns null for it.
  if ((FullPath == nullptr) || (FileSize == nullptr)) {
    return nullptr;
  }

  VOID  *File = BmExpandLoadOption (FilePath, FullPath, FileSize, 0);
  if (File == nullptr) {
    // BmExpandLoadOption clears *FullPath on entry, so a value found here was set during the
    // expansion and never comes from the caller.
    if (*FullPath != nullptr) {
      FreePool (*FullPath);
    }

    *FullPath = nullptr;
    *FileSize = 0;
  }

  return File;
}
