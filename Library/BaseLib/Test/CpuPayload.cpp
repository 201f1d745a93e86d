// A payload for the reset-vector stand-in that runs the processor routines'
// real instructions on a QEMU machine: each check prints "CPU <name>=ok" or
// "=FAIL" on the debug port and a line counts the failures. Last, an entry
// point that SwitchStack called returns, which must end in the assertion
// behind the switch (and its dead loop, where the run is stopped from
// outside). The simulated machine cannot catch a wrong operand size,
// register or constraint in the inline assembly; this can.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/SynchronizationLib.h>

extern "C" UINT8  __ImageBase;   // the linker's name for the image's first byte

namespace {

// Where the reset-vector stand-in builds its page tables (Standin/ResetVector).
constexpr UINT32  kIdentityPageTables = 0x800000;
constexpr UINTN   kLocalApic = 0xFEE00000;
constexpr UINT32  kMsrApicBase = 0x1B;
constexpr UINT32  kMsrKernelGsBase = 0xC0000102;
constexpr UINTN   kStackCanary = 0x5AFE5AFE5AFE5AFEULL;

UINTN  mFailures;

// The stack SwitchStack moves to, with canaries in the 16 bytes above its top:
// the callee's home slots lie below the top, so nothing may write above it.
struct alignas (16) CPU_CHECK_STACK {
  UINT8    Bytes[16 * 1024];
  UINTN    Canary[2];
};

CPU_CHECK_STACK  mStack;
CPU_CHECK_STACK  mReturningStack;

VOID
Check (
  CONST CHAR8  *Name,
  BOOLEAN      Passed
  )
{
  DEBUG ((DEBUG_INFO, "CPU %a=%a\n", Name, Passed ? "ok" : "FAIL"));
  mFailures += Passed ? 0 : 1;
}

VOID
CheckFlagsAndControlRegisters (
  VOID
  )
{
  Check ("DisableInterruptsSave", (BOOLEAN)(!DisableInterruptsSave () && !InterruptsEnabled ()));
  Check ("ReadEflags", (BOOLEAN)((ReadEflags () & (BIT1 | BIT9)) == BIT1));
  Check ("ReadCr0", (BOOLEAN)((ReadCr0 () & (BIT31 | BIT0)) == (BIT31 | BIT0)));
  Check ("ReadCr3", (BOOLEAN)((ReadCr3 () & ~(UINTN)0xFFF) == kIdentityPageTables));
  Check ("ReadCr4", (BOOLEAN)((ReadCr4 () & BIT5) != 0));
  UINTN  Cr4 = ReadCr4 ();
  Check ("WriteCr4", (BOOLEAN)(WriteCr4 (Cr4) == Cr4 && ReadCr4 () == Cr4));
  FlushTlb ();
  Check ("FlushTlb", (BOOLEAN)((ReadCr3 () & ~(UINTN)0xFFF) == kIdentityPageTables));
  DisableCache ();
  Check ("DisableCache", (BOOLEAN)((ReadCr0 () & (BIT30 | BIT29)) == BIT30));
  EnableCache ();
  Check ("EnableCache", (BOOLEAN)((ReadCr0 () & (BIT30 | BIT29)) == 0));
  WriteDr0 (0x12345000);
  Check ("Dr0", (BOOLEAN)(ReadDr0 () == 0x12345000));
  WriteDr0 (0);
  Check ("ReadCs", (BOOLEAN)(ReadCs () != 0 && (ReadCs () & 3) == 0));
  UINT64  Tsc = ReadTsc ();
  Check ("ReadTsc", (BOOLEAN)(ReadTsc () > Tsc));
}

VOID
CheckCpuidAndMsrs (
  VOID
  )
{
  UINT32  MaxLeaf = 0, Ebx = 0, Ecx = 0, Edx = 0;

  Check ("CpuId", (BOOLEAN)(CpuId (0, &MaxLeaf, &Ebx, &Ecx, &Edx) == 0 && MaxLeaf >= 1 && Ebx != 0 && Ecx != 0 && Edx != 0));
  CpuId (1, nullptr, nullptr, nullptr, nullptr);
  // Leaf 0xB echoes the sub-leaf in ECX[7:0]: CpuIdEx must pass it, and
  // CpuId must ask for sub-leaf 0.
  if (MaxLeaf >= 0xB) {
    UINT32  Level1 = 0xFF, Level0 = 0xFF;
    CpuIdEx (0xB, 1, nullptr, nullptr, &Level1, nullptr);
    CpuId (0xB, nullptr, nullptr, &Level0, nullptr);
    Check ("CpuIdEx", (BOOLEAN)((Level1 & 0xFF) == 1 && (Level0 & 0xFF) == 0));
  }

  UINT64  ApicBase = ReadMsr64 (kMsrApicBase);
  Check ("ReadMsr64", (BOOLEAN)((ApicBase & 0xFFFFF000) == kLocalApic && (ApicBase & BIT8) != 0));
  // Both halves of EDX:EAX travel: a canonical upper-half address.
  UINT64  Saved = ReadMsr64 (kMsrKernelGsBase);
  WriteMsr64 (kMsrKernelGsBase, 0xFFFF800012345678ULL);
  Check ("WriteMsr64", (BOOLEAN)(ReadMsr64 (kMsrKernelGsBase) == 0xFFFF800012345678ULL));
  MsrBitFieldWrite64 (kMsrKernelGsBase, 32, 39, 0xAB);
  Check ("MsrBitFieldWrite64", (BOOLEAN)(ReadMsr64 (kMsrKernelGsBase) == 0xFFFF80AB12345678ULL));
  WriteMsr64 (kMsrKernelGsBase, Saved);
}

VOID
CheckDescriptorTables (
  VOID
  )
{
  IA32_DESCRIPTOR  Original;
  IA32_DESCRIPTOR  Probe = { 0x0FFF, 0xFFFFF00000ABC000ULL };
  IA32_DESCRIPTOR  Read;
  IA32_DESCRIPTOR  Gdtr;

  // All ten bytes: the limit and the whole 64-bit base.
  ReadIdtr (&Original);
  WriteIdtr (&Probe);
  ReadIdtr (&Read);
  WriteIdtr (&Original);
  Check ("WriteIdtr/ReadIdtr", (BOOLEAN)(Read.Limit == Probe.Limit && Read.Base == Probe.Base));
  ReadGdtr (&Gdtr);
  WriteGdtr (&Gdtr);
  Check ("ReadGdtr", (BOOLEAN)(Gdtr.Limit != 0 && Gdtr.Base != 0 && Gdtr.Base < BASE_4GB && ReadCs () <= Gdtr.Limit));
}

VOID
CheckPortsAndRegisters (
  VOID
  )
{
  // A value of port 0xCF8 that an interrupted access would have left.
  IoWrite32 (0xCF8, 0x80000010);
  UINT16  DeviceId = PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 2));     // inw from 0xCFE
  Check ("PciRead16", (BOOLEAN)(DeviceId == 0x1237 || DeviceId == 0x29C0));
  Check ("PciRead8", (BOOLEAN)(PciRead8 (PCI_LIB_ADDRESS (0, 0, 0, 3)) == (DeviceId >> 8) &&
                               PciRead8 (PCI_LIB_ADDRESS (0, 0, 0, 0)) == 0x86));
  Check ("PciRead32", (BOOLEAN)(PciRead32 (PCI_LIB_ADDRESS (0, 0, 0, 0)) == ((UINT32)DeviceId << 16 | 0x8086)));
  UINT16  Command = PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 4));
  Check ("PciWrite16", (BOOLEAN)(PciWrite16 (PCI_LIB_ADDRESS (0, 0, 0, 4), Command) == Command &&
                                 PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 4)) == Command));
  Check ("0xCF8 restored", (BOOLEAN)(IoRead32 (0xCF8) == 0x80000010));

  // The local APIC: version 0x14 on QEMU, the boot processor's id 0, and
  // the task-priority register written and read back.
  Check ("MmioRead32", (BOOLEAN)((MmioRead32 (kLocalApic + 0x30) & 0xFF) == 0x14 && (MmioRead32 (kLocalApic + 0x20) >> 24) == 0));
  Check ("MmioWrite32", (BOOLEAN)(MmioWrite32 (kLocalApic + 0x80, 0x20) == 0x20 && (MmioRead32 (kLocalApic + 0x80) & 0xFF) == 0x20));
  MmioWrite32 (kLocalApic + 0x80, 0);
}

VOID
CheckInterlockedAndSpinLock (
  VOID
  )
{
  static volatile UINT32  Counter32;
  static volatile UINT64  Counter64;
  static SPIN_LOCK_WORD   Lock;

  Counter32 = MAX_UINT32;
  Check ("AtomicIncrement32", (BOOLEAN)(AtomicIncrement32 (&Counter32) == 0 && Counter32 == 0));
  Check ("AtomicDecrement32", (BOOLEAN)(AtomicDecrement32 (&Counter32) == MAX_UINT32));
  Check ("AtomicCompareExchange32", (BOOLEAN)(AtomicCompareExchange32 (&Counter32, MAX_UINT32, 7) == MAX_UINT32 &&
                                              AtomicCompareExchange32 (&Counter32, 0, 9) == 7 && Counter32 == 7));
  Counter64 = 0x100000000ULL;
  Check ("AtomicCompareExchange64", (BOOLEAN)(AtomicCompareExchange64 (&Counter64, 0x100000000ULL, 1) == 0x100000000ULL && Counter64 == 1));

  SpinLockInit (&Lock);
  BOOLEAN  First = SpinLockTryAcquire (&Lock);
  BOOLEAN  Second = SpinLockTryAcquire (&Lock);
  SpinLockRelease (&Lock);
  SpinLockAcquire (&Lock);
  Check ("SpinLock", (BOOLEAN)(First && !Second && Lock == SPIN_LOCK_ACQUIRED));
  SpinLockRelease (&Lock);
}

VOID
CheckOwnImage (
  VOID
  )
{
  static CONST CHAR8  kPdbName[] = "BaseLibCpuPayload.pdb";
  CONST CHAR8         *Name = (CONST CHAR8 *)PeCoffLoaderGetDebugFileName (&__ImageBase);
  UINTN               Length = (Name == NULL) ? 0 : AsciiStrLen (Name);

  Check ("PeCoffLoaderGetMachineType", (BOOLEAN)(PeCoffLoaderGetMachineType (&__ImageBase) == IMAGE_FILE_MACHINE_X64));
  Check ("PeCoffLoaderGetDebugFileName", (BOOLEAN)(Length >= sizeof (kPdbName) - 1 &&
                                                   AsciiStrCmp (Name + Length - (sizeof (kPdbName) - 1), kPdbName) == 0));
}

UINTN  mContext1;
UINTN  mContext2;

VOID EFIAPI
ReturningEntry (
  VOID  *Context1,
  VOID  *Context2
  )
{
  DEBUG ((DEBUG_INFO, "CPU entry point returns\n"));
}

[[noreturn]] VOID
EndRun (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "CPU-CHECKS-END failures=%u\n", mFailures));
  SwitchStack (ReturningEntry, NULL, NULL, mReturningStack.Bytes + sizeof (mReturningStack.Bytes));
  DEBUG ((DEBUG_INFO, "CPU SwitchStack came back=FAIL\n"));
  for (;;) {
    DeadLoop ();
  }
}

} // namespace

extern "C" {
/// The stack pointer at the entry SwitchStack called: where the return
/// address is.
UINTN  mEntryStackPointer;

VOID EFIAPI CpuPayloadStackEntry (VOID *Context1, VOID *Context2);

// Entered from CpuPayloadStackEntry on the new stack with the stack as
// SwitchStack left it: the return address right below the 32 home bytes
// under the new stack's top, so the stack is aligned as the calling
// convention wants and the home slots are the callee's own.
[[noreturn]] VOID EFIAPI
ContinueOnNewStack (
  VOID  *Context1,
  VOID  *Context2
  )
{
  UINTN  Top = (UINTN)mStack.Bytes + sizeof (mStack.Bytes);

  Check ("SwitchStack contexts", (BOOLEAN)(Context1 == &mContext1 && Context2 == &mContext2));
  Check ("SwitchStack frame", (BOOLEAN)(mEntryStackPointer == Top - 32 - 8 && ((mEntryStackPointer + 8) & 15) == 0));
  Check ("SwitchStack home slots", (BOOLEAN)(mStack.Canary[0] == kStackCanary && mStack.Canary[1] == kStackCanary));
  EndRun ();
}
}

// Records the stack pointer before any prologue can move it, then goes on
// in C with the arguments and the stack untouched.
__asm__ (
  "  .text\n"
  "  .globl CpuPayloadStackEntry\n"
  "CpuPayloadStackEntry:\n"
  "  movq %rsp, mEntryStackPointer(%rip)\n"
  "  jmp ContinueOnNewStack\n"
  );

extern "C" VOID EFIAPI
CpuPayloadEntry (
  VOID  *Header
  )
{
  DEBUG ((DEBUG_INFO, "Quil processor-routine payload\n"));
  CheckFlagsAndControlRegisters ();
  CheckCpuidAndMsrs ();
  CheckDescriptorTables ();
  CheckPortsAndRegisters ();
  CheckInterlockedAndSpinLock ();
  CheckOwnImage ();
  mStack.Canary[0] = kStackCanary;
  mStack.Canary[1] = kStackCanary;
  SwitchStack (CpuPayloadStackEntry, &mContext1, &mContext2, mStack.Bytes + sizeof (mStack.Bytes));
  Check ("SwitchStack returned", FALSE);
  EndRun ();
}
