// The local APIC library on the simulated machine: both access paths, the
// IPI sequences against a fake xAPIC page, ids, mode switches, virtual wire
// and topology from CPUID.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <set>

#include <Library/LocalApicLib.h>
#include <Library/TimerLib.h>

#include "FakeLocalApic.h"

namespace {

using fakeapic::FakeLocalApic;
using fakeapic::MapFakeLocalApic;

// Runs the library against simulated processor state: a test sets MSRs, CPUID answers or registers
// of a fake page, calls the library and checks what it left behind. The xAPIC tests share a
// fixture that maps the page and starts the delay timer, while the others set up what they need
// themselves. IPIs are judged by the fake's command log, or in x2APIC mode by the command MSR.
// Broken preconditions are recognized by the text of the assertion that stops the call, so
// rewording such a condition in the library fails a test here.
constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint64_t kX2ApicMode = 1u << 10, kApicEnabled = 1u << 11;
// Nanoseconds in a microsecond, as the logged command times are in nanoseconds.
constexpr uint64_t kUs = 1000;

sim::CpuState& Cpu() { return sim::Machine::Current().Cpu(0); }

// Sets the mode bit alone; the enable bit must already be set, since GetApicMode asserts it.
void EnterX2ApicMode() { Cpu().Msr[kApicBaseMsr] |= kX2ApicMode; }

// Sub-leaf 0xFFFFFFFF stands for every sub-leaf, which the test of the never-ending leaf relies
// on.
void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, std::array<uint32_t, 4> Registers) {
  Cpu().Cpuid[{Leaf, SubLeaf}] = Registers;
}

// Leaf 0x0B sub-leaf answers: thread level then core level (shift widths).
void SetExtendedTopology(uint32_t ThreadShift, uint32_t CoreShift, uint32_t X2ApicId) {
  // A nonzero EBX makes the library accept the leaf. Bits 8-15 of ECX are the level type: 1 for
  // threads here, 2 for cores in the next answer.
  SetCpuid(0x0B, 0, {ThreadShift, 2, 0x100, X2ApicId});
  SetCpuid(0x0B, 1, {CoreShift, 8, 0x201, X2ApicId});
  // Level type 0 ends the list.
  SetCpuid(0x0B, 2, {0, 0, 0x002, X2ApicId});
}

class LocalApicXApic : public testing::Test {
 protected:
  void SetUp() override {
    Apic = MapFakeLocalApic();
    // Delays run on the PM timer, which the timer constructor turns on.
    ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  }
  // Shared with the simulated machine, so a test can preset registers and read the log around a
  // library call.
  std::shared_ptr<FakeLocalApic> Apic;
};

TEST_F(LocalApicXApic, IpiWaitsForTheCommandRegisterAndRestoresItsState) {
  // A leftover destination that the library has to put back after its own command.
  Apic->Registers[fakeapic::kIcrHigh] = 0x12000000;
  Apic->PendingReads = 4;  // an earlier IPI still on its way
  Cpu().Eflags |= 0x200;

  SendInitIpi(5);

  ASSERT_EQ(Apic->Commands.size(), 1u);
  EXPECT_EQ(Apic->Commands[0].Low, 0x4500u);
  EXPECT_EQ(Apic->Commands[0].High, 5u << 24);
  EXPECT_FALSE(Apic->Commands[0].InterruptsOn);
  EXPECT_FALSE(Apic->Commands[0].SentWhilePending);
  EXPECT_FALSE(Apic->HighWrittenWhilePending);
  // The command itself makes three more reads show "pending"; zero means the library polled until
  // they were used up.
  EXPECT_EQ(Apic->PendingReads, 0u) << "returned before the IPI left";
  EXPECT_EQ(Apic->Registers[fakeapic::kIcrHigh], 0x12000000u);
  EXPECT_NE(Cpu().Eflags & 0x200, 0u);
  EXPECT_EQ(Apic->BadAccesses, 0u);
}

TEST_F(LocalApicXApic, InterruptsStayOffWhenTheyWereOff) {
  // The counterpart of the test above: the interrupt flag is restored to what it was, not simply
  // switched on.
  Cpu().Eflags &= ~uint64_t{0x200};
  SendSmiIpi(1);
  EXPECT_EQ(Cpu().Eflags & 0x200, 0u);
}

TEST_F(LocalApicXApic, CommandValuesOfEachIpi) {
  struct Case {
    void (*Send)();
    uint32_t Low, High;
  };
  // 0xC0000 is the all-excluding-self shorthand, sent with destination 0. The id 0xFF is the
  // largest the xAPIC path accepts.
  const Case kCases[] = {
    {[] { SendInitIpi(0x21); }, 0x4500, 0x21u << 24},
    {[] { SendInitIpiAllExcludingSelf(); }, 0xC4500, 0},
    {[] { SendSmiIpi(0xFF); }, 0x4200, 0xFFu << 24},
    {[] { SendSmiIpiAllExcludingSelf(); }, 0xC4200, 0},
  };
  for (const Case& C : kCases) {
    Apic->Commands.clear();
    C.Send();
    ASSERT_EQ(Apic->Commands.size(), 1u);
    EXPECT_EQ(Apic->Commands[0].Low, C.Low);
    EXPECT_EQ(Apic->Commands[0].High, C.High);
  }
}

TEST_F(LocalApicXApic, InitSipiSipiSendsThePageNumberWithTheFixedDelays) {
  struct Case {
    bool AllExcludingSelf;
    uint32_t Shorthand, High;
  };
  for (const Case& C : {Case{false, 0, 7u << 24}, Case{true, 0xC0000, 0}}) {
    Apic->Commands.clear();
    if (C.AllExcludingSelf) {
      SendInitSipiSipiAllExcludingSelf(0x9F000);
    } else {
      SendInitSipiSipi(7, 0x9F000);
    }
    ASSERT_EQ(Apic->Commands.size(), 3u);
    EXPECT_EQ(Apic->Commands[0].Low, C.Shorthand | 0x4500);
    // 0x9F000 >> 12 = 0x9F, combined with the start-up command 0x4600.
    EXPECT_EQ(Apic->Commands[1].Low, C.Shorthand | 0x469F);
    EXPECT_EQ(Apic->Commands[2].Low, C.Shorthand | 0x469F);
    for (const fakeapic::Command& Sent : Apic->Commands) {
      EXPECT_EQ(Sent.High, C.High);
      EXPECT_FALSE(Sent.SentWhilePending);
    }
    EXPECT_GE(Apic->Commands[1].TimeNs - Apic->Commands[0].TimeNs, 10000 * kUs);
    EXPECT_GE(Apic->Commands[2].TimeNs - Apic->Commands[1].TimeNs, 200 * kUs);
    // The upper bound proves that the second wait is the short one and not another 10 ms.
    EXPECT_LT(Apic->Commands[2].TimeNs - Apic->Commands[1].TimeNs, 10000 * kUs);
  }
}

TEST_F(LocalApicXApic, StartupRoutineMustBeAPageBelowOneMegabyte) {
  // 0x9F800 lies below 1 MB but 0x800 past a page start; 0x100000 is page-aligned but the first
  // address out of range. Each value therefore trips just one of the two checks.
  EXPECT_EQ(sim::StoppedAssertion([] { SendInitSipiSipi(1, 0x9F800); }), "(StartupRoutine & 0xfff) == 0");
  EXPECT_EQ(sim::StoppedAssertion([] { SendInitSipiSipiAllExcludingSelf(0x100000); }), "StartupRoutine < 0x100000");
  EXPECT_TRUE(Apic->Commands.empty()) << "nothing is sent for a bad start-up routine";
}

TEST_F(LocalApicXApic, DestinationMustFitEightBits) {
  // 0x100 is the first id that does not fit the destination's eight bits.
  EXPECT_EQ(sim::StoppedAssertion([] { SendInitIpi(0x100); }), "ApicId <= 0xff");
}

TEST_F(LocalApicXApic, RegistersAreMemoryMappedAtTheApicBase) {
  Apic->Registers[0x30] = 0x00050014;  // version register
  // In xAPIC mode the id sits in the top byte, so this reads as 3.
  Apic->Registers[0x20] = 0x03000000;
  EXPECT_EQ(ReadLocalApicRegister(0x30), 0x00050014u);
  EXPECT_EQ(GetApicId(), 3u);
  WriteLocalApicRegister(0x380, 0x1234);
  EXPECT_EQ(Apic->Registers[0x380], 0x1234u);
  EXPECT_EQ(sim::StoppedAssertion([] { ReadLocalApicRegister(0x24); }), "(MmioOffset & 0xf) == 0");
  EXPECT_EQ(sim::StoppedAssertion([] { WriteLocalApicRegister(0x38, 0); }), "(MmioOffset & 0xf) == 0");
}

TEST_F(LocalApicXApic, RelocatedApicBaseIsUsed) {
  auto Moved = MapFakeLocalApic(0xFEC01000);
  // The low bits 0x900 are flags, among them the enable bit 11; masked off, they leave 0xFEC01000.
  Cpu().Msr[kApicBaseMsr] = 0xFEC01900;
  Moved->Registers[0x30] = 0x14;
  EXPECT_EQ(LocalApicBase(), 0xFEC01000u);
  EXPECT_EQ(ReadLocalApicRegister(0x30), 0x14u);
  // The upper half of the MSR belongs to the address and must come through unchanged.
  Cpu().Msr[kApicBaseMsr] = 0x00000002FEC01900ULL;
  EXPECT_EQ(LocalApicBase(), 0x2FEC01000ULL);
}

TEST_F(LocalApicXApic, WideInitialIdWinsOverTheEightBitRegister) {
  Apic->Registers[0x20] = 0x2C000000;  // 300 & 0xFF
  // 300 is 0x12C, so the register's eight bits can show only 0x2C; the topology leaf carries the
  // whole id.
  SetExtendedTopology(1, 4, 300);
  EXPECT_EQ(GetInitialApicId(), 300u);
  EXPECT_EQ(GetApicId(), 300u);
}

TEST_F(LocalApicXApic, VirtualWireKeepsTheOtherBits) {
  Apic->Registers[0xF0] = 0x000012FF;
  Apic->Registers[0x350] = 0x0001B7FF;  // masked, level, active low, ExtINT, pending
  Apic->Registers[0x360] = 0x00010000;
  ProgramVirtualWire();
  // The low nine bits are replaced by 0x10F, while bits 9 and 12 of 0x12FF stay: 0x1200 | 0x10F =
  // 0x130F.
  EXPECT_EQ(Apic->Registers[0xF0], 0x0000130Fu);
  // Mask (bit 16), level (15) and active low (13) are cleared; the pending bit 12 and the vector
  // 0xFF stay, and ExtINT is 7 << 8.
  EXPECT_EQ(Apic->Registers[0x350], 0x000017FFu);
  EXPECT_EQ(Apic->Registers[0x360], 0x00000400u);
}

TEST(LocalApicX2Apic, RegistersAreMsrsAndTheCommandIsOneWrite) {
  auto Apic = MapFakeLocalApic();
  ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  EnterX2ApicMode();
  // The MSR number is 0x800 plus the offset divided by 16: 0x20 gives 0x802, and 0x380 below gives
  // 0x838.
  Cpu().Msr[0x802] = 300;
  Cpu().Msr[0x803] = 0x01050014;
  EXPECT_EQ(ReadLocalApicRegister(0x20), 300u);
  EXPECT_EQ(ReadLocalApicRegister(0x30), 0x01050014u);
  EXPECT_EQ(GetApicId(), 300u);
  EXPECT_EQ(GetInitialApicId(), 300u);
  WriteLocalApicRegister(0x380, 0x55);
  EXPECT_EQ(Cpu().Msr[0x838], 0x55u);

  // The command MSR seen at every pause of the delays: INIT, then start-up.
  std::vector<uint64_t> Seen;
  sim::Machine::Current().OnPause([&Seen] {
    uint64_t Icr = sim::Machine::Current().Cpu(0).Msr[0x830];
    // Many pauses see the same value, so repeats are dropped. The second start-up command equals
    // the first and does not show up separately.
    if (Seen.empty() || Seen.back() != Icr) Seen.push_back(Icr);
  });
  SendInitSipiSipi(300, 0x9F000);
  // The callback refers to the local Seen, so it is removed once the sequence is over.
  sim::Machine::Current().OnPause({});
  EXPECT_EQ(Seen, (std::vector<uint64_t>{(300ULL << 32) | 0x4500, (300ULL << 32) | 0x469F}));
  EXPECT_EQ(Cpu().Msr[0x830], (300ULL << 32) | 0x469F);
  SendSmiIpiAllExcludingSelf();
  // The high half is now 0: the whole MSR was rewritten, and the former destination 300 is gone.
  EXPECT_EQ(Cpu().Msr[0x830], 0xC4200u);
  EXPECT_TRUE(Apic->Commands.empty()) << "x2APIC mode never touches the page";
  EXPECT_EQ(Apic->BadAccesses, 0u);
}

TEST(LocalApicX2Apic, RegistersWithoutAnMsrAreFatal) {
  EnterX2ApicMode();
  EXPECT_EQ(sim::StoppedAssertion([] { ReadLocalApicRegister(0x0E0); }), "MmioOffset != 0x0e0");
  EXPECT_EQ(sim::StoppedAssertion([] { ReadLocalApicRegister(0x310); }), "MmioOffset != 0x310");
  // Offset 0x300 is refused for writes only, because a 32-bit value has no room for the
  // destination.
  EXPECT_EQ(sim::StoppedAssertion([] { WriteLocalApicRegister(0x300, 0x4500); }), "MmioOffset != 0x300");
  EXPECT_EQ(sim::StoppedAssertion([] { WriteLocalApicRegister(0x310, 0); }), "MmioOffset != 0x310");
}

TEST(LocalApicX2Apic, VirtualWireThroughMsrs) {
  EnterX2ApicMode();
  Cpu().Msr[0x835] = 0x00010000;
  ProgramVirtualWire();
  EXPECT_EQ(Cpu().Msr[0x80F], 0x10Fu);
  EXPECT_EQ(Cpu().Msr[0x835], 0x700u);
  EXPECT_EQ(Cpu().Msr[0x836], 0x400u);
}

TEST(LocalApicMode, SwitchesBothWaysAndKeepsTheBase) {
  // Whole MSR values are compared, so a lost base address or flag bit would be noticed.
  const uint64_t Initial = Cpu().Msr[kApicBaseMsr];
  ASSERT_EQ(GetApicMode(), uintptr_t{LOCAL_APIC_MODE_XAPIC});
  SetApicMode(LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(Cpu().Msr[kApicBaseMsr], Initial);
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Cpu().Msr[kApicBaseMsr], Initial | kX2ApicMode);
  EXPECT_EQ(GetApicMode(), uintptr_t{LOCAL_APIC_MODE_X2APIC});
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Cpu().Msr[kApicBaseMsr], Initial | kX2ApicMode);
  SetApicMode(LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(Cpu().Msr[kApicBaseMsr], Initial);
  // This text is what FALSE expands to inside the library's ASSERT (FALSE).
  EXPECT_EQ(sim::StoppedAssertion([] { SetApicMode(3); }), "((BOOLEAN)(0==1))");
}

TEST(LocalApicMode, DisabledApicIsFatal) {
  Cpu().Msr[kApicBaseMsr] &= ~kApicEnabled;
  EXPECT_EQ(sim::StoppedAssertion([] { GetApicMode(); }), "ApicBaseMsr.Bits.EN != 0");
}

TEST(LocalApicMode, FamilyFiveHasTheFixedBaseAndXApicOnly) {
  // The family is (0x543 >> 8) & 0xF = 5, one of the two without the MSR.
  SetCpuid(1, 0xFFFFFFFF, {0x00000543, 0x00010800, 0, 0x078BFBFD});
  Cpu().Msr[kApicBaseMsr] = 0xFEC00C00;  // would say x2APIC at another base
  EXPECT_FALSE(ApicBaseMsrSupported());
  EXPECT_EQ(LocalApicBase(), 0xFEE00000u);
  EXPECT_EQ(GetApicMode(), uintptr_t{LOCAL_APIC_MODE_XAPIC});
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Cpu().Msr[kApicBaseMsr], 0xFEC00C00u);
}

TEST(LocalApicId, InitialIdFromLeafOneWithoutTopologyLeaf) {
  // The initial id is the top byte of EBX, 0x2A.
  SetCpuid(1, 0xFFFFFFFF, {0x000306A9, 0x2A010800, 0x80202001, 0x078BFBFD});
  EXPECT_EQ(GetInitialApicId(), 0x2Au);  // leaf 0x0B answers zeros
  // The highest leaf is now 0x0A, one short of the topology leaf.
  SetCpuid(0, 0xFFFFFFFF, {0x0A, 0, 0, 0});
  SetExtendedTopology(1, 4, 77);         // present but beyond the maximum leaf
  EXPECT_EQ(GetInitialApicId(), 0x2Au);
}

constexpr uint32_t kHyperThreading = 1u << 28;

void SetMultiThreading(bool On, uint32_t LogicalPerPackage = 1) {
  // 0x078BFBFD has bit 28 clear, so the flag depends on On alone. The count lands in EBX bits
  // 16-23, where the library reads it.
  SetCpuid(1, 0xFFFFFFFF, {0x000306A9, LogicalPerPackage << 16, 0x80202001, 0x078BFBFD | (On ? kHyperThreading : 0)});
}

struct Location {
  uint32_t Package, Core, Thread;
  bool operator==(const Location&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Location& L) {
  return Out << "{package " << L.Package << ", core " << L.Core << ", thread " << L.Thread << "}";
}

Location LocationOf(uint32_t ApicId) {
  // No test expects 99, so an output the library fails to write stands out.
  Location L{99, 99, 99};
  GetProcessorLocationFromApicId(ApicId, &L.Package, &L.Core, &L.Thread);
  return L;
}

TEST(LocalApicTopology, FromTheExtendedTopologyLeaf) {
  SetMultiThreading(true, 16);
  SetExtendedTopology(1, 4, 0);
  // One thread bit and 4 - 1 = 3 core bits split 0x1B into 1 101 1.
  EXPECT_EQ(LocationOf(0x1B), (Location{1, 5, 1}));
  EXPECT_EQ(LocationOf(0x00), (Location{0, 0, 0}));
  uint32_t Core = 99;
  // Each output is optional; null ones are skipped.
  GetProcessorLocationFromApicId(0x1B, nullptr, &Core, nullptr);
  EXPECT_EQ(Core, 5u);
}

TEST(LocalApicTopology, NoCoreLevelMeansNoCoreBits) {
  SetMultiThreading(true, 2);
  SetCpuid(0x0B, 0, {1, 2, 0x100, 0});
  SetCpuid(0x0B, 1, {0, 0, 0x001, 0});  // level type 0: the list ends
  // Only the thread bit is split off, so the package is 0x1B >> 1 = 0x0D.
  EXPECT_EQ(LocationOf(0x1B), (Location{0x0D, 0, 1}));
}

TEST(LocalApicTopology, ALeafThatNeverEndsIsWalkedOnlyThroughItsLevels) {
  SetMultiThreading(true, 2);
  SetCpuid(0x0B, 0xFFFFFFFF, {1, 2, 0x100, 0});  // every sub-leaf says "thread"
  // The walk gives up after sub-leaf 0xFF without having met a core level, which leaves the core
  // width at 0.
  EXPECT_EQ(LocationOf(0x1B), (Location{0x0D, 0, 1}));
}

TEST(LocalApicTopology, WithoutMultiThreadingEverythingIsZero) {
  SetMultiThreading(false, 16);
  // The topology answers are usable, so the zeros can only come from the missing feature flag.
  SetExtendedTopology(1, 4, 0);
  EXPECT_EQ(LocationOf(0x1B), (Location{0, 0, 0}));
}

TEST(LocalApicTopology, FromLeavesOneAndFourWithoutTopologyLeaf) {
  // 8 logical processors per package in 4 cores of 2 threads. Leaf 4 says
  // 3 + 1 cores per package (bits 26-31) and 1 + 1 threads per L1 (bits 14-25).
  SetMultiThreading(true, 8);
  SetCpuid(0, 0xFFFFFFFF, {0x04, 0, 0, 0});
  SetCpuid(4, 0, {(3u << 26) | (1u << 14) | 0x121, 0, 0, 0});
  EXPECT_EQ(LocationOf(0x0D), (Location{1, 2, 1}));  // 1 10 1
  EXPECT_EQ(LocationOf(0x06), (Location{0, 3, 0}));
  // Without leaf 4 every logical processor is a thread of one core.
  SetCpuid(0, 0xFFFFFFFF, {0x03, 0, 0, 0});
  // 8 threads in one core take 3 bits: 0x0D splits into package 1 and thread 101.
  EXPECT_EQ(LocationOf(0x0D), (Location{1, 0, 5}));
  // A count of 0 logical processors gives no thread field, not a 32-bit one.
  SetMultiThreading(true, 0);
  EXPECT_EQ(LocationOf(0x0D), (Location{0x0D, 0, 0}));
}

}  // namespace
