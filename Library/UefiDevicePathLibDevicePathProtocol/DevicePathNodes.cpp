/** @file
  Device-path nodes read and written in place, and path validation.
**/
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

/// Most nodes a valid path may have; 0 for no limit.
static constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumDevicePathNodeCount = 0;

extern "C" {
// Reads and writes the header fields of device-path nodes in place, allocating nothing. Each node
// states its own length, so a path is walked by adding that length to the address until the end
// node of the entire path. The small accessors assert only that the pointer is not null;
// IsDevicePathValid is the walk that also checks the lengths.
UINT8
EFIAPI
DevicePathType (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Type;
}

UINT8
EFIAPI
DevicePathSubType (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType;
}

UINTN
EFIAPI
DevicePathNodeLength (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  // The length is two bytes at an address that may be odd, hence the unaligned read.
  return ReadUnaligned16 ((CONST UINT16 *)&((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Length[0]);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
NextDevicePathNode (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  // A length of 0 gives the same node again, so a loop needs the length checked before it steps.
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength (Node));
}

BOOLEAN
EFIAPI
IsDevicePathEndType (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  return (BOOLEAN)(DevicePathType (Node) == END_DEVICE_PATH_TYPE);
}

BOOLEAN
EFIAPI
IsDevicePathEnd (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  // An end-of-instance node has the end type too, but more nodes follow it; the subtype tells them
  // apart.
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE));
}

BOOLEAN
EFIAPI
IsDevicePathValid (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN       UINTN                     MaxSize
  )
{
  UINTN  Count;
  UINTN  Size;
  UINTN  NodeLength;

  ASSERT (DevicePath != NULL);

  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  }

  // Not even the end node fits.
  if (MaxSize < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }

  for (Count = 0, Size = 0; !IsDevicePathEnd (DevicePath); DevicePath = NextDevicePathNode (DevicePath)) {
    NodeLength = DevicePathNodeLength (DevicePath);
    if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }

    // Keeps the sum from wrapping to a small value that would pass the room check below.
    if (NodeLength > MAX_UINTN - Size) {
      return FALSE;
    }

    // A 6-byte node makes Size 6: with MaxSize 10 it passes (6 > 6 is false), with 9 it fails (6 >
    // 5).
    Size += NodeLength;

    // Room must stay for the end node.
    if (Size > MaxSize - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }

    if (FixedPcdGet32 (PcdMaximumDevicePathNodeCount) > 0) {
      Count++;
      // The end node counts too: a limit of 3 leaves two nodes before it.
      if (Count >= FixedPcdGet32 (PcdMaximumDevicePathNodeCount)) {
        return FALSE;
      }
    }
  }

  return (BOOLEAN)(DevicePathNodeLength (DevicePath) == sizeof (EFI_DEVICE_PATH_PROTOCOL));
}

UINT16
EFIAPI
SetDevicePathNodeLength (
  IN OUT VOID  *Node,
  IN UINTN     Length
  )
{
  ASSERT (Node != NULL);
  ASSERT ((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000));
  return WriteUnaligned16 ((UINT16 *)&((EFI_DEVICE_PATH_PROTOCOL *)Node)->Length[0], (UINT16)Length);
}

VOID
EFIAPI
SetDevicePathEndNode (
  OUT VOID  *Node
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *End;

  ASSERT (Node != NULL);
  End          = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  End->Type    = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength (Node, END_DEVICE_PATH_LENGTH);
}
}
