// Serial ports for the host build: handles with the serial I/O protocol
// behind an ISA serial port (PciRoot(0)/Pci(0x1F,0)/Acpi(PNP0501,UID)/
// Uart(...)), as a platform's ISA bus and serial drivers make them, and
// the console device variables (ConInDev, ConOutDev, ErrOutDev) that list
// the consoles a platform's console drivers found.
//
//   serialports::Install(St);
//   serialports::AddSerialPort({.Uid = 0});
//   serialports::SetConsoleDevices(
//       {serialports::TerminalPath({.Uid = 0}, gEfiPcAnsiGuid)}, ...);
#pragma once

#include <Uefi.h>
#include <Protocol/SerialIo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace serialports {

using Bytes = std::vector<uint8_t>;

// Forgets the ports of an earlier firmware.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

struct PortScript {
  uint32_t Uid = 0;
  uint64_t BaudRate = 115200;
  uint8_t DataBits = 8;
  EFI_PARITY_TYPE Parity = NoParity;
  EFI_STOP_BITS_TYPE StopBits = OneStopBit;
};

// A handle with serial I/O (its Mode holds the script's settings; the
// UART node of its path the same) and the device path below.
EFI_HANDLE AddSerialPort(const PortScript &Port);
// How often SetAttributes was called on the port's serial I/O, and with what.
struct AttributeCall {
  uint64_t BaudRate;
  uint8_t DataBits;
  EFI_PARITY_TYPE Parity;
  EFI_STOP_BITS_TYPE StopBits;
};
std::vector<AttributeCall> AttributeCalls(EFI_HANDLE Port);

// Device paths, end node included.
Bytes SerialPath(const PortScript &Port);
// The serial path followed by a terminal-type node (messaging vendor, 20 bytes).
Bytes TerminalPath(const PortScript &Port, const EFI_GUID &TerminalType);
// Instances joined into one multi-instance path.
Bytes MultiInstance(const std::vector<Bytes> &Instances);

// Writes (or, for an empty list, deletes) ConInDev, ConOutDev and ErrOutDev
// as multi-instance paths, volatile with boot-service and runtime access.
EFI_STATUS SetConsoleDevices(const std::vector<Bytes> &In, const std::vector<Bytes> &Out,
                             const std::vector<Bytes> &Err);

// What a platform's console drivers leave for the setup pages: a port per
// UID, each a PC-ANSI terminal console; the Dev variables list the system
// table's console (its handle's path) and the terminals; ConIn, ConOut and
// ErrOut name the system table's console when they do not exist yet.
EFI_STATUS AddConsolePorts(const std::vector<uint32_t> &Uids);

}  // namespace serialports
