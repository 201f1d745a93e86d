// The processor routines over the simulated machine: what they assert, what
// they leave in the processor's registers, and the stack switch.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// Returns a reference into the current machine, so a test can both set up what the processor
// reports and inspect what a routine left behind.
sim::CpuState& Bsp() { return sim::Machine::Current().Cpu(0); }

TEST(CpuInterrupts, SaveAndRestoreFollowTheInterruptFlag) {
  struct Case { bool EnabledBefore; };
  for (Case C : {Case{true}, Case{false}}) {
    C.EnabledBefore ? EnableInterrupts() : DisableInterrupts();
    // The interrupts must be off afterwards in both cases; only the returned value tells the
    // earlier state.
    const BOOLEAN Saved = DisableInterruptsSave();
    EXPECT_EQ(Saved, C.EnabledBefore ? TRUE : FALSE);
    EXPECT_FALSE(InterruptsEnabled());
    EXPECT_EQ(RestoreInterruptState(Saved), Saved);
    // Bit 9 of EFLAGS is the interrupt flag. Reading it shows that the restore changed the
    // processor and did not merely return its argument.
    EXPECT_EQ((ReadEflags() & BIT9) != 0, C.EnabledBefore);
  }
}

TEST(CpuId, StoresOnlyThroughTheGivenPointers) {
  // The key is the leaf and sub-leaf. All eight values differ, so a swapped register or a wrong
  // sub-leaf shows up in the results.
  Bsp().Cpuid[{7, 0}] = {1, 2, 3, 4};
  Bsp().Cpuid[{7, 1}] = {5, 6, 7, 8};
  UINT32 Eax = 0xAA, Edx = 0xDD;
  EXPECT_EQ(CpuId(7, &Eax, nullptr, nullptr, &Edx), 7u);
  EXPECT_EQ(Eax, 1u);
  EXPECT_EQ(Edx, 4u);
  EXPECT_EQ(CpuId(7, nullptr, nullptr, nullptr, nullptr), 7u);
  UINT32 Ebx = 0, Ecx = 0;
  EXPECT_EQ(CpuIdEx(7, 1, nullptr, &Ebx, &Ecx, nullptr), 7u);
  EXPECT_EQ(Ebx, 6u);
  EXPECT_EQ(Ecx, 7u);
}

TEST(CpuMsr, BitFieldWriteKeepsTheOtherBits) {
  WriteMsr64(0x3A, 0xFFFF0000FFFF0000ULL);
  // Bits 4 to 11 take 0xAB << 4 = 0xAB0, and the return value is the whole new register, not the
  // field.
  EXPECT_EQ(MsrBitFieldWrite64(0x3A, 4, 11, 0xAB), 0xFFFF0000FFFF0AB0ULL);
  EXPECT_EQ(ReadMsr64(0x3A), 0xFFFF0000FFFF0AB0ULL);
}

TEST(CpuCache, EnableAndDisableSetCr0AroundTheWriteBack) {
  // Bits 30 (cache disable) and 29 (not write-through) both start set, and enabling has to clear
  // both.
  WriteCr0(0x60000011);
  EnableCache();
  EXPECT_EQ(ReadCr0(), 0x00000011u);
  EXPECT_EQ(Bsp().WbinvdCount, 1u);
  // Starting with only bit 29 set makes DisableCache do two things, set bit 30 and clear bit 29:
  // 0x20000011 becomes 0x40000011.
  WriteCr0(0x20000011);
  DisableCache();
  EXPECT_EQ(ReadCr0(), 0x40000011u);
  // The count is cumulative: one write-back from EnableCache and one from DisableCache.
  EXPECT_EQ(Bsp().WbinvdCount, 2u);
}

TEST(CpuDescriptorTables, RegistersRoundTripAndNullIsAnAssertion) {
  IA32_DESCRIPTOR Written = {0x7FF, 0x12345000};
  WriteIdtr(&Written);
  IA32_DESCRIPTOR Read = {};
  ReadIdtr(&Read);
  const UINT16 Limit = Read.Limit;  // copies: the fields are packed
  const UINTN Base = Read.Base;
  EXPECT_EQ(Limit, 0x7FF);
  EXPECT_EQ(Base, 0x12345000u);
  EXPECT_EQ(sim::StoppedAssertion([] { ReadIdtr(nullptr); }), "Idtr != ((void *) 0)");
  EXPECT_EQ(sim::StoppedAssertion([] { WriteGdtr(nullptr); }), "Gdtr != ((void *) 0)");
}

TEST(CpuDeadLoop, NeverReturnsByItself) {
  EXPECT_TRUE(sim::RunUntilStop([] { DeadLoop(); }).Stopped);
}

// SwitchStack: the entry runs below NewStack with the 32 home bytes above
// its return address, and receives both contexts.
uintptr_t gEntryFrame;
// The entry point never returns, so it hands its findings to the test through these globals.
void* gContext1;
void* gContext2;

VOID EFIAPI RecordAndStop(VOID* Context1, VOID* Context2) {
  // This has to be read in the entry itself, as frame level 0 is the function that asks.
  gEntryFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  gContext1 = Context1;
  gContext2 = Context2;
  // Ends the run on the new stack: the simulator stops the loop and RunUntilStop returns to the
  // test.
  DeadLoop();
}

TEST(CpuSwitchStack, EntersTheEntryPointOnTheNewStack) {
  // The alignment, with a size that is a multiple of 16, makes Top meet the alignment that
  // SwitchStack asserts.
  alignas(16) static uint8_t Stack[32 * 1024];
  uint8_t* Top = Stack + sizeof(Stack);
  // Only the addresses matter, as two distinct context pointers, so neither variable needs a
  // value.
  int First, Second;
  EXPECT_TRUE(sim::RunUntilStop([&] { SwitchStack(RecordAndStop, &First, &Second, Top); }).Stopped);
  EXPECT_EQ(gContext1, &First);
  EXPECT_EQ(gContext2, &Second);
  // The entry's frame pointer sits just below its return address, which
  // sits just below the 32 home bytes.
  EXPECT_EQ(gEntryFrame, reinterpret_cast<uintptr_t>(Top) - 32 - 8 - 8);
}

TEST(CpuSwitchStack, AssertsItsArguments) {
  // So small a stack is enough because each call stops at an assertion before anything runs on it.
  alignas(16) static uint8_t Stack[64];
  EXPECT_EQ(sim::StoppedAssertion([] { SwitchStack(nullptr, nullptr, nullptr, Stack + 64); }),
            "EntryPoint != ((void *) 0)");
  EXPECT_EQ(sim::StoppedAssertion([] { SwitchStack(RecordAndStop, nullptr, nullptr, nullptr); }),
            "NewStack != ((void *) 0)");
  // Stack is aligned to 16, so Stack + 8 leaves 8 in the low four bits.
  EXPECT_EQ(sim::StoppedAssertion([] { SwitchStack(RecordAndStop, nullptr, nullptr, Stack + 8); }),
            "((UINTN)NewStack & (16 - 1)) == 0");
}

TEST(CpuEnablePaging64, HasNoModeToSwitchFrom) {
  // The first two calls each leave one required argument zero. The third passes both checks and
  // reaches the unconditional assertion, whose text is FALSE expanded.
  EXPECT_EQ(sim::StoppedAssertion([] { EnablePaging64(0x38, 0, 0, 0, 0x1000); }), "EntryPoint != 0");
  EXPECT_EQ(sim::StoppedAssertion([] { EnablePaging64(0x38, 0x1000, 0, 0, 0); }), "NewStack != 0");
  EXPECT_EQ(sim::StoppedAssertion([] { EnablePaging64(0x38, 0x1000, 0, 0, 0x1000); }), "((BOOLEAN)(0==1))");
}

}  // namespace
