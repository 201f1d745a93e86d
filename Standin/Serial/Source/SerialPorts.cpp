// Serial I/O handles behind ISA serial ports, and the console device
// variables.
#include <Serial/SerialPorts.h>

#include <HostFirmware/Harness.h>
#include <Guid/GlobalVariable.h>
#include <Guid/TerminalTypes.h>
#include <Protocol/DevicePath.h>

#include <cstring>
#include <list>
#include <memory>

namespace serialports {
namespace {

// The installed interfaces point into this object: the serial protocol is Io, Io.Mode points at
// Mode, and the device path is the bytes of Path. It must therefore keep its address, and Path
// must not be resized, while the firmware holds the handle.
struct Port {
  EFI_SERIAL_IO_PROTOCOL Io;  // first
  EFI_SERIAL_IO_MODE Mode{};
  Bytes Path;
  EFI_HANDLE Handle = nullptr;
  std::vector<AttributeCall> Calls;
};
// Holds pointers, so that moving a new port into the list leaves the port itself where the
// firmware found it.
std::list<std::unique_ptr<Port>> gPorts;

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// The protocol passes only its own address, so that address identifies the port.
Port *PortOf(EFI_SERIAL_IO_PROTOCOL *This) {
  for (auto &P : gPorts)
    if (&P->Io == This) return P.get();
  return nullptr;
}

// Copies the value as it lies in memory, so integers come out in the little-endian order of device
// paths only on a little-endian host.
void Put(Bytes &Out, const void *Data, size_t Size) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

// Length counts the 4-byte node header too, low byte first: the 15-byte UART payload gives 19,
// stored as 0x13 0x00. It has 16 bits, so a payload may hold at most 65531 bytes.
void PutNode(Bytes &Out, uint8_t Type, uint8_t SubType, const Bytes &Payload) {
  uint16_t Length = (uint16_t)(4 + Payload.size());
  Out.insert(Out.end(), {Type, SubType, (uint8_t)Length, (uint8_t)(Length >> 8)});
  Out.insert(Out.end(), Payload.begin(), Payload.end());
}

// PciRoot(0)/Pci(0x1F,0)/Acpi(PNP0501,UID)/Uart(...), without the end node.
Bytes SerialNodes(const PortScript &P) {
  Bytes Out;
  // A compressed EISA ID keeps "PNP" in its low half and the product number in the high half:
  // 0x0501 becomes 0x050141D0.
  uint32_t RootHid = EISA_PNP_ID(0x0A03), Zero = 0, SerialHid = EISA_PNP_ID(0x0501);
  Bytes Root, Isa, Uart;
  Put(Root, &RootHid, 4);
  Put(Root, &Zero, 4);
  PutNode(Out, ACPI_DEVICE_PATH, ACPI_DP, Root);
  // The PCI node stores the function before the device.
  PutNode(Out, HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x00, 0x1F});
  Put(Isa, &SerialHid, 4);
  Put(Isa, &P.Uid, 4);
  PutNode(Out, ACPI_DEVICE_PATH, ACPI_DP, Isa);
  // The UART node starts with four reserved bytes, before the baud rate.
  Put(Uart, &Zero, 4);
  Put(Uart, &P.BaudRate, 8);
  Uart.insert(Uart.end(), {P.DataBits, (uint8_t)P.Parity, (uint8_t)P.StopBits});
  PutNode(Out, MESSAGING_DEVICE_PATH, MSG_UART_DP, Uart);
  return Out;
}

void PutEnd(Bytes &Out, uint8_t SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE) {
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, SubType, 4, 0});
}

EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL *) { return EFI_SUCCESS; }

// Zero and Default arguments select fixed defaults. Calls keeps the arguments as given while Mode
// shows the result: a baud rate of 0 is logged as 0 but reads back as 115200. A rejected call
// changes neither.
EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 FifoDepth, UINT32 Timeout,
                                EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  Port *P = PortOf(This);
  if (P == nullptr) return EFI_INVALID_PARAMETER;
  if (DataBits != 0 && (DataBits < 5 || DataBits > 8)) return EFI_INVALID_PARAMETER;
  P->Calls.push_back({BaudRate, DataBits, Parity, StopBits});
  P->Mode.BaudRate = BaudRate == 0 ? 115200 : BaudRate;
  P->Mode.ReceiveFifoDepth = FifoDepth == 0 ? 1 : FifoDepth;
  P->Mode.Timeout = Timeout == 0 ? 1000000 : Timeout;
  P->Mode.Parity = Parity == DefaultParity ? NoParity : Parity;
  P->Mode.DataBits = DataBits == 0 ? 8 : DataBits;
  P->Mode.StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  return EFI_SUCCESS;
}

// The bits are not kept, so GetControl reports 0 whatever was set here.
EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *, UINT32) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *, UINT32 *Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  *Control = 0;
  return EFI_SUCCESS;
}
// Output goes nowhere; nothing ever arrives.
EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *, UINTN *Size, VOID *) {
  // Size stays as it was, which tells the caller that all bytes were written.
  return Size == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *, UINTN *Size, VOID *) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  *Size = 0;
  // Returned at once, without waiting for Mode.Timeout.
  return EFI_TIMEOUT;
}

// Zero attributes and size delete the variable. Deleting one that does not exist gives
// EFI_NOT_FOUND, which SetConsoleDevices accepts.
EFI_STATUS SetDevices(const char16_t *Name, const std::vector<Bytes> &Instances) {
  Bytes Value = MultiInstance(Instances);
  UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  return hostfw::SystemTable()->RuntimeServices->SetVariable(
      const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, Instances.empty() ? 0 : Attributes,
      Instances.empty() ? 0 : Value.size(), Instances.empty() ? nullptr : Value.data());
}

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable != hostfw::SystemTable()) return EFI_INVALID_PARAMETER;
  // Frees the ports without uninstalling their protocols, so the firmware that held them must be
  // gone by now.
  gPorts.clear();
  return EFI_SUCCESS;
}

EFI_HANDLE AddSerialPort(const PortScript &Script) {
  auto P = std::make_unique<Port>();
  P->Io = {EFI_SERIAL_IO_PROTOCOL_REVISION, Reset, SetAttributes, SetControl, GetControl, Write, Read, &P->Mode};
  // Timeout (one second, in microseconds) and FIFO depth are the values SetAttributes restores for
  // zero.
  P->Mode = {0, 1000000, Script.BaudRate, 1, Script.DataBits, (UINT32)Script.Parity, (UINT32)Script.StopBits};
  P->Path = SerialPath(Script);
  // The null Handle asks for a new one. On failure the port is freed and never listed.
  if (EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&P->Handle, &gEfiSerialIoProtocolGuid, &P->Io,
                                                        &gEfiDevicePathProtocolGuid, P->Path.data(), nullptr)))
    return nullptr;
  gPorts.push_back(std::move(P));
  return gPorts.back()->Handle;
}

// An unknown handle gives the same empty list as a port whose attributes were never set.
std::vector<AttributeCall> AttributeCalls(EFI_HANDLE Handle) {
  for (auto &P : gPorts)
    if (P->Handle == Handle) return P->Calls;
  return {};
}

Bytes SerialPath(const PortScript &Port) {
  Bytes Out = SerialNodes(Port);
  PutEnd(Out);
  return Out;
}

// Builds bytes only: AddSerialPort installs the path without the terminal node.
Bytes TerminalPath(const PortScript &Port, const EFI_GUID &TerminalType) {
  Bytes Out = SerialNodes(Port);
  Bytes Vendor;
  Put(Vendor, &TerminalType, sizeof TerminalType);
  PutNode(Out, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Vendor);
  PutEnd(Out);
  return Out;
}

// Each instance must be a complete path, since its last four bytes are cut as the end node. Two
// 53-byte serial paths give 106 bytes: the first now closes with an instance end, the second with
// an entire end.
Bytes MultiInstance(const std::vector<Bytes> &Instances) {
  Bytes Out;
  for (size_t I = 0; I < Instances.size(); I++) {
    const Bytes &Instance = Instances[I];
    if (Instance.size() < 4) continue;
    Out.insert(Out.end(), Instance.begin(), Instance.end() - 4);
    PutEnd(Out, I + 1 < Instances.size() ? END_INSTANCE_DEVICE_PATH_SUBTYPE : END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
  return Out;
}

EFI_STATUS SetConsoleDevices(const std::vector<Bytes> &In, const std::vector<Bytes> &Out,
                             const std::vector<Bytes> &Err) {
  EFI_STATUS Status = SetDevices(u"ConInDev", In);
  // EFI_NOT_FOUND only means there was nothing to delete. Another error stops here, and variables
  // already written stay.
  if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) Status = SetDevices(u"ConOutDev", Out);
  if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) Status = SetDevices(u"ErrOutDev", Err);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

EFI_STATUS AddConsolePorts(const std::vector<uint32_t> &Uids) {
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  VOID *Interface = nullptr;
  if (EFI_ERROR(St->BootServices->HandleProtocol(St->ConsoleOutHandle, &gEfiDevicePathProtocolGuid, &Interface))) {
    return EFI_NOT_FOUND;
  }
  const uint8_t *Console = static_cast<const uint8_t *>(Interface);
  size_t Size = 0;
  // Steps from node to node by the length in bytes 2 and 3. Instance ends are stepped over too, so
  // a multi-instance console path is copied whole. Size ends as the offset of the final end node,
  // which the copy below adds.
  while (!(Console[Size] == END_DEVICE_PATH_TYPE && Console[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    Size += Console[Size + 2] | Console[Size + 3] << 8;
  }
  Bytes ConsolePath(Console, Console + Size + END_DEVICE_PATH_LENGTH);
  std::vector<Bytes> Devices = {ConsolePath};
  for (uint32_t Uid : Uids) {
    // Ports added before the failure stay installed, but no variable has been written yet.
    if (AddSerialPort({.Uid = Uid}) == nullptr) return EFI_OUT_OF_RESOURCES;
    Devices.push_back(TerminalPath({.Uid = Uid}, gEfiPcAnsiGuid));
  }
  EFI_STATUS Status = SetConsoleDevices(Devices, Devices, Devices);
  for (const char16_t *Name : {u"ConIn", u"ConOut", u"ErrOut"}) {
    // With a zero size, GetVariable only probes: an existing variable answers EFI_BUFFER_TOO_SMALL
    // and is left alone.
    UINTN Existing = 0;
    if (!EFI_ERROR(Status) &&
        St->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Existing,
                                         nullptr) == EFI_NOT_FOUND) {
      // Unlike the Dev variables, these are non-volatile and name the system console alone,
      // without the terminals.
      Status = St->RuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid,
                                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                    EFI_VARIABLE_RUNTIME_ACCESS,
                                                ConsolePath.size(), ConsolePath.data());
    }
  }
  return Status;
}

}  // namespace serialports
