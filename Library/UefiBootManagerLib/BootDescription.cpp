/** @file
  Descriptions of bootable devices: a USB device's strings, a disk's ATA
  identify or SCSI inquiry data, a network device's MAC address and kind,
  a load file's path name, or the class its device path shows.

  Identify, inquiry and string data come from the device: fields are read
  at their fixed offsets from a buffer of the full size, and every text is
  built within its own buffer.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

// BmGetBootDescription turns a handle into text by trying five describers in a fixed order, from
// the device's own strings down to a class name, and stops at the first that returns text. A
// describer returns null to pass the handle on, otherwise a pool buffer that is freed once its
// text is copied behind "UEFI ". The handlers linked on this list then see the result and may
// replace it. Nothing here keeps a pointer to the text finally returned.
LIST_ENTRY  mBmPlatformDescriptionHandlers = INITIALIZE_LIST_HEAD_VARIABLE (mBmPlatformDescriptionHandlers);

namespace {

// Offsets and lengths are in bytes: the model starts at word 27 of the identify data, the serial
// number at word 10. The ATA lengths must stay even, because the swapped copy would read one byte
// past a field of odd length.
constexpr UINTN  mBmAtaModelAt      = 54;
constexpr UINTN  mBmAtaModelLength  = 40;
constexpr UINTN  mBmAtaSerialAt     = 20;
constexpr UINTN  mBmAtaSerialLength = 20;
constexpr UINTN  mBmScsiVendorAt    = 8;
constexpr UINTN  mBmScsiVendorLength  = 8;
constexpr UINTN  mBmScsiProductAt     = 16;
constexpr UINTN  mBmScsiProductLength = 16;
// This is in bytes, so 36 characters. The longest text, HTTP with a five-digit VLAN number, takes
// 35 and the terminator; a longer format needs a larger size.
constexpr UINTN  mBmNetworkDescriptionSize = 72;

typedef CHAR16 *(*BmDescriptionHandler)(EFI_HANDLE Handle);

CHAR16 *
BmPoolCopy (
  CONST CHAR16  *Text
  )
{
  // StrSize counts the terminator, so the copy is complete. Literals are copied to the pool
  // because BmGetBootDescription frees whatever a describer returns.
  return (CHAR16 *)AllocateCopyPool (StrSize (Text), Text);
}

// Characters of an ASCII field; ATA fields hold two characters per word,
// high byte first.
VOID
BmCopyField (
  CHAR16       *Out,
  CONST UINT8  *Field,
  UINTN        Length,
  BOOLEAN      Swapped
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    // Index ^ 1 swaps the two bytes of each word: the bytes E, Q, U, M come out as "QEMU".
    Out[Index] = (CHAR16)Field[Swapped ? (Index ^ 1) : Index];
  }

  // This writes one character beyond Length, so Out needs room for Length + 1.
  Out[Length] = 0;
}

CHAR16 *
BmDescribeUsbDevice (
  EFI_HANDLE  Handle
  )
{
  EFI_USB_IO_PROTOCOL        *UsbIo = nullptr;
  EFI_USB_DEVICE_DESCRIPTOR  Device;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) || (UsbIo == nullptr) ||
      EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device)))
  {
    return nullptr;
  }

  CONST UINT8  Ids[3]      = { Device.StrManufacturer, Device.StrProduct, Device.StrSerialNumber };
  CHAR16       *Strings[3] = { nullptr, nullptr, nullptr };
  // Size starts with the terminator. Each string then adds its StrSize, whose own terminator pays
  // for the blank between strings. "Abc", "Disk" and no serial number give 2 + 8 + 10 + 2 = 22
  // bytes, or 11 characters, and the joined text needs 10.
  UINTN        Size        = sizeof (CHAR16);
  for (UINTN Index = 0; Index < 3; Index++) {
    // Index 0 means that the device has no such string. A string that can't be read is treated the
    // same way, so one failure does not lose the other two.
    if ((Ids[Index] != 0) &&
        EFI_ERROR (UsbIo->UsbGetStringDescriptor (UsbIo, USB_US_LANG_ID, Ids[Index], &Strings[Index])))
    {
      Strings[Index] = nullptr;
    }

    Size += (Strings[Index] == nullptr) ? sizeof (CHAR16) : StrSize (Strings[Index]);
  }

  // With no string, or only empty ones, the result stays null and the next describer gets its
  // turn.
  BOOLEAN  AnyText = FALSE;
  for (CHAR16 *String : Strings) {
    AnyText = AnyText || ((String != nullptr) && (String[0] != 0));
  }

  CHAR16  *Text = nullptr;
  if (AnyText) {
    // The buffer must start as an empty string, since SafeStrCat appends to what is there.
    Text = (CHAR16 *)AllocateZeroPool (Size);
    if (Text != nullptr) {
      for (UINTN Index = 0; Index < 3; Index++) {
        if (Index != 0) {
          SafeStrCat (Text, Size / sizeof (CHAR16), u" ");
        }

        if (Strings[Index] != nullptr) {
          SafeStrCat (Text, Size / sizeof (CHAR16), Strings[Index]);
        }
      }

      // The blanks are added even around a missing string; this closes the double gap that a
      // missing product name leaves.
      BmSqueezeSpaces (Text);
    }
  }

  // The strings are released here whether or not a text was built, including when its allocation
  // failed.
  for (CHAR16 *String : Strings) {
    if (String != nullptr) {
      FreePool (String);
    }
  }

  return Text;
}

CHAR16 *
BmDescribeDiskInfo (
  EFI_HANDLE  Handle
  )
{
  EFI_DISK_INFO_PROTOCOL  *DiskInfo = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo)) || (DiskInfo == nullptr)) {
    return nullptr;
  }

  UINT8  Data[EFI_DISK_INFO_ATA_IDENTIFY_SIZE];
  // Bytes the device does not deliver stay zero and become blanks further down. The same buffer
  // serves the inquiry data.
  ZeroMem (Data, sizeof (Data));
  UINTN   Length = 0;
  CHAR16  *Text  = nullptr;
  if (CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid) ||
      CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid))
  {
    UINT32  Size = EFI_DISK_INFO_ATA_IDENTIFY_SIZE;
    if (EFI_ERROR (DiskInfo->Identify (DiskInfo, Data, &Size))) {
      return nullptr;
    }

    // 40 + 1 + 20 = 61 characters, with one more allocated for the terminator. The SCSI branch
    // gets 8 + 1 + 16 = 25 in the same way.
    Length = mBmAtaModelLength + 1 + mBmAtaSerialLength;
    Text   = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
    if (Text == nullptr) {
      return nullptr;
    }

    BmCopyField (Text, Data + mBmAtaModelAt, mBmAtaModelLength, TRUE);
    // The blank replaces the terminator that the first copy put here, so it has to come after that
    // copy; otherwise the text would end at the model.
    Text[mBmAtaModelLength] = u' ';
    BmCopyField (Text + mBmAtaModelLength + 1, Data + mBmAtaSerialAt, mBmAtaSerialLength, TRUE);
  } else if (CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    UINT32  Size = EFI_DISK_INFO_SCSI_INQUIRY_SIZE;
    if (EFI_ERROR (DiskInfo->Inquiry (DiskInfo, Data, &Size))) {
      return nullptr;
    }

    Length = mBmScsiVendorLength + 1 + mBmScsiProductLength;
    Text   = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
    if (Text == nullptr) {
      return nullptr;
    }

    BmCopyField (Text, Data + mBmScsiVendorAt, mBmScsiVendorLength, FALSE);
    Text[mBmScsiVendorLength] = u' ';
    BmCopyField (Text + mBmScsiVendorLength + 1, Data + mBmScsiProductAt, mBmScsiProductLength, FALSE);
  } else {
    return nullptr;
  }

  // A field padded with NULs ends the text there: they become blanks, so
  // that the serial number after the model is not cut off.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == 0) {
      Text[Index] = u' ';
    }
  }

  BmSqueezeSpaces (Text);
  return Text;
}

CHAR16 *
BmDescribeNetworkDevice (
  EFI_HANDLE  Handle
  )
{
  VOID                      *LoadFile = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Path     = DevicePathFromHandle (Handle);
  if ((Path == nullptr) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiLoadFileProtocolGuid, &LoadFile))) {
    return nullptr;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Node = Path;
  // The walk stops at the first MAC node, and the end node stops it when there is none.
  while (!IsDevicePathEnd (Node) &&
         !((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_MAC_ADDR_DP)))
  {
    Node = NextDevicePathNode (Node);
  }

  // The length is checked before the copy below, which takes a full MAC_ADDR_DEVICE_PATH from the
  // node.
  if (IsDevicePathEnd (Node) || (DevicePathNodeLength (Node) < sizeof (MAC_ADDR_DEVICE_PATH))) {
    return nullptr;
  }

  MAC_ADDR_DEVICE_PATH  Mac;
  // Nodes are packed without alignment, so the fields are used from a local copy.
  CopyMem (&Mac, Node, sizeof (Mac));
  Node = NextDevicePathNode (Node);

  BOOLEAN  HasVlan = FALSE;
  UINT16   VlanId  = 0;
  // The nodes after the MAC address are taken in a fixed order, VLAN, IP, then URI, and Node moves
  // on only when one matches. MAC, VLAN 5, IPv6, URI reads as "HTTPv6 (MAC:... VLAN5)". The end
  // node is not a messaging node, so the walk cannot step past it.
  if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_VLAN_DP) &&
      (DevicePathNodeLength (Node) >= sizeof (VLAN_DEVICE_PATH)))
  {
    HasVlan = TRUE;
    VlanId  = ReadUnaligned16 ((CONST UINT16 *)((CONST UINT8 *)Node + OFFSET_OF (VLAN_DEVICE_PATH, VlanId)));
    Node    = NextDevicePathNode (Node);
  }

  // A path without an IP node is described as version 4.
  UINTN  IpVersion = 4;
  if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) &&
      ((DevicePathSubType (Node) == MSG_IPv4_DP) || (DevicePathSubType (Node) == MSG_IPv6_DP)))
  {
    IpVersion = (DevicePathSubType (Node) == MSG_IPv6_DP) ? 6 : 4;
    Node      = NextDevicePathNode (Node);
  }

  BOOLEAN  Http = (DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_URI_DP);

  CHAR16  *Text = (CHAR16 *)AllocatePool (mBmNetworkDescriptionSize);
  if (Text == nullptr) {
    return nullptr;
  }

  CONST UINT8  *Address = Mac.MacAddress.Addr;
  // The flag decides, not the number, so a VLAN node with number 0 is still shown.
  if (HasVlan) {
    UnicodeBufferPrint (Text, mBmNetworkDescriptionSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)",
                   Http ? u"HTTP" : u"PXE", (INT32)IpVersion, Address[0], Address[1], Address[2], Address[3],
                   Address[4], Address[5], (INT32)VlanId);
  } else {
    UnicodeBufferPrint (Text, mBmNetworkDescriptionSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)",
                   Http ? u"HTTP" : u"PXE", (INT32)IpVersion, Address[0], Address[1], Address[2], Address[3],
                   Address[4], Address[5]);
  }

  return Text;
}

CHAR16 *
BmDescribeLoadFilePath (
  EFI_HANDLE  Handle
  )
{
  VOID                      *LoadFile = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Path     = DevicePathFromHandle (Handle);
  if ((Path == nullptr) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiLoadFileProtocolGuid, &LoadFile))) {
    return nullptr;
  }

  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_FILEPATH_DP)) {
      // The name need not be terminated inside the node: copy what it holds.
      UINTN   Bytes = DevicePathNodeLength (Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
      // An odd trailing byte is dropped: 7 bytes hold 3 characters. The zeroed extra character
      // allocated below ends the text.
      UINTN   Chars = Bytes / sizeof (CHAR16);
      CHAR16  *Text = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));
      if (Text != nullptr) {
        CopyMem (Text, (CONST UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof (CHAR16));
      }

      return Text;
    }
  }

  return nullptr;
}

// HasBlockIo is reported separately because FALSE alone could mean either fixed media or no block
// device. It is set before the return reads it, and it guards the use of Media.
BOOLEAN
BmIsRemovable (
  EFI_HANDLE  Handle,
  BOOLEAN     *HasBlockIo
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo = nullptr;
  *HasBlockIo = !EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) &&
                (BlockIo != nullptr) && (BlockIo->Media != nullptr);
  return *HasBlockIo && BlockIo->Media->RemovableMedia;
}

// An ATAPI, SATA, USB or SCSI node decides the class only when nothing but
// logical-unit nodes follow it up to the end of the instance.
BOOLEAN
BmOnlyLogicalUnitsFollow (
  EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  // The check starts after the given node and ends at either kind of end node, so a following
  // instance of the path has no influence.
  for (Node = NextDevicePathNode (Node); !IsDevicePathEndType (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) != MESSAGING_DEVICE_PATH) || (DevicePathSubType (Node) != MSG_DEVICE_LOGICAL_UNIT_DP)) {
      return FALSE;
    }
  }

  return TRUE;
}

} // namespace

BmDeviceClass
BmClassifyDevicePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  // The first match along the path wins: a controller node ahead of a SATA node gives the
  // controller class. This loop passes over the end of an instance and stops at the end of the
  // whole path.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    UINT8  Type    = DevicePathType (Node);
    UINT8  SubType = DevicePathSubType (Node);
    // The upper half of the HID is the product number, so PNP0604, stored as 0x060441D0, shifts
    // down to 0x0604. The length comes first because a shorter node need not hold a HID.
    if ((Type == ACPI_DEVICE_PATH) && (DevicePathNodeLength (Node) >= sizeof (ACPI_HID_DEVICE_PATH)) &&
        ((ReadUnaligned32 ((CONST UINT32 *)((CONST UINT8 *)Node + OFFSET_OF (ACPI_HID_DEVICE_PATH, HID))) >> 16) ==
         0x0604))
    {
      return BmDeviceClassFloppy;
    }

    if ((Type == HARDWARE_DEVICE_PATH) && (SubType == HW_CONTROLLER_DP)) {
      return BmDeviceClassController;
    }

    // For a device behind a hub the path has two USB nodes: the first is passed over because
    // another USB node follows, and the second decides. A partition node after the USB node rules
    // the class out.
    if ((Type == MESSAGING_DEVICE_PATH) && BmOnlyLogicalUnitsFollow (Node)) {
      switch (SubType) {
        case MSG_ATAPI_DP:
        case MSG_SATA_DP:
          return BmDeviceClassAta;
        case MSG_USB_DP:
          return BmDeviceClassUsb;
        case MSG_SCSI_DP:
          return BmDeviceClassScsi;
        default:
          break;
      }
    }
  }

  return BmDeviceClassMiscellaneous;
}

VOID
BmSqueezeSpaces (
  IN OUT CHAR16  *Text
  )
{
  // The text is packed in place, which works because Out never gets ahead of In. Leading blanks go
  // and runs shrink to one, while a single blank at the end remains: "  A  B  " becomes "A B ".
  UINTN  Out = 0;
  for (UINTN In = 0; Text[In] != 0; In++) {
    if ((Text[In] == u' ') && ((Out == 0) || (Text[Out - 1] == u' '))) {
      continue;
    }

    Text[Out++] = Text[In];
  }

  Text[Out] = 0;
}

// This is the last resort: it has a text for every handle, even one without a device path, and
// returns null only when the pool is exhausted.
CHAR16 *
BmDescribeDeviceClass (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path     = DevicePathFromHandle (Handle);
  BOOLEAN                   HasBlocks = FALSE;
  BOOLEAN                   Removable = BmIsRemovable (Handle, &HasBlocks);
  // The null check has to come first, since BmClassifyDevicePath reads the first node at once.
  switch ((Path == nullptr) ? BmDeviceClassMiscellaneous : BmClassifyDevicePath (Path)) {
    case BmDeviceClassFloppy:
      return BmPoolCopy (u"Floppy");
    case BmDeviceClassController:
      return BmPoolCopy (!HasBlocks ? u"Misc Device" : Removable ? u"Removable Disk" : u"Hard Drive");
    case BmDeviceClassAta:
      return BmPoolCopy (Removable ? u"DVD/CDROM" : u"Hard Drive");
    case BmDeviceClassUsb:
      return BmPoolCopy (u"USB Device");
    case BmDeviceClassScsi:
      return BmPoolCopy (u"SCSI Device");
    default:
      break;
  }

  VOID  *FileSystem = nullptr;
  // A handle of no known class that carries a file system is named as bootable without blocks.
  return BmPoolCopy (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem))
                     ? u"Misc Device" : u"Non-Block Boot Device");
}

extern "C" CHAR16 *
EFIAPI
BmGetBootDescription (
  IN EFI_HANDLE  Handle
  )
{
  // The order is the preference. A USB disk that has strings is named by them and its inquiry data
  // is not asked for; the class name must stay last because it answers for everything before it.
  static constexpr BmDescriptionHandler  Handlers[] = {
    BmDescribeUsbDevice, BmDescribeDiskInfo, BmDescribeNetworkDevice, BmDescribeLoadFilePath, BmDescribeDeviceClass
  };
  CHAR16  *Description = nullptr;
  for (BmDescriptionHandler Handler : Handlers) {
    CHAR16  *Found = Handler (Handle);
    if (Found == nullptr) {
      continue;
    }

    // StrSize already counts the terminator, so only the five characters of "UEFI " are added:
    // "Disk" takes 10 + 10 = 20 bytes for "UEFI Disk".
    UINTN  Size = StrSize (Found) + 5 * sizeof (CHAR16);
    Description = (CHAR16 *)AllocatePool (Size);
    if (Description != nullptr) {
      SafeStrCpy (Description, Size / sizeof (CHAR16), u"UEFI ");
      SafeStrCat (Description, Size / sizeof (CHAR16), Found);
    }

    // The describer's text is freed even when the larger buffer could not be allocated. No further
    // describer is tried then, and the function returns null.
    FreePool (Found);
    break;
  }

  if (Description == nullptr) {
    return nullptr;
  }

  // Handlers are asked in list order and the first replacement ends the search. It is returned as
  // it is, without "UEFI " being added.
  for (LIST_ENTRY *Link = ListFirstNode (&mBmPlatformDescriptionHandlers); !IsListEnd (&mBmPlatformDescriptionHandlers, Link);
       Link = ListNextNode (&mBmPlatformDescriptionHandlers, Link))
  {
    BootDescriptionHandler  *Entry    = BM_BOOT_DESCRIPTION_FROM_LINK (Link);
    CHAR16                  *Replaced = Entry->Handler (Handle, Description);
    if (Replaced != nullptr) {
      // The old text is freed before the new one is returned, so a handler must return a buffer of
      // its own and not the Description it was given.
      FreePool (Description);
      return Replaced;
    }
  }

  return Description;
}
