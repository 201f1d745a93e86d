// The simulator behaviours the system's tests are built on.
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <Arch/HardwareSeam.h>

namespace {

uint32_t PciConfigRead32(uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Register) {
  ArchIoWrite32(0xCF8, 0x80000000u | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC));
  return ArchIoRead32(0xCFC);
}

TEST(SimMachine, PresetsAnswerTheHostBridgeIdThroughCf8) {
  sim::Machine::Current().Reset(sim::HostBridge::I440FX);
  EXPECT_EQ(PciConfigRead32(0, 0, 0, 0), 0x12378086u);
  EXPECT_EQ(PciConfigRead32(0, 5, 0, 0), 0xFFFFFFFFu);  // no such function
  sim::Machine::Current().Reset(sim::HostBridge::Q35);
  EXPECT_EQ(PciConfigRead32(0, 0, 0, 0), 0x29C08086u);
  EXPECT_EQ(ArchMmioRead32(0x80000000 + (0x1F << 15)), 0x29188086u);  // ECAM window
}

// The timer appears at (base & ~1) + 8 once enabled, and ticks at 3.58 MHz.
TEST(SimMachine, PmTimerFollowsTheProgrammedBase) {
  struct Case { sim::HostBridge Bridge; uint8_t Device, Function, Enable, Bit; uint16_t Base; };
  for (const Case& C : {Case{sim::HostBridge::I440FX, 1, 3, 0x80, 0x01, 0xB000},
                        Case{sim::HostBridge::Q35, 0x1F, 0, 0x44, 0x80, 0x600}}) {
    sim::Machine& M = sim::Machine::Current();
    M.Reset(C.Bridge);
    uint8_t* Config = M.PciConfig(0, C.Device, C.Function);
    Config[0x40] = static_cast<uint8_t>(C.Base | 1);
    Config[0x41] = static_cast<uint8_t>(C.Base >> 8);
    EXPECT_EQ(M.PmTimerPort(), 0);
    Config[C.Enable] |= C.Bit;
    ASSERT_EQ(M.PmTimerPort(), C.Base + 8);
    M.AdvanceNs(1000000000);
    const uint32_t Ticks = ArchIoRead32(M.PmTimerPort());
    EXPECT_EQ(Ticks, 3579545u & 0xFFFFFF);
    EXPECT_GT(ArchIoRead32(M.PmTimerPort()), Ticks);  // a read moves the clock on
  }
}

TEST(SimMachine, RunUntilStopReturnsFromADeadLoop) {
  ArchIoWrite8(0x402, 'x');
  volatile UINTN Counter = 0;
  sim::Stop S = sim::RunUntilStop([&] { ArchDeadLoopPass(&Counter); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(S.DebugLog, "x");
  EXPECT_FALSE(sim::RunUntilStop([] {}).Stopped);
}

TEST(SimMachineDeathTest, ADeadLoopOutsideRunUntilStopAbortsWithTheLog) {
  EXPECT_DEATH(
      {
        for (char C : std::string("ASSERT here")) ArchIoWrite8(0x402, static_cast<UINT8>(C));
        volatile UINTN Counter = 0;
        ArchDeadLoopPass(&Counter);
      },
      "ASSERT here");
}

// The entry runs on the new stack with the Microsoft convention, and a stop
// there comes back to RunUntilStop on the old one.
std::vector<uint8_t>* gStack;
void* gSeenContext1;
void* gSeenContext2;
uintptr_t gSeenLocal;

VOID EFIAPI EntryOnNewStack(VOID* Context1, VOID* Context2) {
  volatile int Local = 0;
  gSeenLocal = reinterpret_cast<uintptr_t>(&Local);
  gSeenContext1 = Context1;
  gSeenContext2 = Context2;
  volatile UINTN Counter = 0;
  ArchDeadLoopPass(&Counter);
}

TEST(SimMachine, SwitchStackRunsTheEntryOnTheNewStack) {
  std::vector<uint8_t> Stack(64 * 1024);
  gStack = &Stack;
  uint8_t* Top = Stack.data() + Stack.size();
  void* NewStack = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(Top) & ~uintptr_t{15}) - 32);
  int One, Two;
  sim::Stop S = sim::RunUntilStop([&] { ArchSwitchStack(EntryOnNewStack, &One, &Two, NewStack); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(gSeenContext1, &One);
  EXPECT_EQ(gSeenContext2, &Two);
  EXPECT_GT(gSeenLocal, reinterpret_cast<uintptr_t>(Stack.data()));
  EXPECT_LT(gSeenLocal, reinterpret_cast<uintptr_t>(NewStack));
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __asan_region_is_poisoned(void* Begin, size_t Size);

// Frames abandoned by the switch must not leave poisoned shadow behind on the
// old stack: later frames at the same addresses would trip over it.
TEST(SimMachine, AStopAfterASwitchLeavesTheOldStackClean) {
  std::vector<uint8_t> Stack(64 * 1024);
  void* NewStack = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(Stack.data() + Stack.size()) & ~uintptr_t{15}) - 32);
  EXPECT_TRUE(sim::RunUntilStop([&] { ArchSwitchStack(EntryOnNewStack, nullptr, nullptr, NewStack); }).Stopped);
  volatile char Here = 0;
  char* Below = const_cast<char*>(&Here) - 32 * 1024;
  EXPECT_EQ(__asan_region_is_poisoned(Below, 32 * 1024 - 512), nullptr);
}
#endif

// The seam acts on the current processor; each has its own registers.
TEST(SimMachine, ProcessorsKeepTheirOwnState) {
  sim::Machine& M = sim::Machine::Current();
  M.SetProcessorCount(2);
  ArchWriteMsr(0x3A, 5);
  M.SetCurrentCpu(1);
  EXPECT_EQ(ArchReadMsr(0x3A), 0u);
  EXPECT_EQ(ArchReadMsr(0x1B) & 0x100, 0u);  // not the boot processor
  UINT32 Registers[4];
  ArchCpuid(1, 0, Registers);
  EXPECT_EQ(Registers[1] >> 24, 1u);  // initial APIC id
  IA32_DESCRIPTOR Idtr = {0xFF, 0x9000};
  ArchWriteIdtr(&Idtr);
  M.SetCurrentCpu(0);
  EXPECT_EQ(ArchReadMsr(0x3A), 5u);
  EXPECT_EQ(M.Cpu(1).IdtrBase, 0x9000u);
  EXPECT_EQ(M.Cpu(0).IdtrBase, 0u);
}

TEST(SimMachine, UartRecordsProgrammingAndBytes) {
  ArchIoWrite8(0x3FB, 0x83);
  ArchIoWrite8(0x3F9, 0x00);
  ArchIoWrite8(0x3F8, 0x0C);
  ArchIoWrite8(0x3FB, 0x03);
  ArchIoWrite8(0x3F8, 'A');
  sim::Machine& M = sim::Machine::Current();
  EXPECT_EQ(M.UartDivisor(), 12);
  EXPECT_EQ(M.UartLineControl(), 0x03);
  EXPECT_EQ(M.UartOutput(), "A");
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0x20);
}

// A busy transmitter reports itself for the given number of status reads
// after each byte; a byte written before then is counted as an overrun.
TEST(SimMachine, UartTransmitterCanBeBusy) {
  sim::Machine& M = sim::Machine::Current();
  M.SetUartBusyReads(2);
  ArchIoWrite8(0x3F8, 'A');
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0);
  ArchIoWrite8(0x3F8, 'B');  // too early
  EXPECT_EQ(M.UartOverruns(), 1u);
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0);
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0);
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0x20);
  EXPECT_EQ(M.UartOutput(), "AB");
  M.Reset();
  EXPECT_EQ(ArchIoRead8(0x3FD) & 0x20, 0x20);  // a fresh machine is always ready
}

}  // namespace
