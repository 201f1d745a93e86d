/** @file
  The exception dump on the UART: the exception, the registers and the image
  the faulting address lies in.
**/
#include "CpuExceptionCommon.h"

#include <IndustryStandard/PeImage.h>
#include <Library/BaseLib.h>
#include <Library/ByteView.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

namespace {

constexpr UINTN  mMaxExceptionMessage = 256;

CONST CHAR8  *CONST  mExceptionNames[] = {
  "#DE - Divide Error",
  "#DB - Debug",
  "NMI Interrupt",
  "#BP - Breakpoint",
  "#OF - Overflow",
  "#BR - BOUND Range Exceeded",
  "#UD - Invalid Opcode",
  "#NM - Device Not Available",
  "#DF - Double Fault",
  "Coprocessor Segment Overrun",
  "#TS - Invalid TSS",
  "#NP - Segment Not Present",
  "#SS - Stack Fault Fault",
  "#GP - General Protection",
  "#PF - Page-Fault",
  "Reserved",
  "#MF - x87 FPU Floating-Point Error",
  "#AC - Alignment Check",
  "#MC - Machine-Check",
  "#XM - SIMD floating-point",
  "#VE - Virtualization",
};

// Where the search reads the headers of the image that holds the faulting
// address: the DOS header's offset of the PE header, the PE header's entry
// point (at one place in PE32 and PE32+), and the TE header's fields.
constexpr UINTN  mDosPeHeaderOffset = OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew);
constexpr UINTN  mPeEntryPoint      = OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.AddressOfEntryPoint);
constexpr UINTN  mTeMachine         = OFFSET_OF (EFI_TE_IMAGE_HEADER, Machine);
constexpr UINTN  mTeStrippedSize    = OFFSET_OF (EFI_TE_IMAGE_HEADER, StrippedSize);
constexpr UINTN  mTeEntryPoint      = OFFSET_OF (EFI_TE_IMAGE_HEADER, AddressOfEntryPoint);
static_assert (mPeEntryPoint == OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.AddressOfEntryPoint), "PE/COFF layout");

struct IMAGE_FOUND {
  UINTN    ImageBase;
  UINTN    EntryPoint;
  BOOLEAN  IsTe;
};

// Memory the HOB list says is there and may hold images: the hand-off
// memory, firmware volumes, allocations and memory resources.
BOOLEAN
DescribedMemory (
  EFI_PEI_HOB_POINTERS  Hob,
  UINT64                *Base,
  UINT64                *Length
  )
{
  switch (GET_HOB_TYPE (Hob)) {
    case EFI_HOB_TYPE_HANDOFF:
      *Base   = Hob.HandoffInformationTable->EfiMemoryBottom;
      *Length = Hob.HandoffInformationTable->EfiMemoryTop - *Base;
      return TRUE;
    case EFI_HOB_TYPE_FV:
      *Base   = Hob.FirmwareVolume->BaseAddress;
      *Length = Hob.FirmwareVolume->Length;
      return TRUE;
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      *Base   = Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress;
      *Length = Hob.MemoryAllocation->AllocDescriptor.MemoryLength;
      return TRUE;
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      *Base   = Hob.ResourceDescriptor->PhysicalStart;
      *Length = Hob.ResourceDescriptor->ResourceLength;
      return (BOOLEAN)(Hob.ResourceDescriptor->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY ||
                       Hob.ResourceDescriptor->ResourceType == EFI_RESOURCE_FIRMWARE_DEVICE ||
                       Hob.ResourceDescriptor->ResourceType == EFI_RESOURCE_MEMORY_RESERVED);
    default:
      return FALSE;
  }
}

// The memory around Rip the search for its image may read, [*Low, *High):
// every region of the HOB list that holds Rip (they overlap at Rip, so they
// make one range). The handler must not fault again on memory that is not
// there, so Rip in no described region lies in no image (FALSE). A HOB
// list that describes no memory at all (a bare payload's) leaves the whole
// address space.
BOOLEAN
ImageSearchRange (
  UINTN   Rip,
  UINT64  *Low,
  UINT64  *High
  )
{
  BOOLEAN  Described = FALSE;
  BOOLEAN  Holds     = FALSE;

  *Low  = MAX_UINT64;
  *High = 0;
  EFI_PEI_HOB_POINTERS  Hob;

  for (Hob.Raw = (UINT8 *)GetHobList (); !END_OF_HOB_LIST (Hob); Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob)) {
    UINT64  Base;
    UINT64  Length;

    if (!DescribedMemory (Hob, &Base, &Length)) {
      continue;
    }

    Described = TRUE;
    if (Rip >= Base && Rip - Base < Length) {
      // A region that would wrap ends at the top of the address space.
      UINT64  End = Length > MAX_UINT64 - Base ? MAX_UINT64 : Base + Length;

      Holds = TRUE;
      *Low  = Base < *Low ? Base : *Low;
      *High = End > *High ? End : *High;
    }
  }

  if (!Described) {
    *Low  = 0;
    *High = MAX_UINT64;
    return TRUE;
  }

  return Holds;
}

// Looks back from Rip, 4 bytes at a time down to the start of the memory
// that holds it, for the headers of the image that holds Rip; every header
// is read through a view of that memory (which may start at address 0, the
// RAM below 640 KiB), so no read leaves it.
BOOLEAN
FindImageOfAddress (
  UINTN        Rip,
  IMAGE_FOUND  *Found
  )
{
  UINT64  Low;
  UINT64  High;

  if (!ImageSearchRange (Rip, &Low, &High)) {
    return FALSE;
  }

  ByteView  Memory ((CONST VOID *)(UINTN)Low, (UINTN)(High - Low));
  UINT16    Signature;

  for (UINTN Candidate = Rip & ~(UINTN)3; Candidate >= Low && Memory.Read16 (Candidate - Low, &Signature); Candidate -= 4) {
    UINTN  At = Candidate - Low;

    if ((Signature == EFI_IMAGE_DOS_SIGNATURE) && Memory.Holds (At, mDosPeHeaderOffset + sizeof (UINT16))) {
      // The low half of the 32-bit offset field.
      UINTN  PeAt = At + Memory.Read16 (At + mDosPeHeaderOffset);
      if ((PeAt < Rip - Low) && Memory.Holds (PeAt, mPeEntryPoint + sizeof (UINT32)) &&
          (Memory.Read32 (PeAt) == EFI_IMAGE_NT_SIGNATURE))
      {
        Found->ImageBase  = Candidate;
        Found->EntryPoint = Candidate + Memory.Read32 (PeAt + mPeEntryPoint);
        Found->IsTe       = FALSE;
        return TRUE;
      }
    } else if ((Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) && Memory.Holds (At, mTeEntryPoint + sizeof (UINT32))) {
      UINT16  Machine = Memory.Read16 (At + mTeMachine);
      if ((Machine == IMAGE_FILE_MACHINE_I386) || (Machine == IMAGE_FILE_MACHINE_X64)) {
        Found->ImageBase  = Candidate;
        Found->EntryPoint = Candidate + Memory.Read32 (At + mTeEntryPoint) - Memory.Read16 (At + mTeStrippedSize) +
                            sizeof (EFI_TE_IMAGE_HEADER);
        Found->IsTe       = TRUE;
        return TRUE;
      }
    }

    if (Candidate < Low + 4) {
      return FALSE;
    }
  }

  return FALSE;
}

VOID
DumpModuleImageInfo (
  UINTN  Rip
  )
{
  IMAGE_FOUND  Found;

  if (!FindImageOfAddress (Rip, &Found)) {
    ExceptionPrint ("!!!! Can't find image information. !!!!\n");
    return;
  }

  ExceptionPrint (Found.IsTe ? "!!!! Find TE image " : "!!!! Find PE image ");
  CONST CHAR8  *PdbName = (CONST CHAR8 *)PeCoffLoaderGetDebugFileName ((VOID *)Found.ImageBase);
  if (PdbName != nullptr) {
    ExceptionPrint ("%a", PdbName);
  } else {
    ExceptionPrint ("(No PDB) ");
  }

  ExceptionPrint (" (ImageBase=%016lx, EntryPoint=%016lx) !!!!\n", (UINT64)Found.ImageBase, (UINT64)Found.EntryPoint);
}

VOID
DumpRegisters (
  CONST EFI_SYSTEM_CONTEXT_X64  *C
  )
{
  ExceptionPrint ("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C->Rax, C->Rcx, C->Rdx);
  ExceptionPrint ("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C->Rbx, C->Rsp, C->Rbp);
  ExceptionPrint ("RSI  - %016lx, RDI - %016lx\n", C->Rsi, C->Rdi);
  ExceptionPrint ("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C->R8, C->R9, C->R10);
  ExceptionPrint ("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C->R11, C->R12, C->R13);
  ExceptionPrint ("R14  - %016lx, R15 - %016lx\n", C->R14, C->R15);
  ExceptionPrint ("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C->Ds, C->Es, C->Fs);
  ExceptionPrint ("GS   - %016lx, SS  - %016lx\n", C->Gs, C->Ss);
  ExceptionPrint ("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C->Cr0, C->Cr2, C->Cr3);
  ExceptionPrint ("CR4  - %016lx, CR8 - %016lx\n", C->Cr4, C->Cr8);
  ExceptionPrint ("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C->Dr0, C->Dr1, C->Dr2);
  ExceptionPrint ("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C->Dr3, C->Dr6, C->Dr7);
  ExceptionPrint ("GDTR - %016lx %016lx, LDTR - %016lx\n", C->Gdtr[0], C->Gdtr[1], C->Ldtr);
  ExceptionPrint ("IDTR - %016lx %016lx,   TR - %016lx\n", C->Idtr[0], C->Idtr[1], C->Tr);
  ExceptionPrint ("FXSAVE_STATE - %016lx\n", (UINT64)(UINTN)&C->FxSaveState);
}

} // namespace

extern "C" VOID EFIAPI
ExceptionPrint (
  CONST CHAR8  *Format,
  ...
  )
{
  CHAR8    Buffer[mMaxExceptionMessage];
  VA_LIST  Marker;

  VA_START (Marker, Format);
  UINTN  Length = AsciiBufferPrintV (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);
  UartWrite ((CONST UINT8 *)Buffer, Length);
}

extern "C" CONST CHAR8 * EFIAPI
GetExceptionNameStr (
  EFI_EXCEPTION_TYPE  ExceptionType
  )
{
  if ((UINTN)ExceptionType < ARRAY_SIZE (mExceptionNames)) {
    return mExceptionNames[ExceptionType];
  }

  return "Reserved";
}

extern "C" VOID EFIAPI
DumpExceptionContext (
  EFI_EXCEPTION_TYPE  ExceptionType,
  EFI_SYSTEM_CONTEXT  SystemContext
  )
{
  CONST EFI_SYSTEM_CONTEXT_X64  *C = SystemContext.SystemContextX64;

  ExceptionPrint (
    "!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n",
    (UINT64)ExceptionType,
    GetExceptionNameStr (ExceptionType),
    GetApicId ()
    );
  ExceptionPrint ("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C->Rip, C->Cs, C->Rflags);
  if (ExceptionHasErrorCode (ExceptionType)) {
    ExceptionPrint ("ExceptionData - %016lx\n", C->ExceptionData);
  }

  DumpRegisters (C);
  DumpModuleImageInfo ((UINTN)C->Rip);
}
