// The SEC stand-in under QEMU: entered by the reset-vector stand-in (long
// mode, low 4 GiB identity-mapped) with the payload header in RCX. It finds
// the boot firmware volume in the flash and copies it to the RAM address it
// was built for, copies the volume after it (the DXE volume) to where the
// platform module announces it, lays out temporary RAM (a hole with its own
// data, the PEI heap, the stack filled with the fill word), builds the
// hand-off record and an IDT with the 8-byte services slot below its base,
// and enters Prelude on the temporary stack. The addresses are those of
// SecLayout.h. It is not part of the system.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiSecHandoff.h>
#include <IndustryStandard/PeImage.h>

#include "SecLayout.h"

namespace {

constexpr UINTN   kIdtEntries  = 32;
constexpr UINT32  kStackFill   = 0x5AA55AA5;
constexpr UINTN   kFlashTop    = 0x100000000ULL;
constexpr UINT8   kExitSecFail = 0x7D;   // QEMU exit code (0x7D << 1) | 1
constexpr UINT8   kCmosShutdownStatus = 0x0F;
constexpr UINT8   kCmosS3Resume       = 0xFE;

#pragma pack(push, 1)
struct IdtGate {
  UINT16    OffsetLow;
  UINT16    Selector;
  UINT8     Ist;
  UINT8     Attributes;
  UINT16    OffsetMid;
  UINT32    OffsetHigh;
  UINT32    Reserved;
};
#pragma pack(pop)
static_assert (sizeof (IdtGate) == 16, "x64 gate");

// SEC's data in the hole at the base of temporary RAM.
struct SecData {
  UINT64                  Reserved;
  UINT64                  ServicesSlot;       // the 8 writable bytes below the IDT base
  IdtGate                 Idt[kIdtEntries];
  EFI_SEC_PEI_HAND_OFF    HandOff;
};

static_assert (sizeof (SecData) <= SEC_HOLE_SIZE, "SEC's data fits its hole in temporary RAM");

[[noreturn]] void
Fail (
  const CHAR8  *Why
  )
{
  DEBUG ((DEBUG_ERROR, "SEC: %a\n", Why));
  IoWrite8 (0xF4, kExitSecFail);
  for ( ; ;) {
    DeadLoop ();
  }
}

}  // namespace

// Exceptions: report the vector on the debug port and end the run, rather
// than let QEMU reset forever.
extern "C" VOID EFIAPI
SecReportException (
  UINT64  Vector,
  UINT64  Rip
  )
{
  DEBUG ((DEBUG_ERROR, "SEC: exception %Lu at 0x%Lx\n", Vector, Rip));
  IoWrite8 (0xF4, kExitSecFail);
  for ( ; ;) {
    DeadLoop ();
  }
}

// One stub per vector: the vector number to RCX, the faulting RIP (below an
// error code for vectors 8, 10-14, 17) to RDX.
#define SEC_STUB(n, hasError)                                   \
  ".globl SecExceptionStub" #n "\n"                              \
  "SecExceptionStub" #n ":\n"                                    \
  "  movq $" #n ", %rcx\n"                                       \
  "  movq " #hasError "*8(%rsp), %rdx\n"                         \
  "  andq $-16, %rsp\n"                                          \
  "  subq $32, %rsp\n"                                           \
  "  call SecReportException\n"
asm (
  ".text\n"
  SEC_STUB (0, 0) SEC_STUB (1, 0) SEC_STUB (2, 0) SEC_STUB (3, 0) SEC_STUB (4, 0) SEC_STUB (5, 0)
  SEC_STUB (6, 0) SEC_STUB (7, 0) SEC_STUB (8, 1) SEC_STUB (9, 0) SEC_STUB (10, 1) SEC_STUB (11, 1)
  SEC_STUB (12, 1) SEC_STUB (13, 1) SEC_STUB (14, 1) SEC_STUB (15, 0) SEC_STUB (16, 0) SEC_STUB (17, 1)
  SEC_STUB (18, 0) SEC_STUB (19, 0) SEC_STUB (20, 0) SEC_STUB (21, 0) SEC_STUB (22, 0) SEC_STUB (23, 0)
  SEC_STUB (24, 0) SEC_STUB (25, 0) SEC_STUB (26, 0) SEC_STUB (27, 0) SEC_STUB (28, 0) SEC_STUB (29, 0)
  SEC_STUB (30, 0) SEC_STUB (31, 0)
  );

extern "C" {
#define SEC_STUB_DECLARE(n)  VOID SecExceptionStub##n (VOID);
SEC_STUB_DECLARE (0) SEC_STUB_DECLARE (1) SEC_STUB_DECLARE (2) SEC_STUB_DECLARE (3) SEC_STUB_DECLARE (4)
SEC_STUB_DECLARE (5) SEC_STUB_DECLARE (6) SEC_STUB_DECLARE (7) SEC_STUB_DECLARE (8) SEC_STUB_DECLARE (9)
SEC_STUB_DECLARE (10) SEC_STUB_DECLARE (11) SEC_STUB_DECLARE (12) SEC_STUB_DECLARE (13) SEC_STUB_DECLARE (14)
SEC_STUB_DECLARE (15) SEC_STUB_DECLARE (16) SEC_STUB_DECLARE (17) SEC_STUB_DECLARE (18) SEC_STUB_DECLARE (19)
SEC_STUB_DECLARE (20) SEC_STUB_DECLARE (21) SEC_STUB_DECLARE (22) SEC_STUB_DECLARE (23) SEC_STUB_DECLARE (24)
SEC_STUB_DECLARE (25) SEC_STUB_DECLARE (26) SEC_STUB_DECLARE (27) SEC_STUB_DECLARE (28) SEC_STUB_DECLARE (29)
SEC_STUB_DECLARE (30) SEC_STUB_DECLARE (31)
}

namespace {

VOID (*const kStubs[kIdtEntries])(VOID) = {
  SecExceptionStub0, SecExceptionStub1, SecExceptionStub2, SecExceptionStub3, SecExceptionStub4,
  SecExceptionStub5, SecExceptionStub6, SecExceptionStub7, SecExceptionStub8, SecExceptionStub9,
  SecExceptionStub10, SecExceptionStub11, SecExceptionStub12, SecExceptionStub13, SecExceptionStub14,
  SecExceptionStub15, SecExceptionStub16, SecExceptionStub17, SecExceptionStub18, SecExceptionStub19,
  SecExceptionStub20, SecExceptionStub21, SecExceptionStub22, SecExceptionStub23, SecExceptionStub24,
  SecExceptionStub25, SecExceptionStub26, SecExceptionStub27, SecExceptionStub28, SecExceptionStub29,
  SecExceptionStub30, SecExceptionStub31
};

VOID
BuildIdt (
  SecData  *Data
  )
{
  UINT16  CodeSelector;

  asm volatile ("movw %%cs, %0" : "=r" (CodeSelector));
  for (UINTN Index = 0; Index < kIdtEntries; Index++) {
    UINT64   Handler = (UINT64) (UINTN) kStubs[Index];
    IdtGate  &Gate   = Data->Idt[Index];

    Gate.OffsetLow  = (UINT16) Handler;
    Gate.Selector   = CodeSelector;
    Gate.Ist        = 0;
    Gate.Attributes = 0x8E;   // present, interrupt gate
    Gate.OffsetMid  = (UINT16) (Handler >> 16);
    Gate.OffsetHigh = (UINT32) (Handler >> 32);
    Gate.Reserved   = 0;
  }

  IA32_DESCRIPTOR  Idtr;

  Idtr.Limit = (UINT16) (sizeof (Data->Idt) - 1);
  Idtr.Base  = (UINTN) Data->Idt;
  WriteIdtr (&Idtr);
}

// The first volume header at a 4-KiB boundary of the flash from Start on:
// the boot volume from the flash's first byte, the DXE volume from the end
// of the boot volume.
const EFI_FIRMWARE_VOLUME_HEADER *
FindVolume (
  UINTN  Start
  )
{
  for (UINTN Address = ALIGN_VALUE (Start, 0x1000); Address < kFlashTop - 0x1000; Address += 0x1000) {
    const EFI_FIRMWARE_VOLUME_HEADER  *Fv = (const EFI_FIRMWARE_VOLUME_HEADER *) Address;

    if ((Fv->Signature == EFI_FVH_SIGNATURE) && (Fv->FvLength <= kFlashTop - Address)) {
      return Fv;
    }
  }

  return nullptr;
}

UINT8
ReadCmos (
  UINT8  Index
  )
{
  IoWrite8 (0x70, Index);
  return IoRead8 (0x71);
}

// The volume after the boot volume goes where the platform module
// announces the DXE volume, except on an S3 resume: the platform module
// then publishes no DXE volume and that memory belongs to the OS.
VOID
PlaceDxeVolume (
  const EFI_FIRMWARE_VOLUME_HEADER  *BootFv
  )
{
  const EFI_FIRMWARE_VOLUME_HEADER  *DxeFv = FindVolume ((UINTN) BootFv + (UINTN) BootFv->FvLength);

  if (DxeFv == nullptr) {
    return;
  }

  if (ReadCmos (kCmosShutdownStatus) == kCmosS3Resume) {
    DEBUG ((DEBUG_INFO, "SEC: S3 resume, the DXE volume stays in the flash\n"));
    return;
  }

  if (DxeFv->FvLength > SEC_DXE_FV_MAX_SIZE) {
    Fail ("the DXE firmware volume is larger than its place in RAM");
  }

  CopyMem ((VOID *) (UINTN) SEC_DXE_FV_RAM_BASE, DxeFv, (UINTN) DxeFv->FvLength);
  DEBUG ((DEBUG_INFO, "SEC: DXE volume at 0x%p (0x%Lx bytes)\n", (VOID *) (UINTN) SEC_DXE_FV_RAM_BASE, DxeFv->FvLength));
}

// Prelude's entry point: the first PEI-core file's TE or PE32 section,
// already placed for where it runs.
VOID *
FindPreludeEntry (
  const EFI_FIRMWARE_VOLUME_HEADER  *Fv
  )
{
  UINTN  Offset = Fv->ExtHeaderOffset != 0
                  ? Fv->ExtHeaderOffset + ((const EFI_FIRMWARE_VOLUME_EXT_HEADER *) ((const UINT8 *) Fv + Fv->ExtHeaderOffset))->ExtHeaderSize
                  : Fv->HeaderLength;

  Offset = ALIGN_VALUE (Offset, 8);
  while (Offset + sizeof (EFI_FFS_FILE_HEADER) <= Fv->FvLength) {
    const EFI_FFS_FILE_HEADER  *File = (const EFI_FFS_FILE_HEADER *) ((const UINT8 *) Fv + Offset);
    UINTN                      Size = FFS_FILE_SIZE (File);

    if ((Size < sizeof (EFI_FFS_FILE_HEADER)) || (Offset + Size > Fv->FvLength)) {
      return nullptr;
    }

    if (File->Type == EFI_FV_FILETYPE_PEI_CORE) {
      UINTN  SectionOffset = sizeof (EFI_FFS_FILE_HEADER);

      while (SectionOffset + sizeof (EFI_COMMON_SECTION_HEADER) <= Size) {
        const EFI_COMMON_SECTION_HEADER  *Section = (const EFI_COMMON_SECTION_HEADER *) ((const UINT8 *) File + SectionOffset);
        UINTN                            SectionSize = SECTION_SIZE (Section);
        const UINT8                      *Image      = (const UINT8 *) (Section + 1);

        if (SectionSize < sizeof (EFI_COMMON_SECTION_HEADER)) {
          return nullptr;
        }

        if (Section->Type == EFI_SECTION_TE) {
          const EFI_TE_IMAGE_HEADER  *Te = (const EFI_TE_IMAGE_HEADER *) Image;

          return (VOID *) (Image + Te->AddressOfEntryPoint - Te->StrippedSize + sizeof (EFI_TE_IMAGE_HEADER));
        }

        if (Section->Type == EFI_SECTION_PE32) {
          UINT32  PeOffset = *(const UINT16 *) Image == EFI_IMAGE_DOS_SIGNATURE ? *(const UINT32 *) (Image + 0x3C) : 0;
          UINT32  EntryRva = *(const UINT32 *) (Image + PeOffset + 24 + 16);

          return (VOID *) (Image + EntryRva);
        }

        SectionOffset += ALIGN_VALUE (SectionSize, 4);
      }

      return nullptr;
    }

    Offset = ALIGN_VALUE (Offset + Size, 8);
  }

  return nullptr;
}

}  // namespace

extern "C" VOID EFIAPI
SecStartup (
  VOID  *PayloadHeader
  )
{
  const EFI_FIRMWARE_VOLUME_HEADER  *FlashFv = FindVolume ((UINTN) PayloadHeader);

  if (FlashFv == nullptr) {
    Fail ("no boot firmware volume in the flash");
  }

  if (FlashFv->FvLength > SEC_BFV_MAX_SIZE) {
    Fail ("the boot firmware volume is larger than its place in RAM");
  }

  PlaceDxeVolume (FlashFv);
  CopyMem ((VOID *) (UINTN) SEC_BFV_RAM_BASE, FlashFv, (UINTN) FlashFv->FvLength);

  UINT8  *TemporaryRam = (UINT8 *) (UINTN) SEC_TEMPORARY_RAM_BASE;
  UINT8  *Heap         = TemporaryRam + SEC_HOLE_SIZE;
  UINT8  *Stack        = Heap + SEC_PEI_HEAP_SIZE;

  ZeroMem (TemporaryRam, SEC_HOLE_SIZE + SEC_PEI_HEAP_SIZE);
  for (UINTN Index = 0; Index < SEC_STACK_SIZE / sizeof (UINT32); Index++) {
    ((UINT32 *) Stack)[Index] = kStackFill;
  }

  SecData  *Data = (SecData *) TemporaryRam;

  Data->HandOff.DataSize               = sizeof (EFI_SEC_PEI_HAND_OFF);
  Data->HandOff.BootFirmwareVolumeBase = (VOID *) (UINTN) SEC_BFV_RAM_BASE;
  Data->HandOff.BootFirmwareVolumeSize = (UINTN) FlashFv->FvLength;
  Data->HandOff.TemporaryRamBase       = TemporaryRam;
  Data->HandOff.TemporaryRamSize       = SEC_TEMPORARY_RAM_SIZE;
  Data->HandOff.PeiTemporaryRamBase    = Heap;
  Data->HandOff.PeiTemporaryRamSize    = SEC_PEI_HEAP_SIZE;
  Data->HandOff.StackBase              = Stack;
  Data->HandOff.StackSize              = SEC_STACK_SIZE;
  BuildIdt (Data);

  VOID  *Entry = FindPreludeEntry ((const EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) SEC_BFV_RAM_BASE);

  if (Entry == nullptr) {
    Fail ("Prelude not found in the boot firmware volume");
  }

  DEBUG ((DEBUG_INFO, "SEC: boot volume at 0x%p (0x%Lx bytes), Prelude entry 0x%p\n", (VOID *) (UINTN) SEC_BFV_RAM_BASE, FlashFv->FvLength, Entry));
  // Prelude's entry (SecCoreData, PpiList) takes the two contexts.
  SwitchStack ((SWITCH_STACK_ENTRY_POINT) Entry, &Data->HandOff, nullptr, Stack + SEC_STACK_SIZE);
  Fail ("Prelude returned");
}
