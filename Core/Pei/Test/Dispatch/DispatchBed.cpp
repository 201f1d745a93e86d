// The host test bed of the real dispatcher (see DispatchBed.h).
#include <sys/mman.h>

// The image tool's header first: the firmware headers come after the host
// library's.
#include <ImageTool.h>

#include "DispatchBed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BED_UNPOISON(Address, Size) __asan_unpoison_memory_region((Address), (Size))
#else
#define BED_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/TemporaryRamSupport.h>

#include "../../Dispatcher/Dispatcher.h"

namespace dispatchtest {

std::vector<std::string>* gEntered = nullptr;

namespace {

// Set while Run has a boot under way; the callbacks below have fixed signatures without a context
// argument, so they reach their bed through it.
Bed* gBed = nullptr;
constexpr size_t kVolumeSize = 1024 * 1024;
constexpr size_t kIdtEntries = 32;

uint8_t* Map(size_t Size) {
  void* Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    std::perror("dispatchtest: mmap");
    std::abort();
  }
  return static_cast<uint8_t*>(Memory);
}

// The region may be sealed (PROT_NONE) and marked by the sanitizer. Access comes back first and
// the marks are cleared before the pages go, since a later mapping at the same address would
// otherwise inherit them.
void Unmap(uint8_t* Memory, size_t Size) {
  mprotect(Memory, Size, PROT_READ | PROT_WRITE);
  BED_UNPOISON(Memory, Size);
  munmap(Memory, Size);
}

std::string NameOf(const EFI_GUID& Guid) { return imagetool::FormatGuid(Guid); }

void PutU16(Bytes& B, size_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }
void PutU32(Bytes& B, size_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
void PutU64(Bytes& B, size_t At, uint64_t V) { std::memcpy(&B[At], &V, 8); }

[[noreturn]] void StopHere() {
  volatile UINTN Counter = 0;
  for (;;) {
    ArchDeadLoopPass(&Counter);
  }
}

// The last step of a boot that went through: HandedOff tells this stop from a dead loop elsewhere.
// HobList points into the bed's own memory, so it must be read before the bed is destroyed.
EFI_STATUS EFIAPI StandInDxeIpl(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES** PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  Bed* B = Bed::Current();
  B->HandedOff = true;
  B->HobList = HobList;
  StopHere();
}

// What SEC leaves in temporary RAM, in one block. ServicesSlot must stay directly before Idt,
// because the services pointer is kept in the eight bytes below the IDT base; Reserved keeps the
// table at offset 16.
struct SecFrame {
  uint64_t Reserved;
  uint64_t ServicesSlot;
  uint64_t Idt[kIdtEntries * 2];
  EFI_SEC_PEI_HAND_OFF HandOff;
  EFI_DXE_IPL_PPI DxeIpl;
  EFI_PEI_PPI_DESCRIPTOR PpiList[8];
};

struct SecContext {
  Bed* B;
  const std::vector<EFI_PEI_PPI_DESCRIPTOR>* Ppis;
  size_t VolumeLength;
};

VOID EFIAPI SecMain(VOID* Context1, VOID*) {
  SecContext* C = static_cast<SecContext*>(Context1);
  Bed* B = C->B;
  const Layout& L = B->Sizes();
  // SEC's data in the hole, or without one at the far end of the stack.
  uint8_t* Place = L.HoleSize >= sizeof(SecFrame) ? B->TemporaryRam() : B->TemporaryRam() + L.HoleSize + L.HeapSize;
  SecFrame* Frame = reinterpret_cast<SecFrame*>(Place);
  std::memset(Frame, 0, sizeof(*Frame));
  Frame->HandOff.DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  Frame->HandOff.BootFirmwareVolumeBase = B->Volume();
  Frame->HandOff.BootFirmwareVolumeSize = C->VolumeLength;
  Frame->HandOff.TemporaryRamBase = B->TemporaryRam();
  Frame->HandOff.TemporaryRamSize = B->TemporaryRamSize();
  Frame->HandOff.PeiTemporaryRamBase = B->TemporaryRam() + L.HoleSize;
  Frame->HandOff.PeiTemporaryRamSize = L.HeapSize;
  Frame->HandOff.StackBase = B->TemporaryRam() + L.HoleSize + L.HeapSize;
  Frame->HandOff.StackSize = L.StackSize;

  size_t Count = 0;
  Frame->DxeIpl.Entry = StandInDxeIpl;
  Frame->PpiList[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiDxeIplPpiGuid, &Frame->DxeIpl};
  for (const EFI_PEI_PPI_DESCRIPTOR& Ppi : *C->Ppis) {
    // The DXE IPL has taken the first place, so at most six PPIs of the test follow it; more are
    // left out.
    if (Count < 7) {
      Frame->PpiList[Count++] = Ppi;
    }
  }
  // Count is at least 1 here, so there is a last entry to mark even when the test adds no PPI. The
  // flag ends the walk over the list.
  Frame->PpiList[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

  IA32_DESCRIPTOR Idtr;
  Idtr.Limit = (UINT16)(sizeof(Frame->Idt) - 1);
  Idtr.Base = (UINTN)Frame->Idt;
  WriteIdtr(&Idtr);
  PreludeEntryPoint(&Frame->HandOff, Frame->PpiList);
}

// The platform's migration: copies and gives the distance the stack moved.
extern "C" INTN EFIAPI BedCopyForMigration(CONST EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                          EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize) {
  // Works from the bed's layout, and of its arguments uses just the new base. The new order is
  // stack, heap, hole: with default sizes the stack goes to the base, the heap to base + 0x20000.
  Bed* B = Bed::Current();
  const Layout& L = B->Sizes();
  uint8_t* Stack = B->TemporaryRam() + L.HoleSize + L.HeapSize;
  uint8_t* Heap = B->TemporaryRam() + L.HoleSize;
  uint8_t* NewStack = (uint8_t*)(uintptr_t)PermanentMemoryBase;
  B->TemporaryRamMigrations++;
  CopyLiveStack(NewStack + L.StackSize, Heap, L.HeapSize);
  CopyLiveStack(NewStack + L.StackSize + L.HeapSize, B->TemporaryRam(), L.HoleSize);
  CopyLiveStack(NewStack, Stack, L.StackSize);
  INTN Offset = (INTN)(NewStack - Stack);
  // The IDT (and the services pointer below it) moved with the stack.
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  if (Idtr.Base >= (UINTN)Stack && Idtr.Base < (UINTN)Stack + L.StackSize) {
    Idtr.Base += Offset;
    WriteIdtr(&Idtr);
  }
  return Offset;
}

// Returns to the caller on the moved stack: both stack registers move by
// the distance the copy put between the stacks.
extern "C" EFI_STATUS EFIAPI BedTemporaryRamMigration(CONST EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, EFI_PHYSICAL_ADDRESS, UINTN);
// The 40 bytes are the 32 bytes of home space that EFIAPI callees may use, plus 8 to align the
// stack to 16 at the call. The four arguments pass through in their registers. The returned
// distance goes onto rsp and rbp, so ret takes the return address from the copied stack; eax is
// cleared to answer EFI_SUCCESS.
asm(".text\n"
    ".globl BedTemporaryRamMigration\n"
    "BedTemporaryRamMigration:\n"
    "  subq $40, %rsp\n"
    "  call BedCopyForMigration\n"
    "  addq $40, %rsp\n"
    "  addq %rax, %rsp\n"
    "  addq %rax, %rbp\n"
    "  xorl %eax, %eax\n"
    "  ret\n");

EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI gTemporaryRamSupport = {BedTemporaryRamMigration};

}  // namespace

EFI_GUID TestGuid(uint8_t Tag) {
  return {0x7D15C0A1, 0x44E2, 0x4B0F, {0x8A, 0x33, 0x51, 0x6C, 0x0E, 0x92, 0xD7, Tag}};
}

// The section's file offset and address are both 0x200, which lets the image run where it lies.
// The headers end at 0x40 + 24 + 240 + 40 = 0x170, below it, and 0x200 + 0x40 gives the image size
// 0x240. The directories stay zero, hence no relocations.
Bytes MinimalPeImage() {
  constexpr size_t kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 240;
  Bytes Image(0x240, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  PutU32(Image, 0x3C, kPe);
  std::memcpy(&Image[kPe], "PE\0\0", 4);
  PutU16(Image, kPe + 4, IMAGE_FILE_MACHINE_X64);
  PutU16(Image, kPe + 6, 1);                 // sections
  PutU16(Image, kPe + 20, 240);              // optional header
  PutU16(Image, kPe + 22, 0x0022);           // executable, large addresses
  PutU16(Image, kOptional, 0x20B);
  PutU32(Image, kOptional + 16, 0x200);      // entry
  PutU32(Image, kOptional + 20, 0x200);      // base of code
  PutU64(Image, kOptional + 24, 0x10000000); // image base
  PutU32(Image, kOptional + 32, 0x20);       // section alignment
  PutU32(Image, kOptional + 36, 0x20);       // file alignment
  PutU32(Image, kOptional + 56, 0x240);      // size of image
  PutU32(Image, kOptional + 60, 0x200);      // size of headers
  PutU16(Image, kOptional + 68, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  PutU32(Image, kOptional + 108, 16);        // directories
  std::memcpy(&Image[kSections], ".text\0\0\0", 8);
  PutU32(Image, kSections + 8, 0x40);
  PutU32(Image, kSections + 12, 0x200);
  PutU32(Image, kSections + 16, 0x40);
  PutU32(Image, kSections + 20, 0x200);
  PutU32(Image, kSections + 36, 0x60000020);
  Image[0x200] = 0xC3;
  return Image;
}

Bed::Bed(const Layout& L) : L_(L) {
  TemporaryRam_ = Map(TemporaryRamSize());
  Permanent_ = Map(L_.PermanentMemorySize);
  Volume_ = Map(kVolumeSize);
  VolumeSize_ = kVolumeSize;
}

Bed::~Bed() {
  if (gBed == this) {
    gBed = nullptr;
  }
  Unmap(TemporaryRam_, TemporaryRamSize());
  Unmap(Permanent_, L_.PermanentMemorySize);
  Unmap(Volume_, VolumeSize_);
}

Bed* Bed::Current() { return gBed; }

// Sections go in as depex, image, extras. The entry is kept under the file's name: a later call
// with that name replaces it, a call without an entry leaves it. A test may drop the returned file
// and use the call just to register an entry for a file it built itself.
Bytes Bed::Peim(const PeimFile& File, PeimEntry Entry) {
  imagetool::FfsFileSpec Spec;
  Spec.Name = File.Name;
  Spec.Type = File.Type;
  Spec.Alignment = 128;
  if (!File.Depex.empty()) {
    Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, imagetool::AssembleDepex(File.Depex, {})));
  }
  Bytes Image = imagetool::BuildLeafSection(EFI_SECTION_PE32, MinimalPeImage());
  if (File.SignedNotTested) {
    EFI_GUID Definition = TestGuid(0xEE);
    Image = imagetool::BuildGuidDefinedSection(Definition, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, Image);
  }
  Spec.Sections.push_back(Image);
  for (const Bytes& Extra : File.ExtraSections) {
    Spec.Sections.push_back(Extra);
  }
  if (Entry) {
    Entries_[NameOf(File.Name)] = std::move(Entry);
  }
  return imagetool::BuildFfsFile(Spec);
}

// Call it before Run. Building for the address of Volume_ lets images without relocations run in
// place; VolumeLength_, not the mapped megabyte, is the size SEC reports.
void Bed::BootVolume(std::vector<Bytes> Files, std::vector<EFI_GUID> Apriori, unsigned ErasePolarity) {
  imagetool::FvSpec Spec;
  Spec.ErasePolarity = ErasePolarity;
  Spec.Base = (uint64_t)(uintptr_t)Volume_;
  Spec.Apriori = std::move(Apriori);
  Spec.Files = std::move(Files);
  Bytes Fv = imagetool::BuildFv(Spec);
  if (Fv.size() > VolumeSize_) {
    std::fputs("dispatchtest: volume too large\n", stderr);
    std::abort();
  }
  std::memcpy(Volume_, Fv.data(), Fv.size());
  VolumeLength_ = Fv.size();
}

Bytes Bed::FvImageFile(const EFI_GUID& Name, std::vector<Bytes> InnerFiles) {
  imagetool::FvSpec Inner;
  Inner.Files = std::move(InnerFiles);
  Inner.Name = TestGuid(0xF0);
  imagetool::FfsFileSpec Spec;
  Spec.Name = Name;
  Spec.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  Spec.Alignment = 4096;
  Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, imagetool::BuildFv(Inner)));
  return imagetool::BuildFfsFile(Spec);
}

void Bed::WithTemporaryRamSupport() { AddSecPpi(&gEfiTemporaryRamSupportPpiGuid, &gTemporaryRamSupport); }

// Keeps the pointers, not what they point at: Guid and Ppi must stay valid through Run.
void Bed::AddSecPpi(EFI_GUID* Guid, VOID* Ppi) { SecPpis_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, Guid, Ppi}); }

// Looks the file up by the name in its header. A file without a registered entry counts as a PEIM
// that ran and succeeded.
EFI_STATUS Bed::Enter(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  auto Found = Entries_.find(NameOf(((const EFI_FFS_FILE_HEADER*)FileHandle)->Name));
  if (Found == Entries_.end()) {
    return EFI_SUCCESS;
  }
  return Found->second(FileHandle, PeiServices);
}

PeimEntry Bed::InstallMemory() {
  return [this](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    if (gEntered != nullptr) {
      gEntered->push_back("memory");
    }
    return PeiServicesInstallPeiMemory((EFI_PHYSICAL_ADDRESS)(uintptr_t)Permanent_, L_.PermanentMemorySize);
  };
}

// Call it from code already running on the moved stack, or the next push faults. A sealed bed
// cannot run again, since Run first writes to the old stack.
void Bed::SealTemporaryRam() {
  Sealed_ = true;
  mprotect(TemporaryRam_, TemporaryRamSize(), PROT_NONE);
}

// Publishes the bed, fills the stack, switches to it and comes back when the firmware stops. The
// top 64 bytes stay free above StackTop; with the default stack the fill covers (0x20000 - 64) / 4
// = 32752 words.
sim::Stop Bed::Run() {
  HandedOff = false;
  gBed = this;
  SecContext Context{this, &SecPpis_, VolumeLength_};
  VOID* StackTop = TemporaryRam_ + L_.HoleSize + L_.HeapSize + L_.StackSize - 64;
  // SEC fills the stack so the foundation can tell what was used.
  for (size_t Word = 0; Word < (L_.StackSize - 64) / 4; Word++) {
    ((uint32_t*)(TemporaryRam_ + L_.HoleSize + L_.HeapSize))[Word] = INIT_CAR_VALUE;
  }
  sim::Stop Result = sim::RunUntilStop([&] { ArchSwitchStack(SecMain, &Context, nullptr, StackTop); });
  gBed = nullptr;
  // The stopped boot leaves frames that did not return, with their sanitizer marks still set.
  // Clearing 256 KiB below this frame keeps later calls on the same stack from tripping over them.
  uint8_t* Here = static_cast<uint8_t*>(__builtin_frame_address(0));
  BED_UNPOISON(Here - 256 * 1024, 256 * 1024);
  return Result;
}

}  // namespace dispatchtest

// The host's way into a PEIM: the test's function for its file name.
extern "C" EFI_STATUS CallPeimEntryPoint(IN EFI_PEIM_ENTRY_POINT2, IN EFI_PEI_FILE_HANDLE FileHandle,
                                         IN CONST EFI_PEI_SERVICES** PeiServices) {
  return dispatchtest::Bed::Current()->Enter(FileHandle, PeiServices);
}

// The host's copy of the live stack: the sanitizer's marks on its frames
// are not the test's business.
extern "C" VOID CopyLiveStack(OUT VOID* Destination, IN CONST VOID* Source, IN UINTN Length) {
  BED_UNPOISON(const_cast<VOID*>(Source), Length);
  // volatile keeps the loop from being turned into a memcpy call, which the sanitizer would check.
  // Bytes go upward, so the destination must not overlap the source from above.
  const volatile uint8_t* From = (const volatile uint8_t*)Source;
  volatile uint8_t* To = (volatile uint8_t*)Destination;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0x19B19559, 0x1002, 0x4347, {0xBB, 0x8C, 0x48, 0xB6, 0x82, 0xAD, 0x4B, 0xCD}};
}
