/** @file
  USB short forms: a device named by its class (any vendor, product,
  class, sub-class and protocol, with wildcards) or by its serial number
  (WWID), wherever it is plugged in.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UsbIo.h>

namespace {

// Turns a device path holding a USB class or WWID node into a loadable file by trying the USB
// devices that are present. BmResolveUsbShortForm asks BmCollectUsbIoHandles for the handles that
// fit, puts each device's full path in place of the short form, and passes the result to
// BmExpandLoadOption until one loads. The two node matchers decide whether a device fits, using
// descriptors read through its USB I/O protocol. A descriptor that cannot be read counts as no
// match, not as an error.
constexpr UINT16  mBmAnyId    = 0xFFFF;
constexpr UINT8   mBmAnyClass = 0xFF;

// Only the wanted side can be a wildcard: 0xFFFF in the node accepts any device, but a device
// reporting 0xFFFF does not match a specific id.
BOOLEAN
BmIdMatches (
  UINT16  Wanted,
  UINT16  Actual
  )
{
  return (Wanted == mBmAnyId) || (Wanted == Actual);
}

BOOLEAN
BmClassMatches (
  UINT8  Wanted,
  UINT8  Actual
  )
{
  return (Wanted == mBmAnyClass) || (Wanted == Actual);
}

} // namespace

// The ids are compared first, then class, subclass and protocol. All of them have to match, each
// either exactly or through its wildcard.
BOOLEAN
BmUsbClassNodeMatches (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  // The copy below reads the full structure, so a shorter node has to be turned away first.
  if (DevicePathNodeLength (Node) < sizeof (USB_CLASS_DEVICE_PATH)) {
    return FALSE;
  }

  USB_CLASS_DEVICE_PATH      Class;
  EFI_USB_DEVICE_DESCRIPTOR  Device;
  CopyMem (&Class, Node, sizeof (Class));
  if (EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device)) ||
      !BmIdMatches (Class.VendorId, Device.IdVendor) || !BmIdMatches (Class.ProductId, Device.IdProduct))
  {
    return FALSE;
  }

  UINT8  DeviceClass    = Device.DeviceClass;
  UINT8  DeviceSubClass = Device.DeviceSubClass;
  UINT8  DeviceProtocol = Device.DeviceProtocol;
  // USB uses device class 0 to say that each interface defines its own class. All three values are
  // then taken from the interface together. A memory stick reporting 0/0/0 on the device and
  // 8/6/0x50 on its interface thus matches a node asking for class 8.
  if (DeviceClass == 0) {
    // The class is the interface's.
    EFI_USB_INTERFACE_DESCRIPTOR  Interface;
    if (EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface))) {
      return FALSE;
    }

    DeviceClass    = Interface.InterfaceClass;
    DeviceSubClass = Interface.InterfaceSubClass;
    DeviceProtocol = Interface.InterfaceProtocol;
  }

  return BmClassMatches (Class.DeviceClass, DeviceClass) && BmClassMatches (Class.DeviceSubClass, DeviceSubClass) &&
         BmClassMatches (Class.DeviceProtocol, DeviceProtocol);
}

// Vendor, product and interface number have to be equal, without wildcards, and the device must
// have a serial number string. The node's serial is compared with the end of that string, so a
// node holding 3456 matches a device whose serial is 123456.
BOOLEAN
BmUsbWwidNodeMatches (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  UINTN  NodeLength = DevicePathNodeLength (Node);
  if (NodeLength < sizeof (USB_WWID_DEVICE_PATH)) {
    return FALSE;
  }

  USB_WWID_DEVICE_PATH          Wwid;
  EFI_USB_DEVICE_DESCRIPTOR     Device;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  CopyMem (&Wwid, Node, sizeof (Wwid));
  if (EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device)) ||
      EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface)) ||
      (Wwid.VendorId != Device.IdVendor) || (Wwid.ProductId != Device.IdProduct) ||
      (Wwid.InterfaceNumber != Interface.InterfaceNumber) || (Device.StrSerialNumber == 0))
  {
    return FALSE;
  }

  // The serial number fills the node after its fixed fields, whole
  // characters only; a trailing NUL does not count.
  CONST UINT8  *Serial = (CONST UINT8 *)Node + sizeof (USB_WWID_DEVICE_PATH);
  // The division drops an odd last byte: 13 bytes give 6 characters. The Length > 0 test below
  // keeps the look at the last character from reaching back before the serial.
  UINTN        Length  = (NodeLength - sizeof (USB_WWID_DEVICE_PATH)) / sizeof (CHAR16);
  if ((Length > 0) && (ReadUnaligned16 ((CONST UINT16 *)(Serial + (Length - 1) * sizeof (CHAR16))) == 0)) {
    Length--;
  }

  UINT16  *Languages    = nullptr;
  UINT16  LanguageBytes = 0;
  if (EFI_ERROR (UsbIo->UsbGetSupportedLanguages (UsbIo, &Languages, &LanguageBytes)) || (Languages == nullptr)) {
    return FALSE;
  }

  BOOLEAN  Matched = FALSE;
  // LanguageBytes is a size in bytes, hence the division. A match in one language is enough, and a
  // string that cannot be read in one language only moves the search on to the next.
  for (UINTN Index = 0; !Matched && (Index < LanguageBytes / sizeof (UINT16)); Index++) {
    CHAR16  *Text = nullptr;
    if (EFI_ERROR (UsbIo->UsbGetStringDescriptor (UsbIo, Languages[Index], Device.StrSerialNumber, &Text)) ||
        (Text == nullptr))
    {
      continue;
    }

    UINTN  TextLength = StrLen (Text);
    if (TextLength >= Length) {
      Matched = TRUE;
      for (UINTN Char = 0; Matched && (Char < Length); Char++) {
        // Lines up the two ends: with 6 characters in Text and 4 in the node, Text[2] to Text[5]
        // are compared. The node's characters may sit at odd addresses, so they are read
        // unaligned.
        Matched = (Text[TextLength - Length + Char] == ReadUnaligned16 ((CONST UINT16 *)(Serial + Char * 2)));
      }
    }

    FreePool (Text);
  }

  return Matched;
}

// UsbNode must point into FilePath, because the distance between them is the prefix that a
// device's path has to share. The result is a pool buffer for the caller to free, or null with a
// count of 0 when nothing fits.
EFI_HANDLE *
BmCollectUsbIoHandles (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *UsbNode,
  OUT UINTN                           *Count
  )
{
  *Count = 0;
  UINTN       All      = 0;
  EFI_HANDLE  *Handles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &All, &Handles))) {
    return nullptr;
  }

  UINTN  Prefix = (UINTN)((CONST UINT8 *)UsbNode - (CONST UINT8 *)FilePath);
  UINTN  Kept   = 0;
  // Matching handles are moved to the front of the same buffer. Kept never exceeds Index, so no
  // handle is overwritten before it has been looked at.
  for (UINTN Index = 0; Index < All; Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *Path  = DevicePathFromHandle (Handles[Index]);
    EFI_USB_IO_PROTOCOL       *UsbIo = nullptr;
    // The size test comes before the comparison so that a short device path is not read past its
    // end. A short form at the very start of FilePath gives a prefix of 0, which every device path
    // shares.
    if ((Path == nullptr) || (GetDevicePathSize (Path) < Prefix + END_DEVICE_PATH_LENGTH) ||
        (CompareMem (Path, FilePath, Prefix) != 0) ||
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) ||
        (UsbIo == nullptr))
    {
      continue;
    }

    // Any subtype other than the class one is treated as a WWID node, so callers must pass only
    // these two kinds.
    BOOLEAN  Matches = (DevicePathSubType (UsbNode) == MSG_USB_CLASS_DP) ? BmUsbClassNodeMatches (UsbIo, UsbNode)
                                                                         : BmUsbWwidNodeMatches (UsbIo, UsbNode);
    if (Matches) {
      Handles[Kept++] = Handles[Index];
    }
  }

  if (Kept == 0) {
    FreePool (Handles);
    return nullptr;
  }

  *Count = Kept;
  return Handles;
}

// Returns the first file that loads, or null if no matching device yields one. Depth is handed on
// unchanged, and FullPath and FileSize are left to BmExpandLoadOption.
VOID *
BmResolveUsbShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  EFI_DEVICE_PATH_PROTOCOL  *UsbNode,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  )
{
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmCollectUsbIoHandles (FilePath, UsbNode, &Count);
  VOID        *File    = nullptr;
  for (UINTN Index = 0; (Index < Count) && (File == nullptr); Index++) {
    // The device's own path replaces everything up to and including the USB node, and the nodes
    // after it, such as a file path, are kept. If this allocation fails, the loop goes on to the
    // next device.
    EFI_DEVICE_PATH_PROTOCOL  *Joined = AppendDevicePath (DevicePathFromHandle (Handles[Index]),
                                                          NextDevicePathNode (UsbNode));
    if (Joined != nullptr) {
      File = BmExpandLoadOption (Joined, FullPath, FileSize, Depth);
      FreePool (Joined);
    }
  }

  // The buffer is null when nothing was collected, so it is tested before being freed.
  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return File;
}
