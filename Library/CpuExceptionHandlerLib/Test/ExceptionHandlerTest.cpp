// The exception handlers on the simulated machine: the IDT programming with
// and without hand-off information, the chaining decisions of the worker and
// the text of the dump.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Sim/Machine.h>

#include "CpuExceptionCommon.h"
#include "PeiTestBed.h"

namespace {

// The selector of a gate that the installation has not touched; the tests tell it apart from
// ReadCs().
constexpr UINT16 kOldSelector = 0x10;

// Gives each vector its own address with bits above 4 GB, so a lost upper half would show: vector
// 13 yields 0x11223344000000D0.
UINTN OldHandler(size_t Vector) { return 0x1122334400000000ULL + Vector * 0x10; }

// The processor runs its local APIC in x2APIC mode (the id is an MSR there,
// so no APIC page needs to be simulated) with APIC id 3.
class ProcessorWithApicId : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& Cpu = sim::Machine::Current().Cpu();
    // Bit 11 enables the local APIC and bit 10 switches it to x2APIC mode; the mode needs both.
    Cpu.Msr[0x1B] |= (1u << 10) | (1u << 11);
    Cpu.Msr[0x802] = 3;
  }
};

// A bare PEI foundation (pool and HOBs) with an IDT of Entries gates whose
// handlers are OldHandler(vector); the services pointer sits below it.
class ExceptionBed : public ProcessorWithApicId {
 protected:
  // Fills Allocated gates but lets the IDTR limit cover only Entries of them, so a test can look
  // at the gates past the limit and see that they were left alone. Entries must not exceed
  // Allocated.
  void UseIdt(size_t Entries, size_t Allocated = 40) {
    // One slot for the services pointer, then two 64-bit words for each 16-byte gate: 81 words for
    // 40 gates. The IDTR will point into this storage, so the vector must not be resized
    // afterwards without loading the IDTR again.
    Idt.assign(1 + 2 * Allocated, 0);
    Idt[0] = (uint64_t)(UINTN)Foundation.Services();
    for (size_t v = 0; v < Allocated; v++) {
      EXCEPTION_IDT_GATE* G = Gate(v);
      G->OffsetLow = (UINT16)OldHandler(v);
      G->OffsetHigh = (UINT16)(OldHandler(v) >> 16);
      G->OffsetUpper = (UINT32)(OldHandler(v) >> 32);
      G->Selector = kOldSelector;
      // Differs from the 0x8E that the installation writes, so the type byte shows whether a gate
      // was replaced.
      G->GateType = 0x8F;
    }
    IA32_DESCRIPTOR Idtr{};
    Idtr.Base = (UINTN)&Idt[1];
    // The limit is the last valid byte offset, hence the minus one: 32 entries give 511.
    Idtr.Limit = (UINT16)(Entries * 16 - 1);
    WriteIdtr(&Idtr);
  }

  // Starts at Idt[1] because Idt[0] holds the services pointer, not a gate.
  EXCEPTION_IDT_GATE* Gate(size_t Vector) { return (EXCEPTION_IDT_GATE*)&Idt[1] + Vector; }

  static UINTN Handler(const EXCEPTION_IDT_GATE* G) {
    return G->OffsetLow | ((UINTN)G->OffsetHigh << 16) | ((UINTN)G->OffsetUpper << 32);
  }

  // Computes the expected address from the same template map the installation uses, so the tests
  // do not depend on where the stubs are placed.
  static UINTN Stub(size_t Vector) {
    EXCEPTION_HANDLER_TEMPLATE_MAP Map;
    AsmGetTemplateAddressMap(&Map);
    return Map.ExceptionStart + Vector * Map.ExceptionStubHeaderSize;
  }

  peitest::BareFoundation Foundation;
  std::vector<uint64_t> Idt;
};

// The table holds 40 gates but the limit admits 32, so the loop checks both sides of the boundary:
// gates 0 to 31 are replaced, gates 32 to 39 keep handler and selector.
TEST_F(ExceptionBed, EveryVectorOfA32EntryIdtGoesToItsStub) {
  UseIdt(32);
  ASSERT_EQ(InitializeCpuExceptionHandlers(nullptr), EFI_SUCCESS);
  for (size_t v = 0; v < 40; v++) {
    SCOPED_TRACE(v);
    if (v < 32) {
      EXPECT_EQ(Handler(Gate(v)), Stub(v));
      EXPECT_EQ(Gate(v)->GateType, 0x8E);
      EXPECT_EQ(Gate(v)->Selector, ReadCs());
    } else {
      EXPECT_EQ(Handler(Gate(v)), OldHandler(v));
      EXPECT_EQ(Gate(v)->Selector, kOldSelector);
    }
  }
  EXCEPTION_HANDLER_DATA* Data = GetExceptionHandlerData();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->IdtEntryCount, 32u);
  EXPECT_EQ(Data->ExternalInterruptHandler, nullptr);
  EXPECT_EQ(Data->DisplayMessageSpinLock, SPIN_LOCK_RELEASED);
  for (size_t v = 0; v < 32; v++) EXPECT_EQ(Data->ReservedVectors[v].Attribute, EXCEPTION_NO_HANDOFF);
  VOID* Hob = GetFirstGuidHob(&ExceptionHandlerDataHobGuid);
  // Eight bytes, because the HOB holds only the address of the data record.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 8);
}

// Here the IDT limit, not the number of handled vectors, bounds the installation. Gates 15 and 16
// are the last one replaced and the first one kept.
TEST_F(ExceptionBed, ASixteenEntryIdtGetsOnlyVectorsZeroToFifteen) {
  UseIdt(16);
  ASSERT_EQ(InitializeCpuExceptionHandlers(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Handler(Gate(15)), Stub(15));
  EXPECT_EQ(Handler(Gate(16)), OldHandler(16));
  EXPECT_EQ(Gate(16)->Selector, kOldSelector);
  EXPECT_EQ(GetExceptionHandlerData()->IdtEntryCount, 16u);
}

TEST_F(ExceptionBed, HandOffAttributesKeepOrChainThePreviousHandlers) {
  UseIdt(32);
  // One entry for each attribute, then one vector out of range and one entry behind the
  // terminator. Neither of the last two may have an effect or cause an error.
  EFI_VECTOR_HANDOFF_INFO Info[] = {
      {3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
      {6, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
      {40, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},  // beyond the handled vectors
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
      {7, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},   // after the end: not read
  };
  ASSERT_EQ(InitializeCpuExceptionHandlers(Info), EFI_SUCCESS);

  // Do-not-hook keeps the old address and gate type, but the selector is still moved to the
  // current code segment.
  EXPECT_EQ(Handler(Gate(3)), OldHandler(3));
  EXPECT_EQ(Gate(3)->GateType, 0x8F);
  EXPECT_EQ(Gate(3)->Selector, ReadCs());
  // Vector 7 is named only behind the terminator, so it is hooked like an unlisted vector.
  EXPECT_EQ(Handler(Gate(7)), Stub(7));

  RESERVED_VECTOR_RECORD* R = GetExceptionHandlerData()->ReservedVectors;
  EXPECT_EQ(Handler(Gate(6)), Stub(6));
  EXPECT_EQ(R[6].Attribute, EFI_VECTOR_HANDOFF_HOOK_BEFORE);
  // The address saved in the record must be the one the gate held before the stub replaced it.
  EXPECT_EQ(R[6].ExceptionHandler, OldHandler(6));

  EXPECT_EQ(Handler(Gate(13)), Stub(13));
  EXPECT_EQ(R[13].ExceptionHandler, OldHandler(13));
  EXPECT_EQ(R[13].SpinLock, SPIN_LOCK_RELEASED);
  EXCEPTION_HANDLER_TEMPLATE_MAP Map;
  AsmGetTemplateAddressMap(&Map);
  // The expected header is the template with only its second byte changed to the vector. Comparing
  // the full length also proves that the copy is complete and that no other byte was altered.
  std::vector<uint8_t> Header((uint8_t*)Map.HookAfterStubHeaderStart,
                              (uint8_t*)Map.HookAfterStubHeaderStart + Map.ExceptionStubHeaderSize);
  Header[1] = 13;
  EXPECT_EQ(std::memcmp(R[13].HookAfterStubHeaderCode, Header.data(), Header.size()), 0);
}

// The bad attribute 3 follows a valid entry, so the test also shows that a list accepted in part
// changes no gate. The whole table is compared with a snapshot, and no data HOB may exist.
TEST_F(ExceptionBed, AnUnknownAttributeFailsAndLeavesTheIdtAlone) {
  UseIdt(32);
  std::vector<uint64_t> Before = Idt;
  EFI_VECTOR_HANDOFF_INFO Info[] = {
      {1, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {2, 3, {}},
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
  };
  EXPECT_EQ(InitializeCpuExceptionHandlers(Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Idt, Before);
  EXPECT_EQ(GetFirstGuidHob(&ExceptionHandlerDataHobGuid), nullptr);
}

// A context with a distinct value in every register.
CPU_EXCEPTION_CONTEXT MakeContext(UINTN Rip) {
  // Zero initialization matters for the fields outside Uefi: the tests read ExceptionDataFlag and
  // OldIdtHandler to see whether the worker set them.
  CPU_EXCEPTION_CONTEXT C{};
  UINT64* Regs[] = {&C.Uefi.Rax, &C.Uefi.Rcx, &C.Uefi.Rdx, &C.Uefi.Rbx, &C.Uefi.Rsp, &C.Uefi.Rbp,
                    &C.Uefi.Rsi, &C.Uefi.Rdi, &C.Uefi.R8,  &C.Uefi.R9,  &C.Uefi.R10, &C.Uefi.R11,
                    &C.Uefi.R12, &C.Uefi.R13, &C.Uefi.R14, &C.Uefi.R15};
  // Rax gets 0xA000, Rsp 0xA004 and R15 0xA00F, so two registers swapped in the dump would change
  // the text.
  for (size_t i = 0; i < 16; i++) *Regs[i] = 0xA000 + i;
  C.Uefi.Ds = 0x30; C.Uefi.Es = 0x31; C.Uefi.Fs = 0x32; C.Uefi.Gs = 0x33; C.Uefi.Ss = 0x34; C.Uefi.Cs = 0x38;
  C.Uefi.Cr0 = 0x80000033; C.Uefi.Cr2 = 0xC2; C.Uefi.Cr3 = 0xC3; C.Uefi.Cr4 = 0x668; C.Uefi.Cr8 = 0xC8;
  C.Uefi.Dr0 = 0xD0; C.Uefi.Dr1 = 0xD1; C.Uefi.Dr2 = 0xD2; C.Uefi.Dr3 = 0xD3; C.Uefi.Dr6 = 0xFFFF0FF0; C.Uefi.Dr7 = 0x400;
  C.Uefi.Gdtr[0] = 0x6000; C.Uefi.Gdtr[1] = 0x47; C.Uefi.Ldtr = 0x0;
  C.Uefi.Idtr[0] = 0x7000; C.Uefi.Idtr[1] = 0x1FF; C.Uefi.Tr = 0x40;
  C.Uefi.Rip = Rip; C.Uefi.Rflags = 0x10246; C.Uefi.ExceptionData = 0x1234;
  return C;
}

// Sixteen upper-case digits with leading zeros, as the dump prints its values: 0x38 becomes
// 0000000000000038.
std::string Hex(UINT64 V) {
  char B[32];
  snprintf(B, sizeof B, "%016llX", (unsigned long long)V);
  return B;
}

// A page that starts with the headers of a PE image (no debug directory),
// and one with a TE header.
struct ImagePage {
  // The alignment puts the header on a page boundary, and the zeroed bytes let MakePe and MakeTe
  // write only the fields that are not zero.
  alignas(4096) uint8_t Bytes[4096] = {};
  UINTN Base() const { return (UINTN)Bytes; }
};

// Offset 0x3C holds the position of the PE signature. The entry point lies 40 bytes after that
// position: 4 for the signature, 20 for the file header and 16 into the optional header. The page
// must still be zero, as only the low byte of the position is written.
void MakePe(ImagePage& P, uint32_t EntryRva) {
  P.Bytes[0] = 'M'; P.Bytes[1] = 'Z';
  P.Bytes[0x3C] = 0x80;
  std::memcpy(P.Bytes + 0x80, "PE\0\0", 4);
  std::memcpy(P.Bytes + 0x80 + 40, &EntryRva, 4);
}

// Writes the TE header fields at their fixed offsets: machine at 2, stripped size at 6, entry
// point at 8. The stripped size matters because a TE image's addresses still count the headers
// that were removed.
void MakeTe(ImagePage& P, uint32_t EntryRva, uint16_t Stripped) {
  P.Bytes[0] = 'V'; P.Bytes[1] = 'Z';
  uint16_t Machine = 0x8664;
  std::memcpy(P.Bytes + 2, &Machine, 2);
  std::memcpy(P.Bytes + 6, &Stripped, 2);
  std::memcpy(P.Bytes + 8, &EntryRva, 4);
}

// Builds the complete text of a dump from the context, so a test can compare the UART output as a
// whole. C must be the same object that was dumped, not a copy, because the FXSAVE_STATE line
// prints the address of its save area. The caller supplies the image line, and ErrorLine says
// whether the vector has an error code.
std::string ExpectedDump(EFI_EXCEPTION_TYPE Vector, const char* Name, const CPU_EXCEPTION_CONTEXT& C, bool ErrorLine,
                         const std::string& ImageLine) {
  const EFI_SYSTEM_CONTEXT_X64& U = C.Uefi;
  char Head[128];
  // The head line below spells out id 3, so it holds only while SetUp's APIC setting is in force.
  EXPECT_EQ(GetApicId(), 3u);
  snprintf(Head, sizeof Head, "!!!! X64 Exception Type - %02X(%s)  CPU Apic ID - 00000003 !!!!\n", (unsigned)Vector, Name);
  std::ostringstream S;
  S << Head;
  S << "RIP  - " << Hex(U.Rip) << ", CS  - " << Hex(U.Cs) << ", RFLAGS - " << Hex(U.Rflags) << "\n";
  if (ErrorLine) S << "ExceptionData - " << Hex(U.ExceptionData) << "\n";
  S << "RAX  - " << Hex(U.Rax) << ", RCX - " << Hex(U.Rcx) << ", RDX - " << Hex(U.Rdx) << "\n"
    << "RBX  - " << Hex(U.Rbx) << ", RSP - " << Hex(U.Rsp) << ", RBP - " << Hex(U.Rbp) << "\n"
    << "RSI  - " << Hex(U.Rsi) << ", RDI - " << Hex(U.Rdi) << "\n"
    << "R8   - " << Hex(U.R8) << ", R9  - " << Hex(U.R9) << ", R10 - " << Hex(U.R10) << "\n"
    << "R11  - " << Hex(U.R11) << ", R12 - " << Hex(U.R12) << ", R13 - " << Hex(U.R13) << "\n"
    << "R14  - " << Hex(U.R14) << ", R15 - " << Hex(U.R15) << "\n"
    << "DS   - " << Hex(U.Ds) << ", ES  - " << Hex(U.Es) << ", FS  - " << Hex(U.Fs) << "\n"
    << "GS   - " << Hex(U.Gs) << ", SS  - " << Hex(U.Ss) << "\n"
    << "CR0  - " << Hex(U.Cr0) << ", CR2 - " << Hex(U.Cr2) << ", CR3 - " << Hex(U.Cr3) << "\n"
    << "CR4  - " << Hex(U.Cr4) << ", CR8 - " << Hex(U.Cr8) << "\n"
    << "DR0  - " << Hex(U.Dr0) << ", DR1 - " << Hex(U.Dr1) << ", DR2 - " << Hex(U.Dr2) << "\n"
    << "DR3  - " << Hex(U.Dr3) << ", DR6 - " << Hex(U.Dr6) << ", DR7 - " << Hex(U.Dr7) << "\n"
    << "GDTR - " << Hex(U.Gdtr[0]) << " " << Hex(U.Gdtr[1]) << ", LDTR - " << Hex(U.Ldtr) << "\n"
    << "IDTR - " << Hex(U.Idtr[0]) << " " << Hex(U.Idtr[1]) << ",   TR - " << Hex(U.Tr) << "\n"
    << "FXSAVE_STATE - " << Hex((UINTN)&U.FxSaveState) << "\n"
    << ImageLine;
  // The print engine ends lines with CR LF.
  std::string Text, Lines = S.str();
  for (char Ch : Lines) {
    if (Ch == '\n') Text += '\r';
    Text += Ch;
  }
  return Text;
}

// The dump over a foundation's HOB list, in which the image pages lie in a
// firmware volume.
class ExceptionDump : public ExceptionBed {
 protected:
  // Loads an IDT but installs no handlers: these tests call DumpExceptionContext directly.
  void SetUp() override {
    ExceptionBed::SetUp();
    UseIdt(32);
  }
  // Adds a firmware volume HOB that covers just this page, which makes it memory the image search
  // may look at.
  static void Describe(const ImagePage& Page) { BuildFvHob(Page.Base(), sizeof(Page.Bytes)); }
  // Returns the last line of the latest dump. The closing marks are followed by a line end and not
  // by a space, so the backward search stops at the opening marks. Without any output the result
  // is empty.
  static std::string ImageLine() {
    const std::string& Uart = sim::Machine::Current().UartOutput();
    size_t At = Uart.rfind("!!!! ");
    return At == std::string::npos ? "" : Uart.substr(At);
  }
};

TEST_F(ExceptionDump, GeneralProtectionShowsItsErrorCodeAndThePeImage) {
  static ImagePage Page;
  MakePe(Page, 0x200);
  Describe(Page);
  // RIP lies inside the page but away from its start, so the image has to be found by searching
  // downwards to the header.
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page.Base() + 0x301);
  DumpExceptionContext(13, EFI_SYSTEM_CONTEXT{&C.Uefi});
  EXPECT_EQ(sim::Machine::Current().UartOutput(),
            ExpectedDump(13, "#GP - General Protection", C, true,
                         "!!!! Find PE image (No PDB)  (ImageBase=" + Hex(Page.Base()) +
                             ", EntryPoint=" + Hex(Page.Base() + 0x200) + ") !!!!\n"));
}

TEST_F(ExceptionDump, InvalidOpcodeHasNoErrorLineAndFindsATeImage) {
  static ImagePage Page;
  MakeTe(Page, 0x400, 0x1C8);
  Describe(Page);
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page.Base() + 0x800);
  DumpExceptionContext(6, EFI_SYSTEM_CONTEXT{&C.Uefi});
  // The expected entry point corrects for the stripped headers: 0x400 - 0x1C8 + 40 is 0x260 from
  // the image base, 40 being the size of the TE header.
  EXPECT_EQ(sim::Machine::Current().UartOutput(),
            ExpectedDump(6, "#UD - Invalid Opcode", C, false,
                         "!!!! Find TE image (No PDB)  (ImageBase=" + Hex(Page.Base()) +
                             ", EntryPoint=" + Hex(Page.Base() + 0x400 - 0x1C8 + 40) + ") !!!!\n"));
}

// The search for the image stays inside the memory the HOB list describes
// around RIP: the handler must not fault again on memory below it that is
// not there. Here the page below is inaccessible.
TEST_F(ExceptionDump, TheImageSearchStaysInTheMemoryThatHoldsRip) {
  uint8_t* Pages = static_cast<uint8_t*>(mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Pages, MAP_FAILED);
  // Any read of the lower page now faults and ends the test process, so a search that goes too far
  // cannot pass unnoticed.
  ASSERT_EQ(mprotect(Pages, 4096, PROT_NONE), 0);
  UINTN Upper = (UINTN)Pages + 4096;
  // Only the upper page is described, which makes its first byte the lower end of the search.
  BuildMemoryAllocationHob(Upper, 4096, EfiBootServicesCode);

  CPU_EXCEPTION_CONTEXT C = MakeContext(Upper + 0x100);
  DumpExceptionContext(6, EFI_SYSTEM_CONTEXT{&C.Uefi});
  // The upper page is still all zero, so the search reaches its start without finding a header and
  // has to stop there.
  EXPECT_EQ(ImageLine(), "!!!! Can't find image information. !!!!\r\n");

  // A header at the start of that memory is found.
  std::memcpy(reinterpret_cast<void*>(Upper), "VZ\x64\x86", 4);
  DumpExceptionContext(6, EFI_SYSTEM_CONTEXT{&C.Uefi});
  // Searching backwards from position 0 for a match at 0 is a prefix test: type and base are
  // checked, the entry point is not.
  EXPECT_EQ(ImageLine().rfind("!!!! Find TE image (No PDB)  (ImageBase=" + Hex(Upper), 0), 0u) << ImageLine();
  munmap(Pages, 2 * 4096);
}

// Code outside the memory the HOB list describes lies in no image, whatever
// the bytes below it look like.
TEST_F(ExceptionDump, RipOutsideTheDescribedMemoryHasNoImage) {
  static ImagePage Page;
  // The page has a valid PE header but is never passed to Describe, so only the missing HOB can
  // keep the image from being found.
  MakePe(Page, 0x200);
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page.Base() + 0x301);
  DumpExceptionContext(13, EFI_SYSTEM_CONTEXT{&C.Uefi});
  EXPECT_EQ(ImageLine(), "!!!! Can't find image information. !!!!\r\n");
}

TEST_F(ExceptionDump, ErrorCodeVectorsAndNames) {
  for (EFI_EXCEPTION_TYPE V = 0; V < 32; V++) {
    // The vectors for which the processor pushes an error code, among the 32 checked: 8, 10 to 14
    // and 17.
    bool Expected = V == 8 || (V >= 10 && V <= 14) || V == 17;
    EXPECT_EQ((bool)ExceptionHasErrorCode(V), Expected) << V;
  }
  EXPECT_STREQ(GetExceptionNameStr(0), "#DE - Divide Error");
  EXPECT_STREQ(GetExceptionNameStr(12), "#SS - Stack Fault Fault");
  EXPECT_STREQ(GetExceptionNameStr(15), "Reserved");
  EXPECT_STREQ(GetExceptionNameStr(20), "#VE - Virtualization");
  EXPECT_STREQ(GetExceptionNameStr(21), "Reserved");
  EXPECT_STREQ(GetExceptionNameStr(31), "Reserved");
}

// The worker's decisions, with the HOB-found data of a real installation.
class ExceptionWorkerBed : public ExceptionBed {
 protected:
  // With the default arguments the second entry is itself the terminator, so a test can name one
  // vector or two. The page is not described by a HOB, which is enough here because these tests do
  // not check the image line.
  void Install(UINT32 Vector, UINT32 Attribute, UINT32 Vector2 = 0, UINT32 Attribute2 = EFI_VECTOR_HANDOFF_LAST_ENTRY) {
    UseIdt(32);
    EFI_VECTOR_HANDOFF_INFO Info[] = {
        {Vector, Attribute, {}}, {Vector2, Attribute2, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
    ASSERT_EQ(InitializeCpuExceptionHandlers(Info), EFI_SUCCESS);
    Page = std::make_unique<ImagePage>();
    MakePe(*Page, 0x100);
  }
  // Passes the address of the Uefi part, which the worker casts back to the whole context. This
  // works only while Uefi is the first member. The worker writes into C itself, so the test can
  // read the results there.
  void Raise(EFI_EXCEPTION_TYPE Vector, CPU_EXCEPTION_CONTEXT& C) {
    CommonExceptionHandler(Vector, EFI_SYSTEM_CONTEXT{&C.Uefi});
  }
  std::unique_ptr<ImagePage> Page;
};

// Vector 14 has an error code and vector 3 has none, so the two calls cover both values of the
// flag that goes with the chained handler.
TEST_F(ExceptionWorkerBed, HookBeforeDumpsAndChainsWithTheErrorCodeFlag) {
  Install(14, EFI_VECTOR_HANDOFF_HOOK_BEFORE, 3, EFI_VECTOR_HANDOFF_HOOK_BEFORE);
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page->Base() + 0x500);
  sim::Stop S = sim::RunUntilStop([&] { Raise(14, C); });
  // A hook-before returns after the dump so that the previous handler can run; the other
  // attributes end in a dead loop.
  EXPECT_FALSE(S.Stopped);
  EXPECT_TRUE(C.ExceptionDataFlag);
  EXPECT_EQ(C.OldIdtHandler, OldHandler(14));
  EXPECT_NE(sim::Machine::Current().UartOutput().find("#PF - Page-Fault"), std::string::npos);

  // A fresh context clears the flag and the handler left by the first call, which could otherwise
  // hide a missing write.
  C = MakeContext(Page->Base() + 0x500);
  Raise(3, C);
  EXPECT_FALSE(C.ExceptionDataFlag);
  EXPECT_EQ(C.OldIdtHandler, OldHandler(3));
}

TEST_F(ExceptionWorkerBed, WithoutHandOffTheProcessorStopsAfterTheDump) {
  // The entry for vector 0 only fills the list; vector 6, raised below, has no hand-off.
  Install(0, EFI_VECTOR_HANDOFF_DO_NOT_HOOK);
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page->Base() + 0x500);
  sim::Stop S = sim::RunUntilStop([&] { Raise(6, C); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(C.OldIdtHandler, 0u);
  EXPECT_NE(sim::Machine::Current().UartOutput().find("#UD - Invalid Opcode"), std::string::npos);
  // The display lock is released before the dead loop, so a stopped processor does not keep others
  // from printing their dumps.
  EXPECT_EQ(GetExceptionHandlerData()->DisplayMessageSpinLock, SPIN_LOCK_RELEASED);
}

TEST_F(ExceptionWorkerBed, HookAfterRunsThePreviousHandlerFirstThenDumpsTheOriginalState) {
  Install(13, EFI_VECTOR_HANDOFF_HOOK_AFTER);
  RESERVED_VECTOR_RECORD& R = GetExceptionHandlerData()->ReservedVectors[13];
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page->Base() + 0x500);
  C.Uefi.Rflags = 0x10246 | BIT9;
  // The first entry rewrites RIP and RFLAGS in C, so the state to compare with has to be copied
  // beforehand.
  const CPU_EXCEPTION_CONTEXT Original = C;

  // First entry: nothing printed, the previous handler is to return into the stub.
  Raise(13, C);
  EXPECT_EQ(sim::Machine::Current().UartOutput(), "");
  EXPECT_EQ(C.Uefi.Rip, (UINTN)R.HookAfterStubHeaderCode);
  EXPECT_EQ(C.Uefi.Rflags & BIT9, 0u);
  EXPECT_TRUE(C.ExceptionDataFlag);
  EXPECT_EQ(C.OldIdtHandler, OldHandler(13));
  // The lock stays held between the two entries. Together with the APIC id it tells the second
  // entry that this processor is coming back, rather than another one arriving.
  EXPECT_EQ(R.SpinLock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(R.ApicId, GetApicId());

  // Second entry through the stub, with whatever frame: the saved one comes back.
  CPU_EXCEPTION_CONTEXT Again = MakeContext(0x42);
  // Zero differs from the saved 0x1234, so the value checked below can only come from the record.
  Again.Uefi.ExceptionData = 0;
  // The acquire fails and the APIC id matches, so the worker restores the saved frame, releases
  // the lock, dumps and then stops.
  sim::Stop S = sim::RunUntilStop([&] { Raise(13, Again); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(Again.Uefi.Rip, Original.Uefi.Rip);
  EXPECT_EQ(Again.Uefi.Rflags, Original.Uefi.Rflags);
  EXPECT_EQ(Again.Uefi.ExceptionData, Original.Uefi.ExceptionData);
  EXPECT_EQ(R.SpinLock, SPIN_LOCK_RELEASED);
  EXPECT_NE(sim::Machine::Current().UartOutput().find("RIP  - " + Hex(Original.Uefi.Rip)), std::string::npos);
  EXPECT_NE(sim::Machine::Current().UartOutput().find("ExceptionData - 0000000000001234"), std::string::npos);
}

TEST_F(ExceptionWorkerBed, HookAfterOfAnotherProcessorIsWaitedFor) {
  Install(13, EFI_VECTOR_HANDOFF_HOOK_AFTER);
  RESERVED_VECTOR_RECORD& R = GetExceptionHandlerData()->ReservedVectors[13];
  R.SpinLock = SPIN_LOCK_ACQUIRED;
  // An id other than this processor's makes the worker wait instead of taking the held lock for
  // its own second entry.
  R.ApicId = GetApicId() + 1;
  unsigned Pauses = 0;
  sim::Machine::Current().OnPause([&] {
    // Each failed attempt pauses once. The third pause frees the lock, the fourth attempt gets it,
    // and the count ends at 3.
    if (++Pauses == 3) R.SpinLock = SPIN_LOCK_RELEASED;
  });
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page->Base() + 0x500);
  Raise(13, C);
  // The callback refers to local variables, so it is removed before they go out of scope.
  sim::Machine::Current().OnPause({});
  EXPECT_EQ(Pauses, 3u);
  EXPECT_EQ(C.Uefi.Rip, (UINTN)R.HookAfterStubHeaderCode);
  // The new owner must have replaced the other processor's id, or its own second entry would not
  // be recognized.
  EXPECT_EQ(R.ApicId, GetApicId());
}

TEST_F(ExceptionWorkerBed, AnAttributeOutsideTheHandOffValuesStops) {
  Install(0, EFI_VECTOR_HANDOFF_DO_NOT_HOOK);
  // Written straight into the record, because the installation rejects such a value in the list.
  GetExceptionHandlerData()->ReservedVectors[5].Attribute = 7;
  CPU_EXCEPTION_CONTEXT C = MakeContext(Page->Base() + 0x500);
  sim::Stop S = sim::RunUntilStop([&] { Raise(5, C); });
  EXPECT_TRUE(S.Stopped);
  // The stop comes from the switch on the attribute, before the dump, so nothing is printed.
  EXPECT_EQ(sim::Machine::Current().UartOutput(), "");
}

}  // namespace

namespace {

// Without the data HOB (the handlers were never installed in this phase)
// nothing can be told about the exception: the processor just stops.
TEST_F(ExceptionBed, WithoutItsDataHobTheHandlerStopsSilently) {
  // The IDT is loaded but the handlers are not installed, so the lookup by GUID finds no HOB and
  // the common handler stops before it reaches the worker.
  UseIdt(32);
  CPU_EXCEPTION_CONTEXT C = MakeContext(0x1000);
  sim::Stop S = sim::RunUntilStop([&] { CommonExceptionHandler(13, EFI_SYSTEM_CONTEXT{&C.Uefi}); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_EQ(sim::Machine::Current().UartOutput(), "");
}

}  // namespace
