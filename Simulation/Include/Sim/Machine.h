// The simulated machine behind the hardware seam of the host build.
//
// One machine per process, reset by every test (the test main does it). It
// models what the system touches: an I/O-port bus (debug port 0x402, a 16550
// UART at 0x3F8, CMOS 0x70/0x71, PCI configuration through 0xCF8/0xCFC, the
// ACPI PM timer), MMIO dispatch (including the PCI Express ECAM window),
// per-processor MSR/CPUID/control-register state and a virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class HostBridge { I440FX, Q35 };

// A device on the port bus; Width is 1, 2 or 4 bytes.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t Read(uint16_t Port, unsigned Width) = 0;
  virtual void Write(uint16_t Port, unsigned Width, uint32_t Value) = 0;
};

// A device in the memory-mapped window; Offset is from the window's base.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, unsigned Width, uint64_t Value) = 0;
};

// What a port or MMIO access looked like, for tests that check sequences.
struct BusAccess {
  enum Kind { PortRead, PortWrite, MmioRead, MmioWrite } Kind;
  uint64_t Address;
  unsigned Width;
  uint64_t Value;
};

struct CpuState {
  std::map<uint32_t, uint64_t> Msr;
  // CPUID answers by (leaf, sub-leaf); a leaf registered with sub-leaf
  // 0xFFFFFFFF answers every sub-leaf.
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> Cpuid;
  uint64_t Cr[5] = {0x60000010, 0, 0, 0, 0};
  uint64_t Dr[8] = {0, 0, 0, 0, 0, 0, 0xFFFF0FF0, 0x400};
  uint64_t Eflags = 0x2;
  uint16_t Cs = 0x38, Ds = 0x30, Ss = 0x30;
  uint16_t IdtrLimit = 0, GdtrLimit = 0;
  uint64_t IdtrBase = 0, GdtrBase = 0;
  unsigned PauseCount = 0, HaltCount = 0, BreakpointCount = 0, WbinvdCount = 0;
  unsigned InvdCount = 0, MwaitCount = 0;
  uint64_t MonitorAddress = 0;
  uint32_t MonitorExtensions = 0, MonitorHints = 0;
  uint32_t MwaitExtensions = 0, MwaitHints = 0;
};

class Machine {
 public:
  static Machine& Current();

  // A fresh machine of the given host bridge; everything else to defaults.
  void Reset(HostBridge Bridge = HostBridge::Q35);
  HostBridge Bridge() const;

  // Port bus.
  void MapPorts(uint16_t First, uint16_t Count, std::shared_ptr<PortDevice> Device);
  uint32_t PortRead(uint16_t Port, unsigned Width);
  void PortWrite(uint16_t Port, unsigned Width, uint32_t Value);

  // MMIO. Addresses outside every window are plain host memory.
  void MapMmio(uint64_t Base, uint64_t Size, std::shared_ptr<MmioDevice> Device);
  bool MmioRead(uint64_t Address, unsigned Width, uint64_t* Value);   // false: not a window
  bool MmioWrite(uint64_t Address, unsigned Width, uint64_t Value);

  // Bus trace (off by default): every port access and every access through
  // an MMIO window, in order. Turning it on clears it.
  void TraceBus(bool On);
  const std::vector<BusAccess>& Trace() const;

  // Debug port 0x402: every byte written, in order.
  const std::string& DebugLog() const;
  void ClearDebugLog();

  // 16550 UART at 0x3F8: transmitted bytes and line-control programming.
  const std::string& UartOutput() const;
  uint8_t UartLineControl() const;
  uint16_t UartDivisor() const;
  // After each byte the line status reads "transmitter busy" Reads times
  // (0, the default: always ready); bytes written while busy are overruns.
  void SetUartBusyReads(unsigned Reads);
  unsigned UartOverruns() const;

  // CMOS (0x70 index, 0x71 data), 128 bytes.
  uint8_t& Cmos(uint8_t Index);

  // PCI configuration: 4 KiB per function, created on first use (all 0xFF
  // reads for a function that does not exist). The preset creates the host
  // bridge (0:0.0) and the power-management function of the chipset.
  bool PciExists(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  uint8_t* PciConfig(uint8_t Bus, uint8_t Device, uint8_t Function);  // creates it
  uint64_t PciExpressBase() const;  // 0x80000000 (mapped on Q35 only)

  // Virtual clock in nanoseconds; the ACPI PM timer (3,579,545 Hz, 24 bits)
  // is derived from it. Every timer read and every pause advances it by a
  // small step so that spin loops make progress.
  uint64_t NowNs() const;
  void AdvanceNs(uint64_t Ns);
  uint32_t PmTimerTicks() const;      // current 24-bit count
  uint16_t PmTimerPort() const;       // 0 while the PM base is not enabled
  void SetTimerStepNs(uint64_t Ns);   // advance per timer read (default 280 ns)
  // Pause and MWAIT advance the clock by the timer step as well; a halt
  // advances it by HaltStepNs (an idle processor waits for the next tick).
  static constexpr uint64_t HaltStepNs = 1000000;
  static constexpr uint32_t PmTimerFrequency = 3579545;

  // Called on every pause (and halt and MWAIT), so a test can make another
  // "processor" act while the code under test spins (for example release a
  // lock after 5 s). An empty function removes the hook.
  void OnPause(std::function<void()> Hook);
  // What a pause, halt or MWAIT does: advance the clock by Ns, run the hook.
  void Idle(uint64_t Ns);
  // Called on a halt instead of the idle step, so a test that runs
  // processors on threads can hold a halted one until it is woken. An
  // empty function restores the idle step.
  void OnHalt(std::function<void()> Hook);
  void Halt();
  uint64_t TimerStepNs() const;

  // Processors. Processor 0 is the boot processor. The current processor
  // is per host thread (a test that runs "processors" on threads sets it in
  // each); the seam acts on CurrentCpu(). A fresh processor answers CPUID
  // leaves 0, 1, 0x80000000 and 0x80000008 and the APIC-base and
  // MTRR-capability MSRs like a QEMU guest; unknown MSRs read 0.
  CpuState& Cpu(unsigned Index = 0);
  unsigned CurrentCpu() const;
  void SetCurrentCpu(unsigned Index);
  void SetProcessorCount(unsigned Count);
  unsigned ProcessorCount() const;

 private:
  Machine();
  struct State;
  std::unique_ptr<State> S_;
};

// A stop of the system code: a failed assertion that dead-loops, or DeadLoop.
struct Stop {
  bool Stopped = false;
  std::string DebugLog;  // the debug port's text up to the stop
};

// Runs Fn. When the code under test reaches a dead loop, control comes back
// here instead of hanging, and the result says so. Without an enclosing
// RunUntilStop, a dead loop prints the debug log to stderr and aborts the
// process (so EXPECT_DEATH can match the assertion text).
//
// The way back is a longjmp: destructors of the frames in between do not
// run, so keep objects that own memory outside Fn (the leak checker would
// report them). Calls nest, and a stop may come from a stack that
// ArchSwitchStack moved to (the sanitizer is told about both switches).
// Per host thread.
Stop RunUntilStop(const std::function<void()>& Fn);

// Runs Fn with every dead loop passed at once, as a debugger that writes the
// loop's counter lets the code go on: what follows a failed assertion runs
// as in an image whose assertions only report. Returns how many dead loops
// were passed. A RunUntilStop inside Fn stops as usual. Per host thread.
unsigned RunPastStops(const std::function<void()>& Fn);

}  // namespace sim
