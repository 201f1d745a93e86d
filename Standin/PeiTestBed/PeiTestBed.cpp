// The SEC stand-in, the DXE IPL stand-in and the host memory of the test bed.
#include "PeiTestBed.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PEI_TEST_BED_UNPOISON(Address, Size) __asan_unpoison_memory_region((Address), (Size))
#else
// Evaluates both arguments, so values used only for unpoisoning still count as used without the
// sanitizer.
#define PEI_TEST_BED_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/DxeIpl.h>

namespace peitest {

namespace {

TestBed* gCurrentBed = nullptr;

// Anonymous mappings start zeroed and page-aligned. Failure aborts, so callers use the result
// unchecked.
uint8_t* MapMemory(size_t Size) {
  void* Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    std::perror("peitest: mmap");
    std::abort();
  }
  return static_cast<uint8_t*>(Memory);
}

void UnmapMemory(uint8_t* Memory, size_t Size) {
  // Code ran on this memory as a stack: forget its redzones before the
  // addresses are handed out again.
  PEI_TEST_BED_UNPOISON(Memory, Size);
  munmap(Memory, Size);
}

[[noreturn]] void StopHere() {
  volatile UINTN Counter = 0;
  for (;;) {
    ArchDeadLoopPass(&Counter);
  }
}

// Records the hand-off before stopping, because nothing after StopHere runs and no status ever
// goes back to Prelude.
EFI_STATUS EFIAPI StandInDxeIplEntry(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES** PeiServices,
                                     EFI_PEI_HOB_POINTERS HobList) {
  TestBed::Current()->ReachHandOff((const EFI_PEI_SERVICES**)PeiServices, HobList);
  // The DXE phase would start here; the test gets control back instead.
  StopHere();
}

constexpr size_t kIdtEntries = 32;
constexpr size_t kMaxSecPpis = 8;
constexpr size_t kAbandonedFramesBelow = 256 * 1024;

// Everything SEC keeps on the temporary stack while Prelude runs.
struct SecFrame {
  uint64_t ServicesSlot;                   // the 8 writable bytes below the IDT base
  // Must directly follow ServicesSlot: the slot is then found at the IDT base minus 8.
  uint64_t Idt[kIdtEntries * 2];           // 16-byte gates
  EFI_SEC_PEI_HAND_OFF HandOff;
  EFI_DXE_IPL_PPI DxeIpl;
  EFI_PEI_PPI_DESCRIPTOR PpiList[kMaxSecPpis + 1];
};

// Runs on the temporary stack.
VOID EFIAPI SecStandInMain(VOID* Context1, VOID*) {
  TestBed* Bed = static_cast<TestBed*>(Context1);
  // The frame sits on the temporary stack, and the hand-off record, PPI list and IDT are passed on
  // by address, so it has to live as long as Prelude runs.
  SecFrame Frame;
  std::memset(&Frame, 0, sizeof(Frame));

  Frame.HandOff.DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  Frame.HandOff.BootFirmwareVolumeBase = nullptr;
  Frame.HandOff.BootFirmwareVolumeSize = 0;
  Frame.HandOff.TemporaryRamBase = Bed->TemporaryRam();
  Frame.HandOff.TemporaryRamSize = Bed->TemporaryRamSize();
  Frame.HandOff.StackBase = Bed->TemporaryRam();
  Frame.HandOff.StackSize = Bed->Layout().StackSize;
  // The heap begins where the stack ends. With the default layout the stack takes offsets 0 to
  // 0x40000 and the heap 0x40000 to 0x60000, which together are the whole of temporary RAM.
  Frame.HandOff.PeiTemporaryRamBase = Bed->TemporaryRam() + Bed->Layout().StackSize;
  Frame.HandOff.PeiTemporaryRamSize = Bed->Layout().HeapSize;

  size_t Count = 0;
  if (Bed->SecPassesDxeIpl()) {
    Frame.DxeIpl.Entry = StandInDxeIplEntry;
    Frame.PpiList[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiDxeIplPpiGuid, &Frame.DxeIpl};
  }
  for (const EFI_PEI_PPI_DESCRIPTOR& Ppi : Bed->SecPpis()) {
    // The DXE IPL entry counts towards the limit of 8, so with it in the list there is room for 7
    // of the test's PPIs.
    if (Count < kMaxSecPpis) {
      Frame.PpiList[Count++] = Ppi;
    }
  }
  if (Count > 0) {
    // AddSecPpi stores descriptors without the terminate flag, so it is set here on whichever
    // entry came last. With no entry there is nothing to carry the flag, and Prelude gets a null
    // list instead.
    Frame.PpiList[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  }

  IA32_DESCRIPTOR Idtr;
  // The limit is the offset of the last valid byte: 32 gates of 16 bytes are 512 bytes, so 511.
  Idtr.Limit = (UINT16)(sizeof(Frame.Idt) - 1);
  Idtr.Base = (UINTN)Frame.Idt;
  WriteIdtr(&Idtr);

  PreludeEntryPoint(&Frame.HandOff, Count > 0 ? Frame.PpiList : nullptr);
}

}  // namespace

TestBed::TestBed(const TestBedLayout& Layout) : Layout_(Layout) {
  // One mapping holds both stack and heap, which keeps them adjacent. TemporaryRamSize reads
  // Layout_, so that member must be set first.
  TemporaryRam_ = MapMemory(TemporaryRamSize());
  PermanentMemory_ = MapMemory(Layout_.PermanentMemorySize);
}

TestBed::~TestBed() {
  if (gCurrentBed == this) {
    gCurrentBed = nullptr;
  }
  UnmapMemory(TemporaryRam_, TemporaryRamSize());
  UnmapMemory(PermanentMemory_, Layout_.PermanentMemorySize);
}

TestBed* TestBed::Current() { return gCurrentBed; }

void TestBed::AddPeim(PeimEntry Entry) { Peims_.push_back(std::move(Entry)); }

void TestBed::AddSecPpi(EFI_GUID* Guid, VOID* Ppi) { SecPpis_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, Guid, Ppi}); }

void TestBed::WithoutDxeIpl() { PassDxeIpl_ = false; }

void TestBed::OnHandOff(HandOffCheck Check) { Check_ = std::move(Check); }

EFI_PEI_FILE_HANDLE TestBed::FileHandle(size_t Index) const {
  // The handle is the address of the PEIM's byte in FileNames_. Run sizes that vector, so handles
  // are meaningful only once it has done so, and the vector must not be resized during the run.
  return (EFI_PEI_FILE_HANDLE)(FileNames_.data() + Index);
}

EFI_STATUS TestBed::EnterPeim(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  // Reverses FileHandle: the handle data() + 2 gives index 2. A handle below the start wraps to a
  // huge unsigned value, so the single comparison catches both ends.
  size_t Index = (size_t)((const uint8_t*)FileHandle - FileNames_.data());
  if (Index >= Peims_.size()) {
    std::fputs("peitest: a PEIM entry with an unknown file handle\n", stderr);
    std::abort();
  }
  return Peims_[Index](FileHandle, PeiServices);
}

void TestBed::ReachHandOff(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  HandOff_.Reached = true;
  HandOff_.PeiServices = PeiServices;
  HandOff_.HobList = HobList;
  // The record is filled in first, so the check can already read it through HandOff().
  if (Check_) {
    Check_(PeiServices, HobList);
  }
}

sim::Stop TestBed::Run() {
  // The extra byte keeps the vector non-empty even when no PEIM was added.
  FileNames_.assign(Peims_.size() + 1, 0);
  HandOff_ = {};
  Migrations = 0;
  gCurrentBed = this;
  // The entry leaves the 32-byte spill area of the EFIAPI convention above it.
  VOID* StackTop = TemporaryRam_ + Layout_.StackSize - 64;
  sim::Stop Result = sim::RunUntilStop([&] { ArchSwitchStack(SecStandInMain, this, nullptr, StackTop); });
  gCurrentBed = nullptr;
  // The way back from another stack leaves the redzones of the abandoned
  // frames below this one poisoned; the memory below the stack pointer is
  // dead, so clear it before later calls put their frames there.
  uint8_t* Here = static_cast<uint8_t*>(__builtin_frame_address(0));
  PEI_TEST_BED_UNPOISON(Here - kAbandonedFramesBelow, kAbandonedFramesBelow);
  return Result;
}

//
// BareFoundation.
//

BareFoundation::BareFoundation(size_t HeapSize)
    : Private_(new PEI_FOUNDATION_PRIVATE_DATA), HeapSize_(HeapSize), Slots_(PEI_FOUNDATION_MAX_PPI),
      Idt_(1 + 2 * kIdtEntries, 0) {
  Heap_ = MapMemory(HeapSize_);
  std::memset(Private_.get(), 0, sizeof(PEI_FOUNDATION_PRIVATE_DATA));
  Private_->Signature = PEI_FOUNDATION_SIGNATURE;
  std::memcpy(&Private_->ServiceTableShadow, &gPreludeServicesTemplate, sizeof(EFI_PEI_SERVICES));
  // Services() hands out the address of this field, so the private data must stay at one address;
  // it is allocated on the heap and never replaced.
  Private_->Ps = &Private_->ServiceTableShadow;
  Private_->CpuIo = &Private_->ServiceTableShadow.CpuIo;
  Private_->HobList.Raw = Heap_;
  BuildHandOffInfoTableHob((EFI_PHYSICAL_ADDRESS)(UINTN)Heap_, HeapSize_);
  // The vector got its full size in the initializer list and must never grow, or this pointer
  // would dangle.
  Private_->PpiData.PpiListPtrs = Slots_.data();
  InitPpiDatabase(Private_.get(), nullptr);

  Idtr_.Limit = (UINT16)(2 * kIdtEntries * sizeof(uint64_t) - 1);
  // Idt_ has 65 words: word 0 is the services slot and the 32 gates fill the other 64. Basing the
  // IDT at word 1 puts the slot right below it.
  Idtr_.Base = (UINTN)&Idt_[1];
  // Has to come before the services pointer is set, as that pointer is stored relative to the
  // loaded IDT base.
  WriteIdtr(&Idtr_);
  SetPeiServicesTablePointer(Services());
}

BareFoundation::~BareFoundation() {
  UnmapMemory(Heap_, HeapSize_);
  for (auto& [Memory, Size] : Memory_) {
    UnmapMemory(Memory, Size);
  }
}

uint8_t* BareFoundation::InstallMemory(size_t Size) {
  uint8_t* Memory = MapMemory(Size);
  // The mapping belongs to this object and is released in the destructor, so callers must not free
  // it or use it afterwards.
  Memory_.push_back({Memory, Size});
  EFI_STATUS Status = PeiInstallPeiMemory(Services(), (EFI_PHYSICAL_ADDRESS)(UINTN)Memory, Size);
  if (EFI_ERROR(Status)) {
    std::abort();
  }
  return Memory;
}

void BareFoundation::BecomePermanent(uint8_t* Memory, size_t Size) {
  // The list is moved into the bottom of the memory, as migration would.
  EFI_HOB_HANDOFF_INFO_TABLE* Old = Phit();
  // Free memory starts right after the end HOB, so this length covers the whole list including its
  // end. Memory must have room for it.
  size_t Used = (size_t)(Old->EfiFreeMemoryBottom - (UINTN)Old);
  std::memcpy(Memory, Old, Used);
  Private_->HobList.Raw = Memory;
  EFI_HOB_HANDOFF_INFO_TABLE* Hob = Phit();
  // Old is still readable, as the copy left it untouched. An end HOB at offset 0x38, right behind
  // the PHIT, moves to Memory + 0x38, and free memory then starts at Memory + 0x40.
  Hob->EfiEndOfHobList = (UINTN)Memory + (Old->EfiEndOfHobList - (UINTN)Old);
  Hob->EfiMemoryBottom = (UINTN)Memory;
  Hob->EfiMemoryTop = (UINTN)Memory + Size;
  // Taken from the private data rather than from Size, so pages already handed out from the top
  // stay outside the free range.
  Hob->EfiFreeMemoryTop = Private_->FreePhysicalMemoryTop;
  Hob->EfiFreeMemoryBottom = Hob->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  // The dispatcher migrates only when the signal is set and memory is not yet installed; these two
  // values describe the state after that.
  Private_->SwitchStackSignal = FALSE;
  Private_->PeiMemoryInstalled = TRUE;
}

}  // namespace peitest
