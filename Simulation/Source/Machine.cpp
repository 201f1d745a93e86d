// The simulated machine: port bus, MMIO dispatch, PCI configuration, the
// ACPI PM timer on a virtual clock, and the processors' register state.
#include <Sim/Machine.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>

#include "Devices.h"

namespace sim {

namespace {

// Carries out port and memory-mapped accesses on the state held in one State object, and derives
// time from a nanosecond counter that timer reads and idling move forward. Reset replaces that
// State and then wires up the devices, the chipset's PCI functions and processor 0, so mappings,
// hooks and references taken earlier do not survive it. PCI configuration reached through the
// ports and through the memory window ends in the same byte arrays. Bus accesses and mappings run
// under a recursive lock, so a device may use the bus from inside its own handler; hooks run
// without it.
constexpr uint16_t kDebugPortNumber = 0x402;
constexpr uint16_t kUartBase = 0x3F8;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint64_t kPciExpressBase = 0x80000000;
constexpr uint64_t kPciExpressSize = 0x10000000;  // 256 buses
constexpr uint32_t kPmTimerMask = 0xFFFFFF;

uint32_t AllOnes(unsigned Width) {
  // Width 4 needs its own case because shifting a 32-bit value by 32 is undefined; widths 1 and 2
  // give 0xFF and 0xFFFF.
  return Width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * Width)) - 1);
}

uint32_t PciKey(uint8_t Bus, uint8_t Device, uint8_t Function) {
  // Bus in bits 8 and up, device in bits 3 to 7, function in bits 0 to 2: 0:1.3 becomes 0x0B.
  return (uint32_t{Bus} << 8) | ((Device & 0x1Fu) << 3) | (Function & 0x7u);
}

[[noreturn]] void Fatal(const char* Text) {
  std::fprintf(stderr, "sim: %s\n", Text);
  std::abort();
}

// Each host thread starts on processor 0. Reset and SetProcessorCount correct only the calling
// thread's index, so other threads must set theirs again.
thread_local unsigned tCurrentCpu = 0;

struct PciFunction {
  std::array<uint8_t, 4096> Config;
};

// Reset stores these at configuration offsets 0, 8 and 0x0E; the rest of a new function reads 0.
// Bit 7 of the header type is PCI's multi-function flag.
struct PciIdentity {
  uint8_t Bus, Device, Function;
  uint32_t VendorDevice;
  uint32_t ClassRevision;
  uint8_t HeaderType;
};

// The functions each preset creates: host bridge, the south bridge's
// function 0 and its power-management function.
const PciIdentity kI440fxFunctions[] = {
  {0, 0, 0, 0x12378086, 0x06000002, 0x00},
  {0, 1, 0, 0x70008086, 0x06010000, 0x80},
  {0, 1, 3, 0x71138086, 0x06800003, 0x00},
};
// Two entries suffice here because function 0 of device 0x1F is also the power-management
// function.
const PciIdentity kQ35Functions[] = {
  {0, 0, 0, 0x29C08086, 0x06000000, 0x00},
  {0, 0x1F, 0, 0x29188086, 0x06010002, 0x80},
};

void StoreLe(uint8_t* Where, unsigned Width, uint64_t Value) {
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    // Going byte by byte needs no alignment and no particular host byte order: 0x12378086 is
    // stored as 86 80 37 12.
    Where[Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

uint64_t LoadLe(const uint8_t* Where, unsigned Width) {
  uint64_t Value = 0;
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    // The byte is widened before the shift, which reaches 56 bits for an 8-byte load.
    Value |= uint64_t{Where[Byte]} << (8 * Byte);
  }
  return Value;
}

// Fresh processor state as a QEMU guest shows it.
CpuState FreshCpu(unsigned Index) {
  CpuState Cpu;
  // The order is EAX, EBX, ECX, EDX, so the vendor text is split as "Genu", "ntel", "ineI".
  Cpu.Cpuid[{0, 0xFFFFFFFF}] = {0x0000000D, 0x756E6547, 0x6C65746E, 0x49656E69};  // "GenuineIntel"
  // The top byte of EBX is the initial APIC ID: processor 2 reports 0x02010800.
  Cpu.Cpuid[{1, 0xFFFFFFFF}] = {0x000306A9, (Index << 24) | 0x00010800, 0x80202001, 0x078BFBFD};
  Cpu.Cpuid[{0x80000000, 0xFFFFFFFF}] = {0x80000008, 0, 0, 0};
  Cpu.Cpuid[{0x80000008, 0xFFFFFFFF}] = {0x00003028, 0, 0, 0};
  Cpu.Msr[0x1B] = 0xFEE00800 | (Index == 0 ? 0x100 : 0);  // APIC base, BSP flag
  Cpu.Msr[0xFE] = 0x508;                                  // MTRR capabilities
  return Cpu;
}

}  // namespace

// A device that answers the PCI Express memory-mapped configuration window.
class PciExpressWindow : public MmioDevice {
 public:
  explicit PciExpressWindow(Machine* Owner) : Owner_(Owner) {}
  uint64_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint64_t Value) override;

 private:
  // Not owned: the machine's State holds the window, which only points back.
  Machine* Owner_;
};

// Windows are searched in the order they were mapped, so where two overlap the earlier one
// answers.
struct MmioWindow {
  uint64_t Base, Size;
  std::shared_ptr<MmioDevice> Device;
};

struct Machine::State {
  HostBridge Bridge = HostBridge::Q35;
  // Plain pointers for a direct lookup by port number; PortOwners keeps the devices alive until
  // the next Reset, even after another device takes over their ports.
  std::array<PortDevice*, 0x10000> Ports{};
  std::vector<std::shared_ptr<PortDevice>> PortOwners;
  std::vector<MmioWindow> Windows;
  bool Tracing = false;
  std::vector<BusAccess> Trace;
  // The three built-in devices are also held by their own types, so accessors such as DebugLog can
  // reach their fields. Mapping another device over their ports does not change what those
  // accessors show.
  std::shared_ptr<DebugPort> Debug = std::make_shared<DebugPort>();
  std::shared_ptr<Uart16550> Uart = std::make_shared<Uart16550>(kUartBase);
  std::shared_ptr<CmosRam> Rtc = std::make_shared<CmosRam>();
  uint32_t PciAddress = 0;
  // A function exists exactly when its key is in this map.
  std::map<uint32_t, std::unique_ptr<PciFunction>> Pci;
  // Processors on several host threads move the clock at once.
  std::atomic<uint64_t> NowNs{0};
  uint64_t TimerStepNs = 280;
  std::function<void()> PauseHook;
  std::function<void()> HaltHook;
  std::vector<CpuState> Cpus;
  std::recursive_mutex Lock;
};

Machine::Machine() : S_(std::make_unique<State>()) { Reset(); }

Machine& Machine::Current() {
  // Never destroyed: death tests and exit handlers may still use it.
  static Machine* Only = new Machine();
  return *Only;
}

void Machine::Reset(HostBridge Bridge) {
  // No other thread may be using the machine here, since the lock is part of the State being
  // replaced.
  S_ = std::make_unique<State>();
  S_->Bridge = Bridge;
  MapPorts(kDebugPortNumber, 1, S_->Debug);
  MapPorts(kUartBase, 8, S_->Uart);
  MapPorts(0x70, 2, S_->Rtc);
  // The two tables differ in length and so in type; copying both to vectors gives the conditional
  // one common type.
  for (const PciIdentity& Id : Bridge == HostBridge::I440FX
                                   ? std::vector<PciIdentity>(std::begin(kI440fxFunctions), std::end(kI440fxFunctions))
                                   : std::vector<PciIdentity>(std::begin(kQ35Functions), std::end(kQ35Functions))) {
    uint8_t* Config = PciConfig(Id.Bus, Id.Device, Id.Function);
    StoreLe(Config, 4, Id.VendorDevice);
    StoreLe(Config + 8, 4, Id.ClassRevision);
    Config[0x0E] = Id.HeaderType;
  }
  // The PM base register's bit 0 reads 1 (an I/O space indicator).
  const PmFunctionLayout& Pm = PmLayoutOf(Bridge);
  // The enable bit stays clear, so PmTimerPort gives 0 until the code under test sets it.
  PciConfig(Pm.Bus, Pm.Device, Pm.Function)[Pm.BaseRegister] = 0x01;
  if (Bridge == HostBridge::Q35) {
    MapMmio(kPciExpressBase, kPciExpressSize, std::make_shared<PciExpressWindow>(this));
  }
  S_->Cpus.push_back(FreshCpu(0));
  tCurrentCpu = 0;
}

HostBridge Machine::Bridge() const { return S_->Bridge; }

void Machine::MapPorts(uint16_t First, uint16_t Count, std::shared_ptr<PortDevice> Device) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop; First 0xFFFF with
  // Count 2 maps just the last port.
  for (uint32_t Port = First; Port < uint32_t{First} + Count && Port < 0x10000; ++Port) {
    S_->Ports[Port] = Device.get();
  }
  // Moved only after the loop, which still needs Device.get().
  S_->PortOwners.push_back(std::move(Device));
}

uint32_t Machine::PortRead(uint16_t Port, unsigned Width) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  uint32_t Value;
  // Worked out again on every read, because the code under test can move or disable the timer
  // through PCI configuration.
  const uint16_t Timer = PmTimerPort();
  if (Timer != 0 && Port == Timer) {
    // The count is taken before the clock moves. The default 280 ns step is about 1.002 ticks, so
    // successive reads always see the count change.
    Value = PmTimerTicks() & AllOnes(Width);
    S_->NowNs += S_->TimerStepNs;
  } else if (Port >= kPciDataPort && Port <= kPciDataPort + 3) {
    // This answer stands when the address register's enable bit is clear or the function does not
    // exist.
    Value = AllOnes(Width);
    if ((S_->PciAddress & 0x80000000u) != 0) {
      const uint32_t A = S_->PciAddress;
      const uint8_t Bus = (A >> 16) & 0xFF, Device = (A >> 11) & 0x1F, Function = (A >> 8) & 7;
      if (PciExists(Bus, Device, Function)) {
        // With address 0x80000B40, which selects 0:1.3 and register 0x40, a 2-byte read at port
        // 0xCFE loads bytes 0x42 and 0x43.
        Value = static_cast<uint32_t>(LoadLe(PciConfig(Bus, Device, Function) + (A & 0xFC) + (Port - kPciDataPort), Width));
      }
    }
  } else if (Port == kPciAddressPort && Width == 4) {
    Value = S_->PciAddress;
  } else if (S_->Ports[Port] != nullptr) {
    Value = S_->Ports[Port]->Read(Port, Width) & AllOnes(Width);
  } else {
    Value = AllOnes(Width);
  }
  if (S_->Tracing) {
    S_->Trace.push_back({BusAccess::PortRead, Port, Width, Value});
  }
  return Value;
}

void Machine::PortWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  Value &= AllOnes(Width);
  if (S_->Tracing) {
    // Writes are recorded before they take effect and reads once their value is known, so a
    // device's own bus accesses come after the write that caused them but before the read.
    S_->Trace.push_back({BusAccess::PortWrite, Port, Width, Value});
  }
  if (Port >= kPciDataPort && Port <= kPciDataPort + 3) {
    const uint32_t A = S_->PciAddress;
    const uint8_t Bus = (A >> 16) & 0xFF, Device = (A >> 11) & 0x1F, Function = (A >> 8) & 7;
    // A write to a function that does not exist is dropped and does not create it.
    if ((A & 0x80000000u) != 0 && PciExists(Bus, Device, Function)) {
      StoreLe(PciConfig(Bus, Device, Function) + (A & 0xFC) + (Port - kPciDataPort), Width, Value);
    }
  } else if (Port == kPciAddressPort && Width == 4) {
    S_->PciAddress = Value;
  } else if (S_->Ports[Port] != nullptr) {
    S_->Ports[Port]->Write(Port, Width, Value);
  }
}

void Machine::MapMmio(uint64_t Base, uint64_t Size, std::shared_ptr<MmioDevice> Device) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  S_->Windows.push_back({Base, Size, std::move(Device)});
}

bool Machine::MmioRead(uint64_t Address, unsigned Width, uint64_t* Value) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  for (MmioWindow& W : S_->Windows) {
    // Subtracting after the first test avoids computing Base + Size, which could overflow for a
    // window at the top of the address space.
    if (Address >= W.Base && Address - W.Base < W.Size) {
      *Value = W.Device->Read(Address - W.Base, Width);
      if (S_->Tracing) {
        S_->Trace.push_back({BusAccess::MmioRead, Address, Width, *Value});
      }
      return true;
    }
  }
  // Value is left untouched, and the caller goes on to plain memory.
  return false;
}

bool Machine::MmioWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard(S_->Lock);
  for (MmioWindow& W : S_->Windows) {
    if (Address >= W.Base && Address - W.Base < W.Size) {
      if (S_->Tracing) {
        S_->Trace.push_back({BusAccess::MmioWrite, Address, Width, Value});
      }
      W.Device->Write(Address - W.Base, Width, Value);
      return true;
    }
  }
  return false;
}

void Machine::TraceBus(bool On) {
  S_->Tracing = On;
  // Turning the trace off keeps the records, so a test can stop recording and then read them.
  if (On) {
    S_->Trace.clear();
  }
}

const std::vector<BusAccess>& Machine::Trace() const { return S_->Trace; }

const std::string& Machine::DebugLog() const { return S_->Debug->Log; }
void Machine::ClearDebugLog() { S_->Debug->Log.clear(); }

const std::string& Machine::UartOutput() const { return S_->Uart->Output; }
uint8_t Machine::UartLineControl() const { return S_->Uart->LineControl; }
uint16_t Machine::UartDivisor() const { return S_->Uart->Divisor; }
// Takes effect with the next transmitted byte, which is when the device loads its busy count.
void Machine::SetUartBusyReads(unsigned Reads) { S_->Uart->BusyReads = Reads; }
unsigned Machine::UartOverruns() const { return S_->Uart->Overruns; }

uint8_t& Machine::Cmos(uint8_t Index) { return S_->Rtc->Bytes[Index & 0x7F]; }

bool Machine::PciExists(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  return S_->Pci.count(PciKey(Bus, Device, Function)) != 0;
}

uint8_t* Machine::PciConfig(uint8_t Bus, uint8_t Device, uint8_t Function) {
  // Indexing inserts an empty entry for a new key, so merely asking for a function makes it exist;
  // callers that must not create one ask PciExists first.
  std::unique_ptr<PciFunction>& F = S_->Pci[PciKey(Bus, Device, Function)];
  if (!F) {
    F = std::make_unique<PciFunction>();
    F->Config.fill(0);
  }
  return F->Config.data();
}

uint64_t Machine::PciExpressBase() const { return kPciExpressBase; }

uint64_t PciExpressWindow::Read(uint64_t Offset, unsigned Width) {
  // Offset 0xF8044 decodes to bus 0, device 0x1F, function 0, register 0x44.
  const uint8_t Bus = (Offset >> 20) & 0xFF, Device = (Offset >> 15) & 0x1F, Function = (Offset >> 12) & 7;
  if (!Owner_->PciExists(Bus, Device, Function)) {
    // AllOnes covers 32 bits at most, so an 8-byte read needs its own value.
    return Width >= 8 ? ~uint64_t{0} : AllOnes(Width);
  }
  return LoadLe(Owner_->PciConfig(Bus, Device, Function) + (Offset & 0xFFF), Width);
}

void PciExpressWindow::Write(uint64_t Offset, unsigned Width, uint64_t Value) {
  const uint8_t Bus = (Offset >> 20) & 0xFF, Device = (Offset >> 15) & 0x1F, Function = (Offset >> 12) & 7;
  if (Owner_->PciExists(Bus, Device, Function)) {
    StoreLe(Owner_->PciConfig(Bus, Device, Function) + (Offset & 0xFFF), Width, Value);
  }
}

uint64_t Machine::NowNs() const { return S_->NowNs; }
void Machine::AdvanceNs(uint64_t Ns) { S_->NowNs += Ns; }

uint32_t Machine::PmTimerTicks() const {
  // The product outgrows 64 bits after about 86 minutes of virtual time, hence the 128-bit type.
  // One second gives 3,579,545 ticks, and the 24-bit count wraps about every 4.69 seconds.
  const unsigned __int128 Ticks = static_cast<unsigned __int128>(S_->NowNs.load()) * PmTimerFrequency / 1000000000u;
  return static_cast<uint32_t>(Ticks) & kPmTimerMask;
}

uint16_t Machine::PmTimerPort() const {
  const PmFunctionLayout& Pm = PmLayoutOf(S_->Bridge);
  // A find, not PciConfig, so that asking for the port never creates the function.
  auto It = S_->Pci.find(PciKey(Pm.Bus, Pm.Device, Pm.Function));
  if (It == S_->Pci.end() || (It->second->Config[Pm.EnableRegister] & Pm.EnableBit) == 0) {
    return 0;
  }
  const uint32_t Base = static_cast<uint32_t>(LoadLe(It->second->Config.data() + Pm.BaseRegister, 4));
  // Bit 0 is the I/O indicator, not part of the address, and the timer sits 8 bytes into the
  // block: 0x601 gives port 0x608.
  return static_cast<uint16_t>((Base & ~1u) + 8);
}

void Machine::SetTimerStepNs(uint64_t Ns) { S_->TimerStepNs = Ns; }

void Machine::OnPause(std::function<void()> Hook) { S_->PauseHook = std::move(Hook); }

void Machine::OnHalt(std::function<void()> Hook) { S_->HaltHook = std::move(Hook); }

void Machine::Halt() {
  std::function<void()> Hook = S_->HaltHook;
  // A halt hook replaces the whole idle step: the clock stays put and the pause hook does not run
  // unless this hook sees to it.
  if (Hook) {
    Hook();
  } else {
    Idle(HaltStepNs);
  }
}

uint64_t Machine::TimerStepNs() const { return S_->TimerStepNs; }

void Machine::Idle(uint64_t Ns) {
  // The clock moves first, so the hook sees the new time and can act once a deadline has passed.
  S_->NowNs += Ns;
  // A copy: the hook may replace itself.
  std::function<void()> Hook = S_->PauseHook;
  if (Hook) {
    Hook();
  }
}

CpuState& Machine::Cpu(unsigned Index) {
  if (Index >= S_->Cpus.size()) {
    Fatal("processor index out of range (SetProcessorCount first)");
  }
  // The reference points into a vector; a later SetProcessorCount can invalidate it.
  return S_->Cpus[Index];
}

unsigned Machine::CurrentCpu() const { return tCurrentCpu; }

void Machine::SetCurrentCpu(unsigned Index) {
  if (Index >= S_->Cpus.size()) {
    Fatal("processor index out of range (SetProcessorCount first)");
  }
  tCurrentCpu = Index;
}

void Machine::SetProcessorCount(unsigned Count) {
  if (Count == 0) {
    Fatal("a machine has at least one processor");
  }
  while (S_->Cpus.size() < Count) {
    // The current size is the new processor's index, which gives it its own APIC ID and leaves the
    // boot flag to processor 0.
    S_->Cpus.push_back(FreshCpu(static_cast<unsigned>(S_->Cpus.size())));
  }
  // Only shrinks, as the loop has done any growing. Dropped processors lose their state and come
  // back fresh.
  S_->Cpus.resize(Count);
  if (tCurrentCpu >= Count) {
    tCurrentCpu = 0;
  }
}

unsigned Machine::ProcessorCount() const { return static_cast<unsigned>(S_->Cpus.size()); }

}  // namespace sim
