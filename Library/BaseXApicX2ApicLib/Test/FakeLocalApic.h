// A small xAPIC register page for the simulated machine: 32-bit registers by
// offset, and an interrupt command register whose send-pending bit stays set
// for a number of reads after each command, as a real APIC's does while the
// IPI is on its way. Every command is logged with the destination and the
// virtual time it was sent at.
#pragma once

#include <Sim/Machine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace fakeapic {

constexpr uint64_t kApicPage = 0xFEE00000;
constexpr uint32_t kIcrLow = 0x300, kIcrHigh = 0x310;
constexpr uint32_t kSendPending = 1u << 12;

struct Command {
  uint32_t Low;
  uint32_t High;          // the destination register when the command was written
  uint64_t TimeNs;
  bool InterruptsOn;      // the sender's interrupt flag at that moment
  bool SentWhilePending;  // the previous command had not left yet
};

class FakeLocalApic : public sim::MmioDevice {
 public:
  std::map<uint32_t, uint32_t> Registers;
  std::vector<Command> Commands;
  unsigned PendingReads = 0;       // reads of ICR low that still show "pending"
  unsigned PendingPerCommand = 3;  // what a new command sets it to
  bool HighWrittenWhilePending = false;
  unsigned BadAccesses = 0;        // not a 32-bit access at a 16-byte offset

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    Check(Offset, Width);
    uint32_t Value = Registers[static_cast<uint32_t>(Offset)];
    if (Offset == kIcrLow) {
      Value &= ~kSendPending;
      if (PendingReads > 0) {
        --PendingReads;
        Value |= kSendPending;
      }
    }
    return Value;
  }

  void Write(uint64_t Offset, unsigned Width, uint64_t Value) override {
    Check(Offset, Width);
    if (Offset == kIcrHigh && PendingReads > 0) HighWrittenWhilePending = true;
    if (Offset == kIcrLow) {
      sim::Machine& M = sim::Machine::Current();
      Commands.push_back({static_cast<uint32_t>(Value), Registers[kIcrHigh], M.NowNs(),
                          (M.Cpu(M.CurrentCpu()).Eflags & 0x200) != 0, PendingReads > 0});
      PendingReads = PendingPerCommand;
    }
    Registers[static_cast<uint32_t>(Offset)] = static_cast<uint32_t>(Value);
  }

 private:
  void Check(uint64_t Offset, unsigned Width) {
    if (Width != 4 || (Offset & 0xF) != 0) ++BadAccesses;
  }
};

// Maps a fresh fake at the APIC page of the current machine.
inline std::shared_ptr<FakeLocalApic> MapFakeLocalApic(uint64_t Base = kApicPage) {
  auto Apic = std::make_shared<FakeLocalApic>();
  sim::Machine::Current().MapMmio(Base, 0x1000, Apic);
  return Apic;
}

}  // namespace fakeapic
