// Application processors of the simulated machine as host threads, behind
// a local APIC page that takes their INIT and start-up IPIs.
//
// Processor i (0 is the boot processor) answers its own APIC id: CPUID 1
// EBX bits 24-31, the xAPIC id register and the x2APIC id MSR all say it,
// and they move with the processor's state (a BSP switch swaps states).
// An INIT puts a processor into wait-for-SIPI and stops the thread that
// runs it at its next pause, halt or MWAIT; the first start-up IPI after it
// starts a new thread on the processor's reset registers (and, as QEMU
// does, without MTRRs), which enters the library's start-up stand-in at the
// vector's page. A halted AP thread sleeps until the next INIT. The
// destructor stops and joins every thread.
#pragma once

#include <Sim/Machine.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mptest {

struct Ipi {
  uint32_t Low;       // interrupt command, low dword
  uint32_t Target;    // destination APIC id (all excluding self: the sender's)
  unsigned Sender;    // the processor that sent it
};

class SimulatedProcessors {
 public:
  // One processor per APIC id; Bists are what each AP finds in EAX.
  explicit SimulatedProcessors(std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bists = {});
  ~SimulatedProcessors();
  SimulatedProcessors(const SimulatedProcessors&) = delete;
  SimulatedProcessors& operator=(const SimulatedProcessors&) = delete;

  // The processor whose state holds this APIC id now.
  unsigned IndexOf(uint32_t ApicId) const;
  // Threads started on processor Index so far (one per start-up).
  unsigned Starts(unsigned Index) const;
  std::vector<Ipi> Commands() const;
  // From now on processor Index ignores start-up IPIs (it never wakes).
  void Kill(unsigned Index);
  // Waits (in real time, bounded) until every thread started has halted or
  // ended; false when one still runs after a few seconds.
  bool Quiet() const;

  // For the APIC page.
  uint32_t ReadRegister(uint32_t Offset);
  void WriteRegister(uint32_t Offset, uint32_t Value);

 private:
  void Deliver(uint32_t Low, uint32_t ApicId);
  void Start(unsigned Index, uint32_t Vector);
  void RunProcessor(unsigned Index, uint32_t Vector);
  void OnPause();
  void OnHalt();

  std::vector<uint32_t> Bists_;
  mutable std::mutex Lock_;
  mutable std::condition_variable Changed_;
  std::vector<bool> WaitForSipi_;
  std::vector<bool> Stop_;
  std::vector<unsigned> Running_;
  std::vector<unsigned> Halted_;
  std::vector<unsigned> Starts_;
  std::vector<bool> Dead_;
  std::vector<Ipi> Commands_;
  std::vector<std::thread> Threads_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> Registers_;  // by (APIC id, offset)
  bool Shutdown_ = false;
};

}  // namespace mptest
