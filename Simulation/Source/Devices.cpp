// Simple port devices of the simulated machine.
#include "Devices.h"

namespace sim {

// Models the register behaviour of the simple parts on the port bus and looks up where a chipset
// keeps its power-management base. Each device decodes the absolute port number it is handed and
// keeps its state in members that the machine reads back for tests. Access width matters only to
// the debug port, which logs one character per byte written; the others use the low byte of a
// write.
uint32_t DebugPort::Read(uint16_t, unsigned) { return 0xE9; }

void DebugPort::Write(uint16_t, unsigned Width, uint32_t Value) {
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    // Low byte first: a 2-byte write of 0x4241 logs "AB".
    Log.push_back(static_cast<char>((Value >> (8 * Byte)) & 0xFF));
  }
}

namespace {
enum UartRegister : uint16_t {
  kData = 0, kInterruptEnable = 1, kInterruptId = 2, kLineControl = 3,
  kModemControl = 4, kLineStatus = 5, kModemStatus = 6, kScratch = 7
};
constexpr uint8_t kTransmitterEmpty = 0x60;   // THRE | TEMT
constexpr uint8_t kCarrierAndReady = 0xB0;    // DCD | DSR | CTS
}  // namespace

uint32_t Uart16550::Read(uint16_t Port, unsigned) {
  switch (Port - Base_) {
    case kData:
      return LatchOpen() ? (Divisor & 0xFF) : 0;
    case kInterruptEnable:
      return LatchOpen() ? (Divisor >> 8) : InterruptEnable_;
    case kInterruptId:
      return 0x01;  // no interrupt pending
    case kLineControl:
      return LineControl;
    case kModemControl:
      return ModemControl_;
    case kLineStatus:
      if (BusyLeft_ > 0) {
        // Polling itself uses up the busy time: with BusyReads at 2, two reads after a byte give 0
        // and the third gives 0x60.
        --BusyLeft_;
        return 0;
      }
      return kTransmitterEmpty;
    case kModemStatus:
      return kCarrierAndReady;
    default:
      return Scratch_;
  }
}

void Uart16550::Write(uint16_t Port, unsigned, uint32_t Value) {
  const uint8_t Byte = static_cast<uint8_t>(Value);
  switch (Port - Base_) {
    case kData:
      if (LatchOpen()) {
        Divisor = static_cast<uint16_t>((Divisor & 0xFF00) | Byte);
      } else {
        // An overrun byte is counted but still joins Output, and it restarts the busy count.
        Overruns += BusyLeft_ > 0 ? 1 : 0;
        Output.push_back(static_cast<char>(Byte));
        BusyLeft_ = BusyReads;
      }
      break;
    case kInterruptEnable:
      if (LatchOpen()) {
        Divisor = static_cast<uint16_t>((Divisor & 0x00FF) | (Byte << 8));
      } else {
        InterruptEnable_ = Byte;
      }
      break;
    case kLineControl:
      LineControl = Byte;
      break;
    case kModemControl:
      ModemControl_ = Byte;
      break;
    case kScratch:
      Scratch_ = Byte;
      break;
    default:
      break;  // FIFO control and read-only registers
  }
}

uint32_t CmosRam::Read(uint16_t Port, unsigned) {
  return Port == 0x71 ? Bytes[Index_] : Index_;
}

void CmosRam::Write(uint16_t Port, unsigned, uint32_t Value) {
  if (Port == 0x70) {
    // Dropping bit 7 keeps the index within the 128 bytes.
    Index_ = static_cast<uint8_t>(Value & 0x7F);
  } else {
    Bytes[Index_] = static_cast<uint8_t>(Value);
  }
}

const PmFunctionLayout& PmLayoutOf(HostBridge Bridge) {
  // i440FX: the PIIX4 power-management function; Q35: the ICH9 LPC bridge.
  static const PmFunctionLayout kI440fx = {0, 1, 3, 0x40, 0x80, 0x01};
  static const PmFunctionLayout kQ35 = {0, 0x1F, 0, 0x40, 0x44, 0x80};
  return Bridge == HostBridge::I440FX ? kI440fx : kQ35;
}

}  // namespace sim
