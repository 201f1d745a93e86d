/** @file
  Hard-drive short forms (a partition named by its number and signature,
  followed by a file): the partitions found are remembered, most recently
  used first, in the "HDDP" variable so that the next boot finds them
  without connecting every controller.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>

namespace {

constexpr UINT32  mBmPartitionCacheAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The first hard-drive node of the path that is whole, or NULL.
CONST HARDDRIVE_DEVICE_PATH *
BmFirstHardDriveNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_HARDDRIVE_DP)) {
      return (DevicePathNodeLength (Node) >= sizeof (HARDDRIVE_DEVICE_PATH)) ?
             (CONST HARDDRIVE_DEVICE_PATH *)Node : nullptr;
    }
  }

  return nullptr;
}

VOID
BmWritePartitionCache (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Cache
  )
{
  gRT->SetVariable ((CHAR16 *)u"HDDP", &PartitionPathCacheVariableGuid, mBmPartitionCacheAttributes,
                    (Cache == nullptr) ? 0 : GetDevicePathSize (Cache), const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Cache));
}

// Remembers the path first in the cache and writes the cache; a cache that
// cannot be rebuilt is left as it was.
VOID
BmRememberAndWrite (
  EFI_DEVICE_PATH_PROTOCOL  *Cache,
  EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Updated = nullptr;
  if (!EFI_ERROR (BmRememberPartitionPath (Cache, Path, &Updated))) {
    BmWritePartitionCache (Updated);
    FreePool (Updated);
  }
}

} // namespace

EFI_GUID  PartitionPathCacheVariableGuid = PARTITION_PATH_CACHE_VARIABLE_GUID;

BOOLEAN
BmPartitionNodeMatches (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *BlockPath,
  IN CONST HARDDRIVE_DEVICE_PATH     *Node
  )
{
  CONST HARDDRIVE_DEVICE_PATH  *Found = BmFirstHardDriveNode (BlockPath);
  if ((Found == nullptr) || (Node == nullptr)) {
    return FALSE;
  }

  // Start and size are not compared: a partition that was moved is still
  // the one its signature names.
  return (ReadUnaligned32 (&Found->PartitionNumber) == ReadUnaligned32 (&Node->PartitionNumber)) &&
         (Found->MBRType == Node->MBRType) && (Found->SignatureType == Node->SignatureType) &&
         (CompareMem (Found->Signature, Node->Signature, sizeof (Node->Signature)) == 0);
}

EFI_STATUS
BmRememberPartitionPath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Cache OPTIONAL,
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Updated
  )
{
  *Updated = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Rest  = nullptr;
  BOOLEAN                   Owned  = FALSE;
  if ((Cache != nullptr) && BmPathHasInstance (Cache, Path)) {
    EFI_STATUS  Status = BmCopyUnmatchedInstances (Cache, Path, &Rest);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Owned = TRUE;
  } else {
    Rest = Cache;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Front = DuplicateDevicePath (Path);
  if ((Front != nullptr) && (Rest != nullptr)) {
    EFI_DEVICE_PATH_PROTOCOL  *Joined = AppendDevicePathInstance (Front, Rest);
    FreePool (Front);
    Front = Joined;
  }

  if (Owned && (Rest != nullptr)) {
    FreePool (Rest);
  }

  if (Front == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Keep the first instances only: the end node of the last one kept
  // becomes the end of the whole path.
  UINTN  Instances = 1;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Front; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == END_DEVICE_PATH_TYPE) && (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
      if (Instances == BM_PARTITION_CACHE_LIMIT) {
        SetDevicePathEndNode (Node);
        break;
      }

      Instances++;
    }
  }

  *Updated = Front;
  return EFI_SUCCESS;
}

VOID *
BmResolvePartitionShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  )
{
  if (DevicePathNodeLength (FilePath) < sizeof (HARDDRIVE_DEVICE_PATH)) {
    return nullptr;
  }

  CONST HARDDRIVE_DEVICE_PATH  *Node = (CONST HARDDRIVE_DEVICE_PATH *)FilePath;
  EFI_DEVICE_PATH_PROTOCOL     *Rest = NextDevicePathNode (FilePath);

  EFI_DEVICE_PATH_PROTOCOL  *Cache  = nullptr;
  EFI_STATUS                Status  = BmReadDevicePathVariable (u"HDDP", &PartitionPathCacheVariableGuid, &Cache,
                                                                 nullptr);
  if (Status == EFI_VOLUME_CORRUPTED) {
    DEBUG ((DEBUG_INFO, "[Bds] Dropping an invalid HDDP\n"));
    BmWritePartitionCache (nullptr);
  }

  VOID                      *File   = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Cursor = Cache;
  for (UINTN Position = 0; (Cursor != nullptr) && (File == nullptr); Position++) {
    UINTN                     Size      = 0;
    EFI_DEVICE_PATH_PROTOCOL  *Instance = GetNextDevicePathInstance (&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }

    if (BmPartitionNodeMatches (Instance, Node) && !EFI_ERROR (BmConnectDevicePath (Instance, nullptr))) {
      EFI_DEVICE_PATH_PROTOCOL  *Joined = AppendDevicePath (Instance, Rest);
      if (Joined != nullptr) {
        File = BmExpandLoadOption (Joined, FullPath, FileSize, Depth);
        FreePool (Joined);
      }

      if ((File != nullptr) && (Position != 0)) {
        BmRememberAndWrite (Cache, Instance);
      }
    }

    FreePool (Instance);
  }

  if (File == nullptr) {
    // Not cached, or the cached partition moved: look at every partition.
    BmConnectAll ();
    UINTN       Count    = 0;
    EFI_HANDLE  *Handles = nullptr;
    if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
        EFI_DEVICE_PATH_PROTOCOL  *BlockPath = DevicePathFromHandle (Handles[Index]);
        if ((BlockPath == nullptr) || !BmPartitionNodeMatches (BlockPath, Node)) {
          continue;
        }

        EFI_DEVICE_PATH_PROTOCOL  *Joined = AppendDevicePath (BlockPath, Rest);
        if (Joined != nullptr) {
          File = BmExpandLoadOption (Joined, FullPath, FileSize, Depth);
          FreePool (Joined);
        }

        if (File != nullptr) {
          BmRememberAndWrite (Cache, BlockPath);
        }
      }

      FreePool (Handles);
    }
  }

  if (Cache != nullptr) {
    FreePool (Cache);
  }

  return File;
}
