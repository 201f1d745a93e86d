// The resume from the DXE IPL's call to the waking vector: lock boxes,
// executor, end of PEI, the wake in each of its modes, and the records that
// stop it.
#include "ResumeBed.h"

#include <functional>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

namespace sleepreturntest {
namespace {

using S3Resume = ResumeBed;

// The lines must appear in this order (each searched after the one before).
void ExpectInOrder(const std::string& Log, const std::vector<std::string>& Lines) {
  size_t From = 0;
  for (const std::string& Line : Lines) {
    size_t Found = Log.find(Line, From);
    EXPECT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "\n--- log ---\n" << Log;
    if (Found == std::string::npos) return;
    From = Found + Line.size();
  }
}

TEST_F(S3Resume, RestoresTheLockBoxesRunsTheExecutorAndWakesTheOsInProtectedMode) {
  sim::CpuState& Processor = sim::Machine::Current().Cpu();
  Processor.Eflags |= 0x200;
  Processor.Cs = 0x20;  // the reset vector's code selector names nothing in the module GDT
  const IA32_DESCRIPTOR PeiIdt = Foundation->Idtr();

  sim::Stop Stop = Resume();
  ASSERT_TRUE(Stop.Stopped);

  // Every in-place lock box is back.
  EXPECT_EQ(std::memcmp(ContextArea.data(), &Context, sizeof(Context)), 0);
  EXPECT_EQ(std::memcmp(ExecutorImage, ExecutorImageCopy.data(), kImageSize), 0);
  EXPECT_EQ(DeviceState, DeviceStateCopy);
  EXPECT_FALSE(ImageNotRestored);

  // The executor ran with the module GDT, on its own stack, with the context
  // and a resume state that brings it back to 64-bit code.
  ASSERT_TRUE(Executor.Called);
  EXPECT_EQ(Executor.Context, ContextArea.data());
  EXPECT_EQ(Executor.Cs, SLEEPRETURN_CODE64_SELECTOR);
  EXPECT_EQ(Executor.Ds, SLEEPRETURN_DATA_SELECTOR);
  EXPECT_EQ(Executor.GdtrBase, (uintptr_t)SleepreturnGdt());
  EXPECT_EQ(Executor.GdtrLimit, 0x47);
  EXPECT_TRUE(Executor.InterruptsOn) << "the interrupt state comes back after the GDT load";
  const uint64_t StackTop = (uintptr_t)ExecutorStack.data() + ExecutorStack.size();
  EXPECT_LT(Executor.StackPointer, StackTop);
  EXPECT_GT(Executor.StackPointer, StackTop - 1024);
  // The state is packed: its fields are read into aligned copies.
  const PEI_S3_RESUME_STATE& State = Executor.StateOnEntry;
  const uint64_t ReturnEntry = State.ReturnEntryPoint, ReturnStack = State.ReturnStackPointer;
  const uint64_t ReturnStatus = State.ReturnStatus, Transfer16 = State.AsmTransferControl;
  const uint64_t IdtBase = State.Idtr.Base;
  EXPECT_EQ(+State.ReturnCs, SLEEPRETURN_CODE64_SELECTOR);
  EXPECT_EQ(ReturnEntry, (uintptr_t)S3ResumeBootOs);
  EXPECT_EQ(ReturnStack % 16, 0u);
  EXPECT_EQ(ReturnStatus, 0u);
  EXPECT_EQ(Transfer16, 0u);
  EXPECT_EQ(IdtBase, +PeiIdt.Base);
  EXPECT_EQ(+State.Idtr.Limit, +PeiIdt.Limit);
  EXPECT_GE((uintptr_t)Executor.State, (uintptr_t)Foundation->Heap()) << "the state is PEI pool";
  EXPECT_LT((uintptr_t)Executor.State, (uintptr_t)Foundation->Heap() + Foundation->HeapSize());
  for (bool On : Cpu().InterruptsOnAtLoad) EXPECT_FALSE(On) << "segments are loaded with interrupts off";

  // Back from the executor: this boot's IDT again, the post-script PPI, the
  // end of PEI before the jump, and the waking vector entered in 32-bit
  // protected mode through the module GDT's flat selectors.
  EXPECT_EQ(Processor.IdtrBase, +PeiIdt.Base);
  EXPECT_GT(PostScriptAt, ExecutorAt);
  EXPECT_GT(EndOfPeiAt, PostScriptAt);
  EXPECT_LT(EndOfPeiAt, At("Transfer to 32bit OS waking vector"));
  const WakeEntry& Wake = Cpu().Wake;
  EXPECT_EQ(Wake.Mode, WakeEntry::ProtectedMode);
  EXPECT_EQ(Wake.Vector, 0x9A000u);
  EXPECT_EQ(Wake.CodeSelector, SLEEPRETURN_CODE32_SELECTOR);
  EXPECT_EQ(Wake.DataSelector, SLEEPRETURN_DATA_SELECTOR);
  EXPECT_EQ(Wake.Stack % 16, 0u);
  EXPECT_EQ(Wake.GdtrBase, (uintptr_t)SleepreturnGdt());
  EXPECT_EQ(Codes, (std::vector<StatusCode>{kExecutorEntered, kWakingOs}));

  char Line[96];
  std::snprintf(Line, sizeof(Line), "AcpiS3Context = %X\n", (unsigned)(uintptr_t)ContextArea.data());
  ExpectInOrder(Log(), {"Enter S3 PEIM\n",
                        Line,
                        "Waking Vector = 0\n",
                        "AcpiS3Context->AcpiFacsTable = ",
                        "AcpiS3Context->IdtrProfile = 1D7\n",
                        "AcpiS3Context->S3NvsPageTableAddress = 5A000\n",
                        "AcpiS3Context->S3DebugBufferAddress = DB000\n",
                        "AcpiS3Context->BootScriptStackBase = ",
                        "AcpiS3Context->BootScriptStackSize = 10000\n",
                        "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = ",
                        "S3ResumeExecuteBootScript()\n",
                        "PeiS3ResumeState - ",
                        "transfer control to Standalone Boot Script Executor\n",
                        "S3ResumeBootOs() Stack Base: 0x",
                        ", Stack Size: 0x80\n",
                        "Transfer to 32bit OS waking vector - 9A000\n"});
  EXPECT_EQ(At("SMM S3"), std::string::npos);
  EXPECT_EQ(At("S3 resume stopped"), std::string::npos);
}

TEST_F(S3Resume, AFailedBootScriptIsReportedAndTheResumeGoesOn) {
  ScriptStatus = 5;
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_EQ(Codes, (std::vector<StatusCode>{kExecutorEntered, kScriptFailed, kWakingOs}));
  EXPECT_EQ(Cpu().Wake.Mode, WakeEntry::ProtectedMode);
}

// One resume per way the FACS can end it: how the OS is entered, or why not.
TEST_F(S3Resume, EachWakeOutcome) {
  struct Outcome {
    const char* What;
    std::function<void(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE&)> Facs;
    WakeEntry::Kind Entered;    // None: real mode or no wake at all
    bool RealMode;              // the executor's routine was called
    const char* Line;           // printed before the entry, or the stop's reason
    bool EndOfPei;
  };
  const Outcome Outcomes[] = {
      {"64-bit vector of a version-1 FACS", [](auto& F) { F.Version = 1; }, WakeEntry::ProtectedMode, false,
       "Transfer to 32bit OS waking vector - 9A000\n", true},
      {"long mode asked and offered",
       [](auto& F) {
         F.Version = 3;
         F.Flags = EFI_ACPI_64BIT_WAKE_SUPPORTED_F;
         F.OspmFlags = EFI_ACPI_OSPM_64BIT_WAKE_F;
       },
       WakeEntry::LongMode, false, "Transfer to 64bit OS waking vector - 9A000\n", true},
      {"real-mode vector",
       [](auto& F) {
         F.XFirmwareWakingVector = 0;
         F.FirmwareWakingVector = 0x9F000;
       },
       WakeEntry::None, true, "Transfer to 16bit OS waking vector - 9F000\n", true},
      {"long mode asked, not offered", [](auto& F) { F.OspmFlags = EFI_ACPI_OSPM_64BIT_WAKE_F; }, WakeEntry::None,
       false, "S3 resume stopped: the operating system asks for a 64-bit wake that the FACS does not offer\n", false},
      {"vector above 4 GB", [](auto& F) { F.XFirmwareWakingVector = 0x100000000ULL; }, WakeEntry::None, false,
       "S3 resume stopped: the 32-bit waking vector lies above 4 GB\n", false},
      {"no vector", [](auto& F) { F.XFirmwareWakingVector = 0; }, WakeEntry::None, false,
       "S3 resume stopped: the FACS has no waking vector\n", false},
      {"not a FACS", [](auto& F) { F.Signature = 0; }, WakeEntry::None, false, "S3 resume stopped: no FACS\n", false},
  };
  for (const Outcome& O : Outcomes) {
    SCOPED_TRACE(O.What);
    Reset();
    O.Facs(Facs);
    ASSERT_TRUE(Resume().Stopped);
    EXPECT_TRUE(Executor.Called);
    EXPECT_NE(PostScriptAt, std::string::npos);
    EXPECT_NE(At(O.Line), std::string::npos) << Log();
    EXPECT_EQ(Cpu().Wake.Mode, O.Entered);
    EXPECT_EQ(Transfer.Called, O.RealMode);
    EXPECT_EQ(EndOfPeiAt != std::string::npos, O.EndOfPei);
    const StatusCode Last = (O.Entered != WakeEntry::None || O.RealMode) ? kWakingOs : kCannotWake;
    ASSERT_FALSE(Codes.empty());
    EXPECT_EQ(Codes.back(), Last);
  }
  // The long-mode wake starts on the 128-byte stack; the real-mode one gets
  // the vector and a low-memory base of 0.
  Reset();
  Facs.XFirmwareWakingVector = 0;
  Facs.FirmwareWakingVector = 0x9F000;
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_EQ(Transfer.Vector, 0x9F000u);
  EXPECT_EQ(Transfer.LowMemoryBase, 0u);
}

// A real-mode routine that comes back, or one the executor did not bring,
// is a wake that failed.
TEST_F(S3Resume, ARealModeTransferThatReturnsOrLiesOutsideTheExecutorStops) {
  Facs.XFirmwareWakingVector = 0;
  Facs.FirmwareWakingVector = 0x9F000;
  TransferReturns = true;
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_TRUE(Transfer.Called);
  EXPECT_EQ(Codes.back(), kCannotWake);

  Reset();
  Facs.XFirmwareWakingVector = 0;
  Facs.FirmwareWakingVector = 0x9F000;
  TransferRoutine = (uintptr_t)ExecutorStack.data();
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_FALSE(Transfer.Called);
  EXPECT_NE(At("S3 resume stopped: the executor's real-mode transfer at 0x"), std::string::npos) << Log();
  EXPECT_EQ(EndOfPeiAt, std::string::npos);
  EXPECT_EQ(Codes.back(), kCannotWake);
}

// Records of the previous boot that do not hold up stop the resume with a
// message before anything of theirs is entered.
TEST_F(S3Resume, CorruptOrOutOfRangeRecordsStopTheResume) {
  struct Corruption {
    const char* What;
    std::function<void()> Apply;
    const char* Message;
  };
  const Corruption Cases[] = {
      {"the context's address is not stored", [&] { Box(AcpiVariableLockBoxGuid)->Guid = kDeviceStateGuid; },
       "S3 resume stopped: lock box AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E: Not Found\n"},
      {"the context's address is 4 bytes", [&] { Box(AcpiVariableLockBoxGuid)->Size = 4; },
       "holds 4 bytes, not an address\n"},
      {"the context lies past its lock box",
       [&] {
         const uint64_t Shifted = (uintptr_t)ContextArea.data() + 8;
         std::memcpy(Keep[1].data(), &Shifted, 8);
       },
       "S3 resume stopped: AcpiS3Context at 0x"},
      {"the context may not be restored in place", [&] { Box(AcpiS3ContextLockBoxGuid)->Attributes = 0; },
       ": Write Protected\n"},
      {"the executor variable lies outside the executor",
       [&] {
         const uint64_t Elsewhere = (uintptr_t)DeviceState.data();
         std::memcpy(Keep[2].data(), &Elsewhere, 8);
       },
       "S3 resume stopped: EfiBootScriptExecutorVariable at 0x"},
      {"the executor's entry lies outside its image",
       [&] {
         const uint64_t Entry = (uintptr_t)ExecutorImage + kImageSize;
         std::memcpy(ExecutorImageCopy.data() + kVariableOffset, &Entry, 8);
       },
       "S3 resume stopped: BootScriptExecutorEntrypoint at 0x"},
      {"no executor entry", [&] { std::memset(ExecutorImageCopy.data() + kVariableOffset, 0, 8); },
       "S3 resume stopped: BootScriptExecutorEntrypoint at 0x0 lies outside"},
      {"an in-place lock box over the PEI memory",
       [&] { Box(kDeviceStateGuid)->OrigAddress = (uintptr_t)Foundation->Heap() + Foundation->HeapSize() - 256; },
       "S3 resume stopped: in-place lock boxes: Volume Corrupt\n"},
      {"a saved copy that wraps", [&] { Box(kDeviceStateGuid)->CopyAddress = ~0ULL - 16; },
       "S3 resume stopped: in-place lock boxes: Volume Corrupt\n"},
      {"the executor's stack over the PEI memory",
       [&] {
         Context.BootScriptStackBase = (uintptr_t)Foundation->Heap();
         SaveResumeRecords();
       },
       "S3 resume stopped: the boot-script stack 0x"},
      {"an empty executor stack",
       [&] {
         Context.BootScriptStackSize = 0;
         SaveResumeRecords();
       },
       "S3 resume stopped: the boot-script stack 0x"},
      {"an executor stack that wraps",
       [&] {
         Context.BootScriptStackSize = ~0ULL - 0x100;
         SaveResumeRecords();
       },
       "S3 resume stopped: the boot-script stack 0x"},
  };
  for (const Corruption& C : Cases) {
    SCOPED_TRACE(C.What);
    Reset();
    std::vector<uint8_t> HeapBefore(Foundation->Heap(), Foundation->Heap() + Foundation->HeapSize());
    C.Apply();
    ASSERT_TRUE(Resume().Stopped);
    EXPECT_NE(At(C.Message), std::string::npos) << Log();
    EXPECT_FALSE(Executor.Called);
    EXPECT_FALSE(ImageNotRestored) << "nothing of the previous boot was entered";
    EXPECT_EQ(Cpu().Wake.Mode, WakeEntry::None);
    EXPECT_EQ(EndOfPeiAt, std::string::npos);
    EXPECT_TRUE(Codes.empty());
  }
}

TEST_F(S3Resume, WithoutPoolForTheResumeStateTheResumeStops) {
  while (AllocatePool(64) != nullptr) {
  }
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_EQ(Codes, std::vector<StatusCode>{kNoResumeState});
  EXPECT_NE(At("((BOOLEAN)(0==1))"), std::string::npos) << Log();
  EXPECT_FALSE(Executor.Called);
}

// The module GDT, decoded on its own: base, limit, access and flags.
TEST(ModuleGdt, HoldsFlatCodeAndDataOfEachWidth) {
  struct Expected {
    unsigned Selector;
    uint8_t Access;
    uint8_t Flags;
  };
  const Expected Descriptors[] = {
      {0x10, 0x9B, 0xC}, {0x18, 0x93, 0xC}, {0x28, 0x9B, 0x8}, {0x30, 0x93, 0x8}, {0x38, 0x9B, 0xA},
  };
  const UINT64* Gdt = SleepreturnGdt();
  for (unsigned Null : {0x00u, 0x08u, 0x20u, 0x40u}) EXPECT_EQ(Gdt[Null / 8], 0u) << Null;
  for (const Expected& E : Descriptors) {
    SCOPED_TRACE(E.Selector);
    const uint64_t D = Gdt[E.Selector / 8];
    const uint64_t Base = ((D >> 16) & 0xFFFFFF) | (((D >> 56) & 0xFF) << 24);
    const uint64_t Limit = (D & 0xFFFF) | (((D >> 48) & 0xF) << 16);
    EXPECT_EQ(Base, 0u);
    EXPECT_EQ(Limit, 0xFFFFFu);
    EXPECT_EQ((D >> 40) & 0xFF, E.Access);
    EXPECT_EQ((D >> 52) & 0xF, E.Flags);
  }
}

}  // namespace
}  // namespace sleepreturntest
