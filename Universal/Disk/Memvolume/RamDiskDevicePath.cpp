/** @file
  The RAM disk device-path node: building it for a disk and finding it in a
  path a caller hands back.
**/
#include "Memvolume.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>

extern "C" {

VOID
RamDiskInitDeviceNode (
  IN  CONST RamDiskInstance   *Instance,
  OUT RamDiskDevicePathNode  *Node
  )
{
  Node->Header.Type    = MEDIA_DEVICE_PATH;
  Node->Header.SubType = MEDIA_RAM_DISK_DP;
  SetDevicePathNodeLength (&Node->Header, sizeof (RamDiskDevicePathNode));
  WriteUnaligned64 ((UINT64 *)Node->StartingAddr, Instance->StartingAddr);
  WriteUnaligned64 ((UINT64 *)Node->EndingAddr, Instance->StartingAddr + Instance->Size - 1);
  CopyGuid (&Node->TypeGuid, &Instance->TypeGuid);
  Node->Instance = Instance->InstanceNumber;
}

}
