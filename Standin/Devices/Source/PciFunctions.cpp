// PCI functions and the drivers that bind to them: USB host controllers
// (the USB bus driver makes a child per scripted device) and display
// controllers (the video driver makes one graphics output child).
#include "Internal.h"

#include <Protocol/BlockIo.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PciIo.h>
#include <Storage/Storage.h>

#include <algorithm>
#include <map>

namespace devices {
namespace {

// Models PCI functions with a small configuration space and runs two driver bindings over them
// through shared code. Adding a function publishes PCI I/O and a device path; when the firmware
// connects it, the class bytes decide which binding takes it, and that binding creates USB or
// graphics children from the function's script. Children live in global lists and are also noted
// on their function, which marks it as started. Stopping uninstalls a child before freeing it,
// since the firmware points into these objects. The path and pool helpers at the end serve the
// other device sources too.
struct PciFunction {
  EFI_PCI_IO_PROTOCOL PciIo;  // first
  uint8_t Device = 0;  // on bus 0, function 0
  uint8_t Config[256] = {};
  std::vector<uint8_t> DevicePath;
  EFI_HANDLE Handle = nullptr;
  std::vector<UsbDeviceScript> UsbDevices;
  std::vector<std::pair<uint32_t, uint32_t>> Modes;
  std::vector<std::vector<uint8_t>> ConnectPaths;
  std::vector<EFI_HANDLE> Children;
};

// One connected device. It holds its own copy of the script, so the USB I/O calls do not reach
// back to the host controller.
struct UsbDevice {
  EFI_USB_IO_PROTOCOL UsbIo;  // first
  UsbDeviceScript Script;
  std::vector<uint8_t> DevicePath;
  EFI_HANDLE Handle = nullptr;
};

// One graphics output. Gop points to Mode, and Mode to Info and to the pixels in Frame, so the
// object must stay at one address while it is installed.
struct Display {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;  // first
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  std::vector<std::pair<uint32_t, uint32_t>> Modes;
  std::vector<uint32_t> Frame;
  std::vector<uint8_t> DevicePath;
  EFI_HANDLE Handle = nullptr;
};

// The lists own their objects through pointers, so entries can come and go without moving the
// tables and paths the firmware refers to.
std::list<std::unique_ptr<PciFunction>> gFunctions;
std::list<std::unique_ptr<UsbDevice>> gUsbDevices;
std::list<std::unique_ptr<Display>> gDisplays;

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  auto &Function = *reinterpret_cast<PciFunction *>(This);
  // The low two bits of the width give the unit size: 0 to 3 mean 1, 2, 4 and 8 bytes. The FIFO
  // and fill widths have higher values and are refused below.
  size_t Unit = (size_t)1 << (Width & 3);
  // A read must end within the 256 bytes. A single 32-bit read at 0xFC ends at 256 and passes; two
  // of them would end at 260 and are refused.
  if (Width > EfiPciIoWidthUint64 || Buffer == nullptr || Offset + Unit * Count > sizeof Function.Config) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, Function.Config + Offset, Unit * Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                  UINTN *Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0;
  *Device = reinterpret_cast<PciFunction *>(This)->Device;
  *Function = 0;
  return EFI_SUCCESS;
}

PciFunction *NewFunction(uint8_t Device, uint8_t BaseClass, uint8_t SubClass, uint8_t Interface) {
  auto Function = std::make_unique<PciFunction>();
  EFI_PCI_IO_PROTOCOL_UNUSED U = Unused;
  // Filled by position, so the order must follow the protocol's declaration. Configuration reads
  // and the location are the calls that do something.
  Function->PciIo = {U, U, {U, U}, {U, U}, {PciRead, PciWrite}, U, U, U, U, U, U, PciGetLocation, U, U, U, 0, nullptr};
  Function->Device = Device;
  Function->Config[0] = 0x86;  // vendor 8086
  Function->Config[1] = 0x80;
  // Bytes 9, 10 and 11 are the interface, subclass and base class of the PCI header. Supported
  // reads the last two to choose the driver.
  Function->Config[9] = Interface;
  Function->Config[10] = SubClass;
  Function->Config[11] = BaseClass;
  Function->DevicePath = WithEnd(PciPath(Device));
  // On failure the function is freed and never enters the list, so FunctionOf cannot find it.
  if (EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Function->Handle, &gEfiPciIoProtocolGuid, &Function->PciIo,
                                                        &gEfiDevicePathProtocolGuid, Function->DevicePath.data(),
                                                        nullptr))) {
    return nullptr;
  }
  gFunctions.push_back(std::move(Function));
  return gFunctions.back().get();
}

// Returns nullptr for a handle that was not made here. The driver entry points rely on this to
// turn down foreign controllers.
PciFunction *FunctionOf(EFI_HANDLE Handle) {
  for (auto &Function : gFunctions) {
    if (Function->Handle == Handle) {
      return Function.get();
    }
  }
  return nullptr;
}

//
// USB I/O of one device.
//
UsbDevice &UsbOf(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<UsbDevice *>(This); }

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = UsbOf(This).Script.Device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = UsbOf(This).Script.Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Id, CHAR16 **String) {
  const UsbDeviceScript &Script = UsbOf(This).Script;
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The language must be one the device lists, even if the string itself exists.
  if (std::find(Script.Languages.begin(), Script.Languages.end(), Language) == Script.Languages.end()) {
    return EFI_NOT_FOUND;
  }
  // Compares the id with those in the descriptor. A string without an id has 0 there, so a request
  // for id 0 could match one; the check below refuses id 0 whatever was matched.
  const std::u16string *Text = Id == Script.Device.StrManufacturer ? &Script.Manufacturer
                               : Id == Script.Device.StrProduct    ? &Script.Product
                               : Id == Script.Device.StrSerialNumber ? &Script.Serial
                                                                     : nullptr;
  if (Id == 0 || Text == nullptr) {
    return EFI_NOT_FOUND;
  }
  *String = static_cast<CHAR16 *>(PoolCopy(Text->c_str(), (Text->size() + 1) * 2));
  return *String == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Hands out the script's own table, not a pool copy, so the caller must not free it. Size is in
// bytes: two languages give 4.
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
  UsbDeviceScript &Script = UsbOf(This).Script;
  if (Table == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = Script.Languages.data();
  *Size = (UINT16)(Script.Languages.size() * 2);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION, UINT32,
                                  VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AsyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                 VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Isochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AsyncIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                   VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_CONFIG_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *, UINT8, EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *) { return EFI_UNSUPPORTED; }

// Positional, in the order of the protocol. BulkTransfer appears twice because the synchronous
// interrupt call has the same signature and the same answer.
EFI_USB_IO_PROTOCOL UsbIoTable() {
  return {ControlTransfer,     BulkTransfer,          AsyncInterrupt,         BulkTransfer,
          Isochronous,         AsyncIsochronous,      GetDeviceDescriptor,    GetConfigDescriptor,
          GetInterfaceDescriptor, GetEndpointDescriptor, GetStringDescriptor, GetSupportedLanguages,
          PortReset};
}

//
// Graphics output.
//
Display &DisplayOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<Display *>(This); }

// Mode must be a valid index; callers check it. The frame is resized and cleared first, and its
// address is stored afterwards because resizing may move it. For 800 by 600 that is 480000 pixels
// and 1920000 bytes.
void ApplyMode(Display &Screen, uint32_t Mode) {
  Screen.Mode.Mode = Mode;
  Screen.Info.Version = 0;
  Screen.Info.HorizontalResolution = Screen.Modes[Mode].first;
  Screen.Info.VerticalResolution = Screen.Modes[Mode].second;
  Screen.Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Screen.Info.PixelsPerScanLine = Screen.Modes[Mode].first;
  Screen.Frame.assign((size_t)Screen.Modes[Mode].first * Screen.Modes[Mode].second, 0);
  Screen.Mode.FrameBufferBase = (EFI_PHYSICAL_ADDRESS)(UINTN)Screen.Frame.data();
  Screen.Mode.FrameBufferSize = Screen.Frame.size() * 4;
}

// Describes a mode without switching to it. The information is a pool copy that the caller frees.
EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *Size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  Display &Screen = DisplayOf(This);
  if (Size == nullptr || Info == nullptr || Mode >= Screen.Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Out{};
  Out.HorizontalResolution = Screen.Modes[Mode].first;
  Out.VerticalResolution = Screen.Modes[Mode].second;
  Out.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Out.PixelsPerScanLine = Out.HorizontalResolution;
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(PoolCopy(&Out, sizeof Out));
  *Size = sizeof Out;
  return *Info == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
  Display &Screen = DisplayOf(This);
  if (Mode >= Screen.Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  ApplyMode(Screen, Mode);
  return EFI_SUCCESS;
}

// Copies pixel by pixel between Frame and the caller's buffer. A video-to-video request passes the
// argument checks but ends with EFI_UNSUPPORTED in the switch.
EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  Display &Screen = DisplayOf(This);
  uint32_t ScreenWidth = Screen.Info.HorizontalResolution;
  uint32_t ScreenHeight = Screen.Info.VerticalResolution;
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The screen is the source only when reading back to the buffer; otherwise the destination
  // coordinates are the ones on the screen.
  UINTN ScreenX = Operation == EfiBltVideoToBltBuffer ? SourceX : DestinationX;
  UINTN ScreenY = Operation == EfiBltVideoToBltBuffer ? SourceY : DestinationY;
  // The start is tested before it is subtracted, so the unsigned difference cannot wrap. On a
  // screen 800 wide, a start of 700 allows a width of 100 but not 101.
  if (ScreenX > ScreenWidth || Width > ScreenWidth - ScreenX || ScreenY > ScreenHeight ||
      Height > ScreenHeight - ScreenY || (Operation != EfiBltVideoToVideo && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta is the length of a buffer row in bytes. Zero means rows packed to Width: 10 pixels make
  // 40 bytes.
  UINTN Stride = Delta == 0 ? Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) : Delta;
  for (UINTN Row = 0; Row < Height; ++Row) {
    for (UINTN Column = 0; Column < Width; ++Column) {
      // Frame has no padding between rows, so column 5 of row 2 on a screen 800 wide is element
      // 1605.
      uint32_t &Pixel = Screen.Frame[(ScreenY + Row) * ScreenWidth + ScreenX + Column];
      auto *Own = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
          reinterpret_cast<uint8_t *>(Buffer) + (Operation == EfiBltVideoFill ? 0 : (SourceY + Row) * Stride) +
          (Operation == EfiBltVideoFill ? 0 : (SourceX + Column) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
      switch (Operation) {
        // Both cases copy from Own. For a fill its offset is zero, so every target pixel gets the
        // first pixel of the buffer.
        case EfiBltVideoFill:
        case EfiBltBufferToVideo:
          std::memcpy(&Pixel, Own, 4);
          break;
        case EfiBltVideoToBltBuffer: {
          auto *Out = reinterpret_cast<uint8_t *>(Buffer) + (DestinationY + Row) * Stride +
                      (DestinationX + Column) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
          std::memcpy(Out, &Pixel, 4);
          break;
        }
        default:
          return EFI_UNSUPPORTED;
      }
    }
  }
  return EFI_SUCCESS;
}

//
// The USB bus and video drivers.
//
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  PciFunction *Function = FunctionOf(Controller);
  if (Function == nullptr || !Function->Children.empty()) {
    return Function == nullptr ? EFI_UNSUPPORTED : EFI_ALREADY_STARTED;
  }
  // USB needs both base class and subclass to match, while the video driver takes any subclass of
  // class 03.
  bool Usb = Function->Config[11] == PCI_CLASS_SERIAL && Function->Config[10] == PCI_CLASS_SERIAL_USB;
  bool Video = Function->Config[11] == 0x03;
  bool Mine = This->Version == 0x20 ? Usb : Video;
  return Mine ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Creates all scripted children, whatever the remaining path names; the path is only recorded for
// UsbConnectPaths.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  PciFunction *Function = FunctionOf(Controller);
  if (Function == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Remaining != nullptr) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Remaining);
    size_t Size = 0;
    // Steps from node to node by the 16-bit length in bytes 2 and 3, so the path must be well
    // formed and have an end node. A 6-byte USB node before the end gives Size 6, and 10 bytes are
    // stored with the end node.
    while (!(Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      Size += (size_t)(Bytes[Size + 2] | (Bytes[Size + 3] << 8));
    }
    Function->ConnectPaths.emplace_back(Bytes, Bytes + Size + 4);
  }
  VOID *PciIo = nullptr;
  // Opening by driver claims the controller for this binding. It comes before any child is made,
  // so a refusal leaves nothing to undo.
  EFI_STATUS Status = Bs()->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, This->DriverBindingHandle,
                                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Cuts off the 4-byte end node so that a child's node can follow directly; each child appends
  // its own end.
  std::vector<uint8_t> Parent(Function->DevicePath.begin(), Function->DevicePath.end() - 4);
  if (This->Version == 0x20) {
    for (const UsbDeviceScript &Script : Function->UsbDevices) {
      auto Device = std::make_unique<UsbDevice>();
      Device->UsbIo = UsbIoTable();
      Device->Script = Script;
      Device->DevicePath = Parent;
      std::vector<uint8_t> Port = Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Script.Port, 0});
      Device->DevicePath.insert(Device->DevicePath.end(), Port.begin(), Port.end());
      AppendEnd(Device->DevicePath);
      // A device that cannot be installed is dropped and the loop goes on, so the controller can
      // start with fewer children than scripted.
      if (EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Device->Handle, &gEfiUsbIoProtocolGuid, &Device->UsbIo,
                                                            &gEfiDevicePathProtocolGuid, Device->DevicePath.data(),
                                                            nullptr))) {
        continue;
      }
      if (!Script.DiskImage.empty()) {
        storage::DiskOptions Options;
        Options.Removable = true;
        // Needs the handle created by the installation above, as the disk is attached to that same
        // handle.
        storage::AttachDiskImage(Device->Handle, Script.DiskImage, Options);
      }
      // Records the child's use of the parent's PCI I/O. From this the firmware knows the parent's
      // children and can pass them to Stop.
      Bs()->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, This->DriverBindingHandle, Device->Handle,
                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      Function->Children.push_back(Device->Handle);
      gUsbDevices.push_back(std::move(Device));
    }
  } else {
    auto Screen = std::make_unique<Display>();
    // Without scripted modes there is still one, 800 by 600, so that mode 0 exists for ApplyMode.
    Screen->Modes = Function->Modes.empty() ? std::vector<std::pair<uint32_t, uint32_t>>{{800, 600}} : Function->Modes;
    Screen->Gop = {QueryMode, SetMode, Blt, &Screen->Mode};
    Screen->Mode.MaxMode = (UINT32)Screen->Modes.size();
    Screen->Mode.Info = &Screen->Info;
    Screen->Mode.SizeOfInfo = sizeof Screen->Info;
    // Done before the protocol is installed, so whoever finds the output sees a mode already set
    // and a valid frame buffer.
    ApplyMode(*Screen, 0);
    Screen->DevicePath = Parent;
    // The 32-bit value is stored low byte first: 00 01 01 80 is 0x80010100.
    std::vector<uint8_t> Adr = Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, {0x00, 0x01, 0x01, 0x80});
    Screen->DevicePath.insert(Screen->DevicePath.end(), Adr.begin(), Adr.end());
    AppendEnd(Screen->DevicePath);
    if (!EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Screen->Handle, &gEfiGraphicsOutputProtocolGuid,
                                                           &Screen->Gop, &gEfiDevicePathProtocolGuid,
                                                           Screen->DevicePath.data(), nullptr))) {
      Bs()->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, This->DriverBindingHandle, Screen->Handle,
                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      Function->Children.push_back(Screen->Handle);
      gDisplays.push_back(std::move(Screen));
    }
  }
  return EFI_SUCCESS;
}

// The firmware calls this in two steps: first with the children to destroy, then with a Count of
// zero, which only releases the claim that Start made on the controller.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  PciFunction *Function = FunctionOf(Controller);
  if (Function == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Count == 0) {
    return Bs()->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Child = Children[Index];
    // Undoes the open that Start made in the child's name, while the child handle still exists.
    Bs()->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Child);
    for (auto It = gUsbDevices.begin(); It != gUsbDevices.end(); ++It) {
      if ((*It)->Handle == Child) {
        VOID *BlockIo = nullptr;
        // Block I/O was added by the storage code and no pointer to it is kept here, so the
        // interface is looked up on the handle before it can be uninstalled.
        if (!EFI_ERROR(Bs()->HandleProtocol(Child, &gEfiBlockIoProtocolGuid, &BlockIo))) {
          Bs()->UninstallProtocolInterface(Child, &gEfiBlockIoProtocolGuid, BlockIo);
        }
        // Must precede the erase, which frees the very table and path the firmware points to. The
        // erase also invalidates the iterator, hence the break.
        Bs()->UninstallMultipleProtocolInterfaces(Child, &gEfiUsbIoProtocolGuid, &(*It)->UsbIo,
                                                  &gEfiDevicePathProtocolGuid, (*It)->DevicePath.data(), nullptr);
        gUsbDevices.erase(It);
        break;
      }
    }
    for (auto It = gDisplays.begin(); It != gDisplays.end(); ++It) {
      if ((*It)->Handle == Child) {
        Bs()->UninstallMultipleProtocolInterfaces(Child, &gEfiGraphicsOutputProtocolGuid, &(*It)->Gop,
                                                  &gEfiDevicePathProtocolGuid, (*It)->DevicePath.data(), nullptr);
        gDisplays.erase(It);
        break;
      }
    }
    // Once the last child is gone, Supported accepts the controller again.
    Function->Children.erase(std::remove(Function->Children.begin(), Function->Children.end(), Child),
                             Function->Children.end());
  }
  return EFI_SUCCESS;
}

// Version tells the two drivers apart (0x20 USB bus, 0x21 video).
EFI_DRIVER_BINDING_PROTOCOL gUsbBus = {Supported, Start, Stop, 0x20, nullptr, nullptr};
// Shares all three entry points with the USB binding. Supported and Start compare with 0x20 and
// treat any other version as video.
EFI_DRIVER_BINDING_PROTOCOL gVideo = {Supported, Start, Stop, 0x21, nullptr, nullptr};

// The null handle gives each binding a new one. It is written back into the global table after
// installation, because Start and Stop pass it on as the agent that opens PCI I/O; a new firmware
// overwrites it.
EFI_STATUS InstallBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     Binding);
  Binding->ImageHandle = Binding->DriverBindingHandle = Handle;
  return Status;
}

}  // namespace

// The length includes the 4-byte header and is stored low byte first: a payload of 2 bytes gives a
// length of 6, stored as 06 00.
std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload) {
  uint16_t Length = (uint16_t)(4 + Payload.size());
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

std::vector<uint8_t> PciPath(uint8_t Device) {
  // The payload is the hardware id, low byte first, then a zero unique id. With the PCI node,
  // whose payload is function then device, the path is 18 bytes long.
  std::vector<uint8_t> Path = Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  std::vector<uint8_t> Pci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, Device});
  Path.insert(Path.end(), Pci.begin(), Pci.end());
  return Path;
}

void AppendEnd(std::vector<uint8_t> &Path) {
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

// Takes the path by value, so the caller's vector keeps its form without an end node.
std::vector<uint8_t> WithEnd(std::vector<uint8_t> Path) {
  AppendEnd(Path);
  return Path;
}

// The caller owns the result and returns it with FreePool.
void *PoolCopy(const void *Bytes, size_t Size) {
  void *Pool = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Size, &Pool))) {
    return nullptr;
  }
  std::memcpy(Pool, Bytes, Size);
  return Pool;
}

// The video binding is installed only if the USB one succeeded.
EFI_STATUS InstallPciDrivers() {
  EFI_STATUS Status = InstallBinding(&gUsbBus);
  return EFI_ERROR(Status) ? Status : InstallBinding(&gVideo);
}

// Only frees memory; no protocol is uninstalled, so the firmware that held these pointers must no
// longer use them.
void ForgetPciFunctions() {
  gFunctions.clear();
  gUsbDevices.clear();
  gDisplays.clear();
}

EFI_HANDLE AddUsbHostController(uint8_t PciDevice, const std::vector<UsbDeviceScript> &Devices) {
  PciFunction *Function = NewFunction(PciDevice, PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x20);
  if (Function == nullptr) {
    return nullptr;
  }
  // Set after the function is published, which is early enough because Start reads the list only
  // when the controller is connected.
  Function->UsbDevices = Devices;
  for (UsbDeviceScript &Script : Function->UsbDevices) {
    EFI_USB_DEVICE_DESCRIPTOR &Device = Script.Device;
    // Ids are given only where the script has text but no id, so an id chosen by the script stays.
    // A device with just a product name gets product id 2 and keeps 0 for the others, which
    // GetStringDescriptor then reports as not found.
    if (Device.StrManufacturer == 0 && !Script.Manufacturer.empty()) Device.StrManufacturer = 1;
    if (Device.StrProduct == 0 && !Script.Product.empty()) Device.StrProduct = 2;
    if (Device.StrSerialNumber == 0 && !Script.Serial.empty()) Device.StrSerialNumber = 3;
  }
  return Function->Handle;
}

// Returns a copy, in the order of the connects; it is empty for an unknown handle.
std::vector<std::vector<uint8_t>> UsbConnectPaths(EFI_HANDLE HostController) {
  PciFunction *Function = FunctionOf(HostController);
  return Function == nullptr ? std::vector<std::vector<uint8_t>>{} : Function->ConnectPaths;
}

// The class still decides: with base class 03, the video driver would bind to this function too.
EFI_HANDLE AddPciFunction(uint8_t PciDevice, uint8_t BaseClass, uint8_t SubClass) {
  PciFunction *Function = NewFunction(PciDevice, BaseClass, SubClass, 0);
  return Function == nullptr ? nullptr : Function->Handle;
}

EFI_HANDLE AddDisplayController(uint8_t PciDevice, const std::vector<std::pair<uint32_t, uint32_t>> &Modes) {
  PciFunction *Function = NewFunction(PciDevice, 0x03, 0x00, 0x00);
  if (Function == nullptr) {
    return nullptr;
  }
  Function->Modes = Modes;
  return Function->Handle;
}

EFI_HANDLE DisplayOutput(EFI_HANDLE Controller) {
  PciFunction *Function = FunctionOf(Controller);
  // The video driver makes a single child, so the first is the output. Stop removes it from the
  // list, after which this returns nullptr again.
  return (Function == nullptr || Function->Children.empty()) ? nullptr : Function->Children.front();
}

// Leaves the string ids at zero; AddUsbHostController assigns them once it sees which strings the
// script has.
EFI_USB_DEVICE_DESCRIPTOR UsbDeviceDescriptor(uint16_t Vendor, uint16_t Product, uint8_t Class, uint8_t SubClass,
                                              uint8_t Protocol) {
  EFI_USB_DEVICE_DESCRIPTOR Descriptor{};
  Descriptor.Length = sizeof Descriptor;
  Descriptor.DescriptorType = 1;
  // Binary-coded decimal for USB 2.0.
  Descriptor.BcdUSB = 0x0200;
  Descriptor.DeviceClass = Class;
  Descriptor.DeviceSubClass = SubClass;
  Descriptor.DeviceProtocol = Protocol;
  Descriptor.MaxPacketSize0 = 64;
  Descriptor.IdVendor = Vendor;
  Descriptor.IdProduct = Product;
  Descriptor.NumConfigurations = 1;
  return Descriptor;
}

// Fields not set here stay zero, among them the endpoint count and the interface's string id.
EFI_USB_INTERFACE_DESCRIPTOR UsbInterfaceDescriptor(uint8_t Number, uint8_t Class, uint8_t SubClass, uint8_t Protocol) {
  EFI_USB_INTERFACE_DESCRIPTOR Descriptor{};
  Descriptor.Length = sizeof Descriptor;
  Descriptor.DescriptorType = 4;
  Descriptor.InterfaceNumber = Number;
  Descriptor.InterfaceClass = Class;
  Descriptor.InterfaceSubClass = SubClass;
  Descriptor.InterfaceProtocol = Protocol;
  return Descriptor;
}

}  // namespace devices
