/** @file
  RAM disks that a load-file driver (HTTP boot) made from a downloaded disk
  image: finding their path, their memory, and releasing them once the
  booted image returned. The pages are the boot manager's: it frees them,
  and only after the RAM disk driver let go of them.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>

namespace {

EFI_RAM_DISK_PROTOCOL  *mBmRamDisk = nullptr;

// The RAM disk node that remains of the path after its load-file handle,
// or NULL. The node is checked to be whole before a field is read.
CONST MEDIA_RAM_DISK_DEVICE_PATH *
BmRamDiskNodeBehindLoadFile (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  EFI_HANDLE                      *LoadFileHandle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE                Handle     = nullptr;
  if ((DevicePath == nullptr) ||
      EFI_ERROR (gBS->LocateDevicePath (&gEfiLoadFileProtocolGuid, &Remaining, &Handle)))
  {
    return nullptr;
  }

  if ((DevicePathType (Remaining) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Remaining) != MEDIA_RAM_DISK_DP) ||
      (DevicePathNodeLength (Remaining) < sizeof (MEDIA_RAM_DISK_DEVICE_PATH)))
  {
    return nullptr;
  }

  if (LoadFileHandle != nullptr) {
    *LoadFileHandle = Handle;
  }

  return (CONST MEDIA_RAM_DISK_DEVICE_PATH *)Remaining;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *
BmRamDiskPathOf (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FullPath
  )
{
  CONST MEDIA_RAM_DISK_DEVICE_PATH  *Node = BmRamDiskNodeBehindLoadFile (FullPath, nullptr);
  if (Node == nullptr) {
    return nullptr;
  }

  UINTN                     Length = (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)FullPath) + DevicePathNodeLength (Node);
  EFI_DEVICE_PATH_PROTOCOL  *Copy  = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Length + END_DEVICE_PATH_LENGTH);
  if (Copy != nullptr) {
    CopyMem (Copy, FullPath, Length);
    SetDevicePathEndNode ((UINT8 *)Copy + Length);
  }

  return Copy;
}

EFI_PHYSICAL_ADDRESS
BmRamDiskRangeOf (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *RamDiskPath,
  OUT UINTN                           *Pages
  )
{
  *Pages = 0;
  CONST MEDIA_RAM_DISK_DEVICE_PATH  *Node = BmRamDiskNodeBehindLoadFile (RamDiskPath, nullptr);
  if (Node == nullptr) {
    return 0;
  }

  UINT64  Start = ReadUnaligned64 ((CONST UINT64 *)&Node->StartingAddr);
  UINT64  End   = ReadUnaligned64 ((CONST UINT64 *)&Node->EndingAddr);
  // The end is inclusive; a disk that ends before it starts, or spans all
  // of memory, describes no pages that could be ours.
  if ((End < Start) || (End - Start == MAX_UINT64)) {
    return 0;
  }

  UINT64  Bytes = End - Start + 1;
  *Pages = (UINTN)(Bytes / EFI_PAGE_SIZE) + (((Bytes % EFI_PAGE_SIZE) != 0) ? 1 : 0);
  return Start;
}

EFI_STATUS
BmReleaseRamDisk (
  IN EFI_DEVICE_PATH_PROTOCOL  *RamDiskPath
  )
{
  ASSERT (RamDiskPath != NULL);
  UINTN                 Pages = 0;
  EFI_PHYSICAL_ADDRESS  Start = BmRamDiskRangeOf (RamDiskPath, &Pages);
  if (Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }

  if (mBmRamDisk == nullptr) {
    EFI_STATUS  Status = gBS->LocateProtocol (&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&mBmRamDisk);
    if (EFI_ERROR (Status) || (mBmRamDisk == nullptr)) {
      mBmRamDisk = nullptr;
      DEBUG ((DEBUG_ERROR, "[Bds] No RAM disk protocol to release the disk - %r\n", Status));
      return EFI_NOT_FOUND;
    }
  }

  // While the driver still serves the disk, its memory must stay: freeing
  // it would hand live blocks to the next allocation.
  EFI_STATUS  Status = mBmRamDisk->Unregister (RamDiskPath);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[Bds] RAM disk not unregistered, its pages are kept - %r\n", Status));
    return Status;
  }

  return gBS->FreePages (Start, Pages);
}

EFI_DEVICE_PATH_PROTOCOL *
BmFindRamDiskOfLoadFile (
  IN EFI_HANDLE            LoadFileHandle,
  IN EFI_PHYSICAL_ADDRESS  Start
  )
{
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Found = nullptr;
  for (UINTN Index = 0; (Index < Count) && (Found == nullptr); Index++) {
    EFI_DEVICE_PATH_PROTOCOL          *Path  = DevicePathFromHandle (Handles[Index]);
    EFI_HANDLE                        Owner  = nullptr;
    CONST MEDIA_RAM_DISK_DEVICE_PATH  *Node  = BmRamDiskNodeBehindLoadFile (Path, &Owner);
    // The whole disk, not one of its partitions.
    if ((Node != nullptr) && (Owner == LoadFileHandle) && IsDevicePathEnd (NextDevicePathNode (Node)) &&
        (ReadUnaligned64 ((CONST UINT64 *)&Node->StartingAddr) == Start))
    {
      Found = Path;
    }
  }

  FreePool (Handles);
  return Found;
}
