// Devices of the simulated machine (private to the simulator).
#pragma once

#include <Sim/Machine.h>

#include <array>
#include <cstdint>
#include <string>

namespace sim {

// QEMU's debug console: every byte written is kept; a read answers 0xE9.
class DebugPort : public PortDevice {
 public:
  uint32_t Read(uint16_t Port, unsigned Width) override;
  void Write(uint16_t Port, unsigned Width, uint32_t Value) override;
  std::string Log;
};

// A 16550: transmitted bytes are kept, line control and divisor are
// recorded. The transmitter is always ready unless BusyReads is set: then,
// after each byte, the line status reads "not empty" that many times, and a
// byte written meanwhile counts as an overrun (the real part would lose it).
class Uart16550 : public PortDevice {
 public:
  explicit Uart16550(uint16_t Base) : Base_(Base) {}
  uint32_t Read(uint16_t Port, unsigned Width) override;
  void Write(uint16_t Port, unsigned Width, uint32_t Value) override;
  std::string Output;
  uint8_t LineControl = 0x03;
  uint16_t Divisor = 1;
  unsigned BusyReads = 0;
  unsigned Overruns = 0;

 private:
  bool LatchOpen() const { return (LineControl & 0x80) != 0; }
  uint16_t Base_;
  uint8_t InterruptEnable_ = 0, ModemControl_ = 0, Scratch_ = 0;
  unsigned BusyLeft_ = 0;
};

// MC146818-style CMOS: index at 0x70 (bit 7 is the NMI mask), data at 0x71.
class CmosRam : public PortDevice {
 public:
  uint32_t Read(uint16_t Port, unsigned Width) override;
  void Write(uint16_t Port, unsigned Width, uint32_t Value) override;
  std::array<uint8_t, 128> Bytes{};

 private:
  uint8_t Index_ = 0;
};

// The power-management function of a host bridge preset: where the PM I/O
// base is programmed and enabled.
struct PmFunctionLayout {
  uint8_t Bus, Device, Function;
  uint8_t BaseRegister;
  uint8_t EnableRegister;
  uint8_t EnableBit;
};

const PmFunctionLayout& PmLayoutOf(HostBridge Bridge);

}  // namespace sim
