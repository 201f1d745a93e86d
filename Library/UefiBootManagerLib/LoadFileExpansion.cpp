/** @file
  Files served by load-file devices (network boot): the device for a path,
  the two-call LoadFile exchange, and disk images that the device turned
  into a RAM disk, whose default boot file is then read.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadFile.h>

namespace {

// Both nodes have to pass this test with the same SubType before their contents may differ, so an
// IPv4 node never pairs with an IPv6 one.
BOOLEAN
BmIsNetworkAddressNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node,
  UINT8                           SubType
  )
{
  return (DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == SubType);
}

// Rounds up to whole 4 KiB pages: 4096 bytes take 1 page, 4097 take 2, and 0 takes none.
UINTN
BmPagesFor (
  UINTN  Size
  )
{
  return EFI_SIZE_TO_PAGES (Size);
}

} // namespace

// Walks both paths in step and compares them node by node, except that two IPv4, two IPv6 or two
// URI nodes match whatever address they hold. A device path ending in an empty URI node thus
// corresponds to one that names a full URI on the same hardware.
BOOLEAN
BmNetworkPathsCorrespond (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Left,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Right
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *A = Left;
  CONST EFI_DEVICE_PATH_PROTOCOL  *B = Right;
  for ( ; !IsDevicePathEnd (A) && !IsDevicePathEnd (B); A = NextDevicePathNode (A), B = NextDevicePathNode (B)) {
    static constexpr UINT8  AddressKinds[] = { MSG_IPv4_DP, MSG_IPv6_DP, MSG_URI_DP };
    BOOLEAN                 SameKind       = FALSE;
    for (UINT8 SubType : AddressKinds) {
      SameKind = SameKind || (BmIsNetworkAddressNode (A, SubType) && BmIsNetworkAddressNode (B, SubType));
    }

    if (SameKind) {
      continue;
    }

    // Equal lengths are established first, so the byte comparison stays inside both nodes.
    if ((DevicePathNodeLength (A) != DevicePathNodeLength (B)) || (CompareMem (A, B, DevicePathNodeLength (A)) != 0)) {
      return FALSE;
    }
  }

  // The loop stops at the shorter path's end; a path that is only a prefix of the other does not
  // correspond.
  return IsDevicePathEnd (A) && IsDevicePathEnd (B);
}

VOID *
BmLoadThroughLoadFile (
  IN  EFI_HANDLE                LoadFileHandle,
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  EFI_LOAD_FILE_PROTOCOL  *LoadFile = nullptr;
  EFI_STATUS              Status    = gBS->OpenProtocol (LoadFileHandle, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile,
                                                         gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status) || (LoadFile == nullptr)) {
    return nullptr;
  }

  UINTN  Size = 0;
  // The first call passes no buffer and only asks for the size. Its status also decides the kind:
  // EFI_BUFFER_TOO_SMALL announces a plain file, EFI_WARN_FILE_SYSTEM a disk image.
  Status = LoadFile->LoadFile (LoadFile, FilePath, TRUE, &Size, nullptr);
  if ((Status != EFI_BUFFER_TOO_SMALL) && (Status != EFI_WARN_FILE_SYSTEM)) {
    return nullptr;
  }

  BOOLEAN  DiskImage = (Status == EFI_WARN_FILE_SYSTEM);
  // Taken before the second call, which may rewrite Size, so that a later FreePages gets the count
  // that was allocated.
  UINTN    Pages     = BmPagesFor (Size);
  // A disk image stays in place as the RAM disk's storage, hence whole reserved pages; a plain
  // file is an ordinary pool buffer that the caller frees.
  VOID     *Buffer   = DiskImage ? AllocateReservedPages (Pages) : AllocatePool (Size);
  if ((Buffer == nullptr) || (Size == 0)) {
    if (Buffer != nullptr) {
      DiskImage ? FreePages (Buffer, Pages) : FreePool (Buffer);
    }

    return nullptr;
  }

  Status = LoadFile->LoadFile (LoadFile, FilePath, TRUE, &Size, Buffer);
  // Warnings are not errors here, so a repeated EFI_WARN_FILE_SYSTEM counts as success.
  if (EFI_ERROR (Status)) {
    if (!DiskImage) {
      FreePool (Buffer);
      return nullptr;
    }

    // A driver that registered the disk before failing still serves it:
    // the pages go only once that registration is undone.
    EFI_DEVICE_PATH_PROTOCOL  *RamDisk = BmFindRamDiskOfLoadFile (LoadFileHandle, (EFI_PHYSICAL_ADDRESS)(UINTN)Buffer);
    if (RamDisk == nullptr) {
      FreePages (Buffer, Pages);
    } else {
      // No FreePages beside this: the release frees the pages itself after unregistering the disk.
      BmReleaseRamDisk (RamDisk);
    }

    return nullptr;
  }

  if (!DiskImage) {
    *FullPath = DuplicateDevicePath (DevicePathFromHandle (LoadFileHandle));
    // A file is not returned without its path, so a failed copy gives the buffer up too.
    if (*FullPath == nullptr) {
      FreePool (Buffer);
      return nullptr;
    }

    *FileSize = Size;
    return Buffer;
  }

  return BmLoadFromRamDiskDevice (LoadFileHandle, (EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, FullPath, FileSize);
}

VOID *
BmLoadFromRamDiskDevice (
  IN  EFI_HANDLE                LoadFileHandle,
  IN  EFI_PHYSICAL_ADDRESS      Start,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  // Start singles out the disk made from this download among others the same device may have
  // produced.
  EFI_DEVICE_PATH_PROTOCOL  *RamDisk = BmFindRamDiskOfLoadFile (LoadFileHandle, Start);
  if (RamDisk == nullptr) {
    // Nothing tells whether the driver registered the pages; freeing them
    // could pull memory out from under a live disk, so they stay reserved.
    DEBUG ((DEBUG_ERROR, "[Bds] No RAM disk found for the downloaded image; its pages stay reserved\n"));
    return nullptr;
  }

  // The RAM disk handle's path stays valid while it is registered; take a
  // copy since the release below uninstalls it.
  EFI_DEVICE_PATH_PROTOCOL  *Path = DuplicateDevicePath (RamDisk);
  if (Path == nullptr) {
    BmReleaseRamDisk (RamDisk);
    return nullptr;
  }

  VOID  *File = BmLoadDefaultFileFromDevice (Path, FullPath, FileSize);
  // Only a failed load takes the disk down; after a successful one it stays registered with its
  // pages.
  if (File == nullptr) {
    BmReleaseRamDisk (Path);
  }

  FreePool (Path);
  return File;
}

VOID *
BmLoadThroughAnyLoadFile (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = FilePath;
  EFI_HANDLE                Handle     = nullptr;
  // LocateDevicePath accepts a handle that covers just the front of the path. Only a remainder
  // that is already the end node counts as an exact match.
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiLoadFileProtocolGuid, &Remaining, &Handle)) ||
      !IsDevicePathEnd (Remaining))
  {
    // A partial match may have set Handle, which would stop the search below before its first
    // step.
    Handle = nullptr;
    UINTN       Count    = 0;
    EFI_HANDLE  *Handles = nullptr;
    if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiLoadFileProtocolGuid, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; (Index < Count) && (Handle == nullptr); Index++) {
        EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handles[Index]);
        if ((Path != nullptr) && BmNetworkPathsCorrespond (Path, FilePath)) {
          Handle = Handles[Index];
        }
      }

      FreePool (Handles);
    }
  }

  return (Handle == nullptr) ? nullptr : BmLoadThroughLoadFile (Handle, FilePath, FullPath, FileSize);
}
