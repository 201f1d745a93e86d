/** @file
  The RAM disk protocol: Register makes a block device of a memory range,
  Unregister removes it by the RAM disk node of its device path.

  Both are called by other drivers and the boot manager, so every argument
  is checked before it is used: the range must lie below 2^64 with room for
  a whole last block, and paths handed back must be well formed.
**/
#include "Memvolume.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

BOOLEAN
IsRangeAcceptable (
  UINT64  RamDiskBase,
  UINT64  RamDiskSize
  )
{
  // A sum that wraps around 2^64 lies above the limit as well.
  return (RamDiskSize <= RAM_DISK_MAX_END) && (RamDiskBase <= RAM_DISK_MAX_END - RamDiskSize);
}

/// A registered disk whose device path has the same bytes, or nullptr.
RamDiskInstance *
FindDiskByPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  UINTN       Size;
  LIST_ENTRY  *Link;

  Size = GetDevicePathSize (DevicePath);
  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link);
       Link = ListNextNode (&mRegisteredRamDisks, Link)) {
    RamDiskInstance  *Disk = RAM_DISK_FROM_LINK (Link);
    if ((GetDevicePathSize (Disk->DevicePath) == Size) && (CompareMem (Disk->DevicePath, DevicePath, Size) == 0)) {
      return Disk;
    }
  }

  return nullptr;
}

/// The disk that a RAM disk node names (start, end and type), or nullptr.
RamDiskInstance *
FindDiskByNode (
  CONST RamDiskDevicePathNode  *Node
  )
{
  UINT64      Start;
  UINT64      End;
  LIST_ENTRY  *Link;

  Start = ReadUnaligned64 ((CONST UINT64 *)Node->StartingAddr);
  End   = ReadUnaligned64 ((CONST UINT64 *)Node->EndingAddr);
  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link);
       Link = ListNextNode (&mRegisteredRamDisks, Link)) {
    RamDiskInstance  *Disk = RAM_DISK_FROM_LINK (Link);
    if ((Disk->StartingAddr == Start) && (Disk->StartingAddr + Disk->Size - 1 == End) &&
        CompareGuid (&Disk->TypeGuid, &Node->TypeGuid)) {
      return Disk;
    }
  }

  return nullptr;
}

/// The first RAM disk node of a well-formed path, or nullptr. A node with
/// the RAM disk type but another length is not one.
CONST RamDiskDevicePathNode *
FirstRamDiskNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;

  for (Node = DevicePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_RAM_DISK_DP) &&
        (DevicePathNodeLength (Node) == sizeof (RamDiskDevicePathNode))) {
      return (CONST RamDiskDevicePathNode *)Node;
    }
  }

  return nullptr;
}

EFI_STATUS
InstallDiskProtocols (
  RamDiskInstance  *Disk
  )
{
  return gBS->InstallMultipleProtocolInterfaces (
                &Disk->Handle,
                &gEfiBlockIoProtocolGuid, &Disk->BlockIo,
                &gEfiBlockIo2ProtocolGuid, &Disk->BlockIo2,
                &gEfiDevicePathProtocolGuid, Disk->DevicePath,
                NULL
                );
}

VOID
FreeDisk (
  RamDiskInstance  *Disk
  )
{
  if (Disk->CreateMethod == RAM_DISK_CREATED_BY_FORM) {
    FreePool ((VOID *)(UINTN)Disk->StartingAddr);
  }

  FreePool (Disk->DevicePath);
  FreePool (Disk);
}

/// Takes a registered disk out of the system: protocols, NFIT, list,
/// memory. When a driver on the disk refuses to let go of its protocols the
/// disk stays registered and usable: freeing it would leave the handle
/// pointing into freed memory.
EFI_STATUS
RemoveDisk (
  RamDiskInstance  *Disk
  )
{
  EFI_STATUS  Status;

  Status = gBS->UninstallMultipleProtocolInterfaces (
                  Disk->Handle,
                  &gEfiBlockIoProtocolGuid, &Disk->BlockIo,
                  &gEfiBlockIo2ProtocolGuid, &Disk->BlockIo2,
                  &gEfiDevicePathProtocolGuid, Disk->DevicePath,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Disk->InNfit) {
    RamDiskWithdrawNfit (Disk);
  }

  ListRemoveEntry (&Disk->ThisInstance);
  FreeDisk (Disk);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" {

EFI_STATUS
EFIAPI
RamDiskAdd (
  IN  UINT64                    RamDiskBase,
  IN  UINT64                    RamDiskSize,
  IN  EFI_GUID                  *RamDiskType,
  IN  EFI_DEVICE_PATH_PROTOCOL  *ParentDevicePath OPTIONAL,
  OUT EFI_DEVICE_PATH_PROTOCOL  **DevicePath
  )
{
  RamDiskInstance             *Disk;
  RamDiskDevicePathNode  Node;
  EFI_DEVICE_PATH_PROTOCOL    *Copy;
  EFI_STATUS                  Status;

  if ((RamDiskSize == 0) || (RamDiskType == NULL) || (DevicePath == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!IsRangeAcceptable (RamDiskBase, RamDiskSize)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((ParentDevicePath != NULL) && !IsDevicePathValid (ParentDevicePath, 0)) {
    return EFI_INVALID_PARAMETER;
  }

  Disk = (RamDiskInstance *)AllocateZeroPool (sizeof (RamDiskInstance));
  if (Disk == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Disk->Signature    = RAM_DISK_INSTANCE_SIGNATURE;
  Disk->StartingAddr = RamDiskBase;
  Disk->Size         = RamDiskSize;
  CopyGuid (&Disk->TypeGuid, RamDiskType);
  InitListHead (&Disk->ThisInstance);

  RamDiskInitDeviceNode (Disk, &Node);
  Disk->DevicePath = AppendDevicePathNode (ParentDevicePath, &Node.Header);
  if (Disk->DevicePath == nullptr) {
    FreePool (Disk);
    return EFI_OUT_OF_RESOURCES;
  }

  if (FindDiskByPath (Disk->DevicePath) != nullptr) {
    *DevicePath = nullptr;
    FreeDisk (Disk);
    return EFI_ALREADY_STARTED;
  }

  // The caller owns what it is given and may free it at once, so it gets a
  // copy of the path the handle carries.
  Copy = DuplicateDevicePath (Disk->DevicePath);
  if (Copy == nullptr) {
    FreeDisk (Disk);
    return EFI_OUT_OF_RESOURCES;
  }

  RamDiskSetupBlockIo (Disk);
  Status = InstallDiskProtocols (Disk);
  if (EFI_ERROR (Status)) {
    FreePool (Copy);
    FreeDisk (Disk);
    return Status;
  }

  *DevicePath = Copy;

  ListInsertTail (&mRegisteredRamDisks, &Disk->ThisInstance);
  gBS->ConnectController (Disk->Handle, nullptr, nullptr, TRUE);

  if ((mAcpiTableProtocol != NULL) && (mAcpiSdtProtocol != NULL)) {
    RamDiskPublishNfit (Disk);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RamDiskRemove (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CONST RamDiskDevicePathNode  *Node;
  RamDiskInstance                   *Disk;

  if ((DevicePath == NULL) || !IsDevicePathValid (DevicePath, 0)) {
    return EFI_INVALID_PARAMETER;
  }

  Node = FirstRamDiskNode (DevicePath);
  if (Node == nullptr) {
    return EFI_UNSUPPORTED;
  }

  Disk = FindDiskByNode (Node);
  if (Disk == nullptr) {
    return EFI_NOT_FOUND;
  }

  return RemoveDisk (Disk);
}

EFI_STATUS
RamDiskRemoveAll (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_STATUS  Answer;
  LIST_ENTRY  *Link;
  LIST_ENTRY  *Next;

  Answer = EFI_SUCCESS;
  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link); Link = Next) {
    Next   = ListNextNode (&mRegisteredRamDisks, Link);
    Status = RemoveDisk (RAM_DISK_FROM_LINK (Link));
    if (EFI_ERROR (Status)) {
      Answer = Status;
    }
  }

  return Answer;
}

}
