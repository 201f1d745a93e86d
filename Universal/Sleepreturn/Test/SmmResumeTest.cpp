// The SMM side of a resume, which only an outside SMM access module brings:
// the SMRAM descriptor HOB, the SMM access PPI and the SMM resume state.
// Without them (as in this firmware) nothing of it happens.
#include "ResumeBed.h"

#include <FakeLocalApic.h>

#include <Library/BaseLib.h>
#include <Library/TimerLib.h>
#include <Ppi/SmmAccess.h>

namespace sleepreturntest {
namespace {

struct AccessCall {
  char Member;  // 'O'pen, 'C'lose, 'L'ock
  UINTN Index;
  bool operator==(const AccessCall&) const = default;
};

class SmmResume : public ResumeBed {
 public:
  // Indexes 0 and 1 succeed and index 2 answers EFI_NOT_FOUND, which is how the resume learns
  // where the regions end. The expected call lists therefore include one failing call with index 2
  // per walk.
  static constexpr UINTN kRegions = 2;

  void SetUp() override {
    ResumeBed::SetUp();
    Smm = this;
    Calls.clear();
    SmmEntry = {};
    Apic = fakeapic::MapFakeLocalApic();
    ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
    SmmStack.assign(16 * 1024, 0);
  }

  // The HOB, the PPI and the resume state an SMM access module leaves.
  void DescribeSmram(UINT64 Signature) {
    // Clearing first leaves the return fields zero, so the values found in them at the SMM entry
    // were written by the resume.
    State = {};
    State.Signature = Signature;
    State.SmmS3ResumeEntryPoint = (uintptr_t)SmmEntryStandIn;
    State.SmmS3StackBase = (uintptr_t)SmmStack.data();
    State.SmmS3StackSize = SmmStack.size();
    // The SMM page tables, which the resume walks afterwards: an empty top table.
    SmmPageTable.assign(2 * 4096, 0);
    // CR3 takes a page-aligned table, so the address is rounded up. Two pages leave room for one
    // whole aligned page: a buffer at 0x1010 gives 0x2000, and the table ends at 0x2FFF, before
    // the buffer's end at 0x3010.
    State.SmmS3Cr3 = ((uintptr_t)SmmPageTable.data() + 4095) & ~uint64_t{4095};
    State.Smst = 0x7E000;
    // The HOB copies this descriptor, but the descriptor holds only the address of State, so a
    // change made to State after this call still reaches the resume.
    EFI_SMRAM_DESCRIPTOR Descriptor = {0x7F000000, (uintptr_t)&State, 0x800000, 0};
    ASSERT_NE(BuildGuidDataHob(&AcpiVariableLockBoxGuid, &Descriptor, sizeof(Descriptor)), nullptr);
    ASSERT_EQ(PeiServicesInstallPpi(&AccessDescriptor), EFI_SUCCESS);
    // Drops what the HOB and PPI set-up printed, so that the log searches of a test see the
    // resume's own lines.
    sim::Machine::Current().ClearDebugLog();
  }

  static EFI_STATUS Record(char Member, UINTN Index) {
    Smm->Calls.push_back({Member, Index});
    return Index < kRegions ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Open(EFI_PEI_SERVICES**, PEI_SMM_ACCESS_PPI*, UINTN Index) { return Record('O', Index); }
  static EFI_STATUS EFIAPI Close(EFI_PEI_SERVICES**, PEI_SMM_ACCESS_PPI*, UINTN Index) { return Record('C', Index); }
  static EFI_STATUS EFIAPI Lock(EFI_PEI_SERVICES**, PEI_SMM_ACCESS_PPI*, UINTN Index) { return Record('L', Index); }

  // The SMM environment: records its entry, then comes back through the
  // return fields as SMM code does.
  static VOID EFIAPI SmmEntryStandIn(VOID* Context1, VOID* Context2) {
    // Its address lies in this function's frame and so shows which stack the entry runs on.
    volatile int Local = 0;
    sim::CpuState& Processor = sim::Machine::Current().Cpu();
    // The values follow the member order of SmmEntry. State is copied here, before the return
    // fields are used, so a test can check what the entry was given; bit 0x200 of EFLAGS is the
    // interrupt flag.
    Smm->SmmEntry = {true, Context1, Context2, (uintptr_t)&Local, Processor.Cr[3], Processor.Cs, Processor.Ds,
                     (Processor.Eflags & 0x200) != 0, Smm->State};
    SMM_S3_RESUME_STATE& S = Smm->State;
    // Does not return. It continues at ReturnEntryPoint on the return stack with both contexts as
    // arguments; ReturnCs is not used here, so the test has to check it separately.
    SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)S.ReturnEntryPoint, (VOID*)(UINTN)S.ReturnContext1,
                (VOID*)(UINTN)S.ReturnContext2, (VOID*)(UINTN)S.ReturnStackPointer);
  }

  struct {
    bool Called;
    void* Context1;
    void* Context2;
    uint64_t StackPointer;
    uint64_t Cr3;
    uint16_t Cs, Ds;
    bool InterruptsOn;
    SMM_S3_RESUME_STATE StateOnEntry;
  } SmmEntry{};

  // The PPI functions and the SMM entry have fixed signatures with no room for a fixture pointer.
  static SmmResume* Smm;
  PEI_SMM_ACCESS_PPI Access = {Open, Close, Lock, nullptr, FALSE, FALSE};
  // The PEI services keep a pointer to an installed descriptor, so it and the PPI it names are
  // members that live as long as the test.
  EFI_PEI_PPI_DESCRIPTOR AccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &SmramAccessPpiGuid, &Access};
  SMM_S3_RESUME_STATE State{};
  std::vector<uint8_t> SmmStack, SmmPageTable;
  std::vector<AccessCall> Calls;
  std::shared_ptr<fakeapic::FakeLocalApic> Apic;
};

SmmResume* SmmResume::Smm = nullptr;

const std::vector<AccessCall> kOpenCalls = {{'O', 0}, {'O', 1}, {'O', 2}};
// Both regions are closed before the first one is locked; the comparison with this list checks
// that order too.
const std::vector<AccessCall> kCloseAndLockCalls = {{'C', 0}, {'C', 1}, {'C', 2}, {'L', 0}, {'L', 1}, {'L', 2}};

std::vector<AccessCall> Joined(std::vector<AccessCall> First, const std::vector<AccessCall>& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

// Installs the PPI without the HOB: having the PPI alone must not cause a single call to it.
TEST_F(SmmResume, WithoutSmramNoSmiIsSentAndNothingOfSmmIsPrinted) {
  ASSERT_EQ(PeiServicesInstallPpi(&AccessDescriptor), EFI_SUCCESS);
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_TRUE(Apic->Commands.empty());
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(At("SMM"), std::string::npos);
  EXPECT_EQ(Cpu().Wake.Mode, WakeEntry::ProtectedMode);
}

// A 32-bit SMM resume entry gets the context on the SMM stack; coming back
// it closes and locks SMRAM after one more SMI on every processor, and the
// resume goes on to the executor and the OS.
TEST_F(SmmResume, TheSmmEnvironmentGetsItsHandOffAndComesBack) {
  // The id occupies bits 31 to 24 of this register, and the same value must return as the
  // destination of the second SMI below.
  Apic->Registers[0x20] = 3u << 24;  // this processor's APIC id
  DescribeSmram(SMM_S3_RESUME_SMM_32);
  ASSERT_TRUE(Resume().Stopped);

  ASSERT_TRUE(SmmEntry.Called);
  EXPECT_EQ(SmmEntry.Context1, ContextArea.data());
  EXPECT_EQ(SmmEntry.Context2, nullptr);
  const uint64_t StackTop = (uintptr_t)SmmStack.data() + SmmStack.size();
  EXPECT_LT(SmmEntry.StackPointer, StackTop);
  EXPECT_GT(SmmEntry.StackPointer, StackTop - 1024);
  const SMM_S3_RESUME_STATE& S = SmmEntry.StateOnEntry;
  // EXPECT_EQ takes references, which cannot bind to packed fields; the copies, and the unary plus
  // on ReturnCs, avoid that.
  const uint64_t ReturnEntry = S.ReturnEntryPoint, Context1 = S.ReturnContext1, Context2 = S.ReturnContext2;
  const uint64_t ReturnStack = S.ReturnStackPointer;
  EXPECT_EQ(+S.ReturnCs, SLEEPRETURN_CODE64_SELECTOR) << "the way back is 64-bit code of the GDT in force";
  EXPECT_EQ(SmmEntry.Cs, SLEEPRETURN_CODE64_SELECTOR);
  EXPECT_EQ(ReturnEntry, (uintptr_t)S3ResumeExecuteBootScript);
  EXPECT_EQ(Context1, (uintptr_t)ContextArea.data());
  EXPECT_EQ(Context2, ImageAddress(kVariableOffset));
  EXPECT_EQ(ReturnStack % 16, 0u);

  EXPECT_EQ(Calls, Joined(kOpenCalls, kCloseAndLockCalls));
  ASSERT_EQ(Apic->Commands.size(), 2u);
  // 0xC0000 selects all processors but the sender, 0x4000 asserts the level and 0x200 is SMI
  // delivery. The second command lacks the 0xC0000 and so needs the APIC id in its high half.
  EXPECT_EQ(Apic->Commands[0].Low, 0xC4200u) << "SMI to all but self";
  EXPECT_EQ(Apic->Commands[1].Low, 0x4200u) << "SMI to this processor";
  EXPECT_EQ(Apic->Commands[1].High, 3u << 24);
  EXPECT_LT(At("SMM S3 Smst                     = 7E000\n"), At("S3ResumeExecuteBootScript()\n"));
  EXPECT_LT(At("Close all SMRAM regions before executing boot script\n"),
            At("Lock all SMRAM regions before executing boot script\n"));
  EXPECT_TRUE(Executor.Called);
  EXPECT_EQ(Cpu().Wake.Mode, WakeEntry::ProtectedMode);
}

TEST_F(SmmResume, ASixtyFourBitSmmEntryRunsOnItsPageTablesWithInterruptsOff) {
  // Interrupts start enabled, so finding them off at the SMM entry shows that the resume turned
  // them off.
  sim::Machine::Current().Cpu().Eflags |= 0x200;
  DescribeSmram(SMM_S3_RESUME_SMM_64);
  ASSERT_TRUE(Resume().Stopped);
  ASSERT_TRUE(SmmEntry.Called);
  EXPECT_EQ(SmmEntry.Cr3, State.SmmS3Cr3);
  EXPECT_EQ(SmmEntry.Cs, SLEEPRETURN_CODE64_SELECTOR);
  EXPECT_EQ(SmmEntry.Ds, SLEEPRETURN_DATA_SELECTOR);
  EXPECT_FALSE(SmmEntry.InterruptsOn);
  EXPECT_EQ(SmmEntry.Context1, ContextArea.data());
  EXPECT_TRUE(Executor.Called);
}

TEST_F(SmmResume, AnUnknownSignatureIsPrintedAndSkipped) {
  DescribeSmram(SIGNATURE_64('S', 'M', 'M', 'S', '3', '_', '1', '6'));
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_FALSE(SmmEntry.Called);
  // Only the low 32 bits of the signature are printed: the characters S, M, M, S are 53, 4D, 4D,
  // 53.
  EXPECT_NE(At("SMM S3 Signature                = 534D4D53\n"), std::string::npos) << Log();
  for (const char* Field : {"Stack Base", "Stack Size", "Resume Entry Point", "CR0", "CR3", "CR4", "Return CS",
                            "Return Entry Point", "Return Context1", "Return Context2", "Return Stack Pointer",
                            "Smst"}) {
    EXPECT_NE(At(std::string("SMM S3 ") + Field), std::string::npos) << Field;
  }
  // Skipping the entry does not skip the rest: SMRAM is still opened, closed and locked, and both
  // SMIs are sent.
  EXPECT_EQ(Calls, Joined(kOpenCalls, kCloseAndLockCalls));
  EXPECT_EQ(Apic->Commands.size(), 2u);
  EXPECT_TRUE(Executor.Called);
}

TEST_F(SmmResume, AnSmmStackOverTheFirmwaresMemoryStopsTheResume) {
  DescribeSmram(SMM_S3_RESUME_SMM_32);
  // Only the base moves; the size stays 16 KB, so the stack overlaps the PEI heap and the resume
  // must stop before entering SMM.
  State.SmmS3StackBase = (uintptr_t)Foundation->Heap();
  ASSERT_TRUE(Resume().Stopped);
  EXPECT_FALSE(SmmEntry.Called);
  EXPECT_NE(At("S3 resume stopped: the SMM resume stack 0x"), std::string::npos) << Log();
  EXPECT_FALSE(Executor.Called);
}

}  // namespace
}  // namespace sleepreturntest
