// Application processors as host threads behind a simulated local APIC.
#include "SimulatedProcessors.h"

#include <Sim/Machine.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>

#include <Arch/HardwareSeam.h>

#include "ApStartupStandIn.h"

namespace mptest {

namespace {

// Runs each started processor as a host thread and feeds it interrupts through the register page.
// A write to the low interrupt command register goes from ApicPage through WriteRegister to
// Deliver, which either flags the target for stopping or starts a thread in RunProcessor. That
// thread runs library code until the pause or halt hook sees its stop flag or the shutdown flag.
// Lock_ guards the flags the threads share, and Changed_ announces their changes.
constexpr uint64_t kApicPage = 0xFEE00000;
constexpr uint32_t kIdRegister = 0x20, kVersionRegister = 0x30, kIcrLow = 0x300, kIcrHigh = 0x310;
constexpr uint32_t kX2ApicIdMsr = 0x802;
constexpr uint32_t kDeliveryInit = 5, kDeliveryStartup = 6;
constexpr uint32_t kAllExcludingSelf = 3;

// Set only on threads begun by RunProcessor. The hooks also fire on the test's own thread, which
// must not be stopped or put to sleep until an INIT.
thread_local bool tIsAp = false;

// The APIC page of the machine, handing every access to the processors.
class ApicPage : public sim::MmioDevice {
 public:
  explicit ApicPage(SimulatedProcessors* Owner) : Owner_(Owner) {}
  uint64_t Read(uint64_t Offset, unsigned) override { return Owner_->ReadRegister(static_cast<uint32_t>(Offset)); }
  void Write(uint64_t Offset, unsigned, uint64_t Value) override {
    Owner_->WriteRegister(static_cast<uint32_t>(Offset), static_cast<uint32_t>(Value));
  }

 private:
  SimulatedProcessors* Owner_;
};

// Reads the id from the top byte of CPUID leaf 1 EBX, so 0x02000800 gives 2. A state without that
// leaf counts as id 0.
uint32_t ApicIdOfState(const sim::CpuState& Cpu) {
  auto It = Cpu.Cpuid.find({1, 0xFFFFFFFF});
  return It == Cpu.Cpuid.end() ? 0 : It->second[1] >> 24;
}

// What INIT leaves of a processor: control and debug registers at their
// reset values and, as QEMU does it (real processors keep them), no MTRRs.
void ComeOutOfInit(sim::CpuState& Cpu) {
  const sim::CpuState Fresh;
  std::copy(std::begin(Fresh.Cr), std::end(Fresh.Cr), std::begin(Cpu.Cr));
  std::copy(std::begin(Fresh.Dr), std::end(Fresh.Dr), std::begin(Cpu.Dr));
  // Erasing invalidates the iterator, so the loop continues from the one erase returns. MSR 0x20F
  // goes, for example, while 0x1B and the x2APIC id at 0x802 stay.
  for (auto It = Cpu.Msr.begin(); It != Cpu.Msr.end();) {
    const uint32_t Msr = It->first;
    const bool Mtrr = (Msr >= 0x200 && Msr < 0x220) || Msr == 0x250 || Msr == 0x258 || Msr == 0x259 ||
                      (Msr >= 0x268 && Msr <= 0x26F) || Msr == 0x2FF;
    It = Mtrr ? Cpu.Msr.erase(It) : std::next(It);
  }
}

// Gives up the thread from inside library code; RunProcessor carries on after RunUntilStop.
// Callers release Lock_ first because RunProcessor takes it again on its way out.
[[noreturn]] void EndThisThread() {
  volatile UINTN Counter = 0;
  for (;;) {
    ArchDeadLoopPass(&Counter);
  }
}

}  // namespace

// Ids must be distinct and fit in 8 bits, because CPUID keeps one byte of them and IndexOf returns
// the first match.
SimulatedProcessors::SimulatedProcessors(std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bists)
    : Bists_(std::move(Bists)) {
  sim::Machine& M = sim::Machine::Current();
  const unsigned Count = static_cast<unsigned>(ApicIds.size());
  M.SetProcessorCount(Count);
  for (unsigned Index = 0; Index < Count; ++Index) {
    sim::CpuState& Cpu = M.Cpu(Index);
    auto& Leaf1 = Cpu.Cpuid[{1, 0xFFFFFFFF}];
    Leaf1[1] = (Leaf1[1] & 0x00FFFFFF) | (ApicIds[Index] << 24);
    Cpu.Msr[kX2ApicIdMsr] = ApicIds[Index];
  }
  // A short list is padded with 0, so processors without a given value start with 0 in EAX.
  Bists_.resize(Count, 0);
  WaitForSipi_.assign(Count, false);
  Stop_.assign(Count, false);
  Running_.assign(Count, 0);
  Halted_.assign(Count, 0);
  Starts_.assign(Count, 0);
  Dead_.assign(Count, false);
  M.MapMmio(kApicPage, 0x1000, std::make_shared<ApicPage>(this));
  M.OnPause([this] { OnPause(); });
  M.OnHalt([this] { OnHalt(); });
}

// Joins without holding Lock_, which the threads need in order to finish. The hooks are removed
// only afterwards, since a running thread notices the shutdown through them.
SimulatedProcessors::~SimulatedProcessors() {
  {
    std::lock_guard<std::mutex> Guard(Lock_);
    Shutdown_ = true;
  }
  Changed_.notify_all();
  for (std::thread& Thread : Threads_) {
    Thread.join();
  }
  sim::Machine::Current().OnPause({});
  sim::Machine::Current().OnHalt({});
}

// An unknown id yields the processor count, an index past the end that Deliver uses to drop the
// interrupt.
unsigned SimulatedProcessors::IndexOf(uint32_t ApicId) const {
  sim::Machine& M = sim::Machine::Current();
  for (unsigned Index = 0; Index < M.ProcessorCount(); ++Index) {
    if (ApicIdOfState(M.Cpu(Index)) == ApicId) {
      return Index;
    }
  }
  return M.ProcessorCount();
}

unsigned SimulatedProcessors::Starts(unsigned Index) const {
  std::lock_guard<std::mutex> Guard(Lock_);
  return Starts_[Index];
}

// Only later start-ups are dropped, in Deliver; a thread already running goes on, and an INIT
// still stops it.
void SimulatedProcessors::Kill(unsigned Index) {
  std::lock_guard<std::mutex> Guard(Lock_);
  Dead_[Index] = true;
}

std::vector<Ipi> SimulatedProcessors::Commands() const {
  std::lock_guard<std::mutex> Guard(Lock_);
  return Commands_;
}

bool SimulatedProcessors::Quiet() const {
  std::unique_lock<std::mutex> Guard(Lock_);
  return Changed_.wait_for(Guard, std::chrono::seconds(5), [this] {
    // Both entries are 0 or 1: equal means not running (0, 0) or halted (1, 1), and 1 against 0
    // means busy.
    for (size_t Index = 0; Index < Running_.size(); ++Index) {
      if (Running_[Index] != Halted_[Index]) return false;
    }
    return true;
  });
}

uint32_t SimulatedProcessors::ReadRegister(uint32_t Offset) {
  sim::Machine& M = sim::Machine::Current();
  const uint32_t Id = ApicIdOfState(M.Cpu(M.CurrentCpu()));
  if (Offset == kIdRegister) return Id << 24;
  if (Offset == kVersionRegister) return 0x00050014;
  if (Offset == kIcrLow) return Registers_[{Id, Offset}] & ~(1u << 12);  // never pending
  return Registers_[{Id, Offset}];
}

// Writing the low command register sends the interrupt, so the high one with the destination must
// be written before it.
void SimulatedProcessors::WriteRegister(uint32_t Offset, uint32_t Value) {
  sim::Machine& M = sim::Machine::Current();
  const uint32_t Id = ApicIdOfState(M.Cpu(M.CurrentCpu()));
  Registers_[{Id, Offset}] = Value;
  if (Offset != kIcrLow) {
    return;
  }
  // For 0x000C4500, bits 18-19 give 3, all excluding self, and Deliver reads mode 5, INIT, from
  // bits 8-10.
  const uint32_t Shorthand = (Value >> 18) & 3;
  const uint32_t Destination = Registers_[{Id, kIcrHigh}] >> 24;
  {
    // The lock covers just the log entry, because Deliver takes the same non-recursive mutex.
    std::lock_guard<std::mutex> Guard(Lock_);
    Commands_.push_back({Value, Shorthand == kAllExcludingSelf ? Id : Destination, M.CurrentCpu()});
  }
  if (Shorthand == kAllExcludingSelf) {
    for (unsigned Index = 0; Index < M.ProcessorCount(); ++Index) {
      if (Index != M.CurrentCpu()) Deliver(Value, ApicIdOfState(M.Cpu(Index)));
    }
  } else {
    Deliver(Value, Destination);
  }
}

void SimulatedProcessors::Deliver(uint32_t Low, uint32_t ApicId) {
  const unsigned Index = IndexOf(ApicId);
  if (Index >= Running_.size()) {
    return;
  }
  const uint32_t Mode = (Low >> 8) & 7;
  std::lock_guard<std::mutex> Guard(Lock_);
  if (Mode == kDeliveryInit) {
    WaitForSipi_[Index] = true;
    if (Running_[Index] != 0) Stop_[Index] = true;
    // Wakes a thread asleep in OnHalt, which then sees its stop flag and ends.
    Changed_.notify_all();
  } else if (Mode == kDeliveryStartup && WaitForSipi_[Index] && !Dead_[Index]) {
    // Only the first start-up IPI after an INIT finds the flag set, so the second one of
    // INIT-SIPI-SIPI starts no second thread.
    WaitForSipi_[Index] = false;
    Starts_[Index]++;
    Threads_.emplace_back([this, Index, Vector = Low & 0xFF] { RunProcessor(Index, Vector); });
  }
}

void SimulatedProcessors::RunProcessor(unsigned Index, uint32_t Vector) {
  {
    // The thread the INIT stopped ends first.
    std::unique_lock<std::mutex> Guard(Lock_);
    // Two threads must not work on one processor's state, so the new one waits until its
    // predecessor has cleared Running_.
    Changed_.wait(Guard, [&] { return Running_[Index] == 0 || Shutdown_; });
    if (Shutdown_) return;
    Running_[Index] = 1;
    Stop_[Index] = false;
  }
  tIsAp = true;
  sim::Machine::Current().SetCurrentCpu(Index);
  ComeOutOfInit(sim::Machine::Current().Cpu(Index));
  // The vector is a page number: 0x9F enters the start-up code at 0x9F000.
  sim::RunUntilStop([&] { MpInitHostApStartup(static_cast<UINTN>(Vector) << 12, Bists_[Index]); });
  std::lock_guard<std::mutex> Guard(Lock_);
  Running_[Index] = 0;
  Halted_[Index] = 0;
  Changed_.notify_all();
}

void SimulatedProcessors::OnPause() {
  if (!tIsAp) return;
  const unsigned Index = sim::Machine::Current().CurrentCpu();
  std::unique_lock<std::mutex> Guard(Lock_);
  if (Stop_[Index] || Shutdown_) {
    Guard.unlock();
    EndThisThread();
  }
}

// An AP never returns from a halt: it sleeps until an INIT or the shutdown and then ends, and a
// start-up IPI brings a fresh thread. The test's own thread just lets simulated time pass.
void SimulatedProcessors::OnHalt() {
  if (!tIsAp) {
    sim::Machine::Current().Idle(sim::Machine::HaltStepNs);
    return;
  }
  const unsigned Index = sim::Machine::Current().CurrentCpu();
  std::unique_lock<std::mutex> Guard(Lock_);
  Halted_[Index] = 1;
  Changed_.notify_all();
  Changed_.wait(Guard, [&] { return Stop_[Index] || Shutdown_; });
  Guard.unlock();
  EndThisThread();
}

}  // namespace mptest
