/** @file
  The exception dump on the UART: the exception, the registers and the image
  the faulting address lies in.
**/
#include "CpuExceptionCommon.h"

#include <Library/BaseLib.h>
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

constexpr UINT16  mDosSignature        = 0x5A4D;     // "MZ"
constexpr UINT16  mTeSignature         = 0x5A56;     // "VZ"
constexpr UINT32  mPeSignature         = 0x00004550; // "PE\0\0"
constexpr UINTN   mDosNtHeaderOffset   = 0x3C;
constexpr UINTN   mPeEntryPointOffset  = 40;         // signature, file header, 16 bytes of optional header
constexpr UINTN   mTeHeaderSize        = 40;
constexpr UINT16  mMachineIa32         = 0x014C;
constexpr UINT16  mMachineX64          = 0x8664;

// Reads of memory below RIP, down to the start of the memory that holds it
// (address 0 may be ordinary memory), byte by byte: no alignment to respect
// and no NULL to refuse.
UINT32
PeekBytes (
  UINTN  Address,
  UINTN  Count
  )
{
  UINT32  Value = 0;

  for (UINTN Index = Count; Index > 0; Index--) {
    Value = (Value << 8) | *(volatile CONST UINT8 *)(Address + Index - 1);
  }

  return Value;
}

UINT16
Peek16 (
  UINTN  Address
  )
{
  return (UINT16)PeekBytes (Address, 2);
}

UINT32
Peek32 (
  UINTN  Address
  )
{
  return PeekBytes (Address, 4);
}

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
// that holds it, for the headers of the image that holds Rip; no header
// read leaves that memory.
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

  auto  Inside = [High](UINT64 Address, UINT64 Bytes) { return Address <= High && Bytes <= High - Address; };

  for (UINTN Candidate = Rip & ~(UINTN)3; Candidate >= Low && Inside (Candidate, 2); Candidate -= 4) {
    UINT16  Signature = Peek16 (Candidate);
    if ((Signature == mDosSignature) && Inside (Candidate, mDosNtHeaderOffset + 2)) {
      UINTN  NtHeader = Candidate + Peek16 (Candidate + mDosNtHeaderOffset);
      if ((NtHeader < Rip) && Inside (NtHeader, mPeEntryPointOffset + 4) && (Peek32 (NtHeader) == mPeSignature)) {
        Found->ImageBase  = Candidate;
        Found->EntryPoint = Candidate + Peek32 (NtHeader + mPeEntryPointOffset);
        Found->IsTe       = FALSE;
        return TRUE;
      }
    } else if ((Signature == mTeSignature) && Inside (Candidate, 12)) {
      UINT16  Machine = Peek16 (Candidate + 2);
      if ((Machine == mMachineIa32) || (Machine == mMachineX64)) {
        UINT16  StrippedSize = Peek16 (Candidate + 6);
        Found->ImageBase  = Candidate;
        Found->EntryPoint = Candidate + Peek32 (Candidate + 8) - StrippedSize + mTeHeaderSize;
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
