// Pool and pages by memory type, the memory map, leak accounting and
// injected allocation failures.
//
// Pool blocks are host heap blocks of exactly the asked size, so the host's
// address sanitizer sees every overrun. Pages are page-aligned host memory;
// every run is its own mapping, so any part of it can be freed. Reserved
// pool is the exception: it outlives boot services, so, as on a real
// platform, it lies in reserved pages of its own that the memory map shows.
#include "Internal.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace hostfw {
namespace {

constexpr size_t kPage = EFI_PAGE_SIZE;
// Bigger than EFI_MEMORY_DESCRIPTOR on purpose: callers must step by the size
// the map reports.
constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

// Both counters move here, so a caller asks once for each request that could otherwise succeed.
// With FailAfter 2 and FailCount 1 the answers are false, false, true and then false for good.
// While FailCount is zero, FailAfter is left alone.
bool ShouldFail() {
  Firmware &F = Fw();
  if (F.FailCount == 0) {
    return false;
  }
  if (F.FailAfter > 0) {
    --F.FailAfter;
    return false;
  }
  --F.FailCount;
  return true;
}

bool IsValidType(EFI_MEMORY_TYPE Type) {
  // The unsigned cast makes type values from 0x80000000 upwards compare as large numbers, not
  // negative ones, so they pass the second test.
  UINT32 Value = (UINT32)Type;
  return Value < EfiMaxMemoryType || Value >= 0x70000000U;
}

// The types refused here are valid in a memory map but cannot be asked for: EfiConventionalMemory,
// for one, describes free memory.
bool IsAllocatableType(EFI_MEMORY_TYPE Type) {
  return IsValidType(Type) && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

void *MapAt(uint64_t Address, size_t Bytes) {
  // MAP_FIXED_NOREPLACE fails when the range is taken, where MAP_FIXED would silently replace live
  // mappings of this process.
  void *Memory = mmap(reinterpret_cast<void *>(Address), Bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Memory == MAP_FAILED) {
    return nullptr;
  }
  // A kernel that does not know the flag takes the address as a mere hint and may map elsewhere,
  // so a misplaced mapping is given back.
  if ((uint64_t) reinterpret_cast<uintptr_t>(Memory) != Address) {
    munmap(Memory, Bytes);
    return nullptr;
  }
  return Memory;
}

// Fresh memory that ends at or below Highest: try addresses downwards.
void *MapBelow(uint64_t Highest, size_t Bytes) {
  if (Highest >= (1ULL << 47)) {
    return nullptr;
  }
  // Highest is the last usable byte, hence the added one before rounding down: 0xFFFFFFFF gives
  // 0x100000000, while 0x1FFE gives 0x1000.
  uint64_t Top = (Highest + 1) & ~(uint64_t)(kPage - 1);
  // The second condition keeps the subtraction below from wrapping. For two pages under 4 GB the
  // candidates are 0xFFFFE000, 0xFFEFE000 and so on, 1 MB apart.
  for (uint64_t Step = 0; Step < 4096 && Top >= Bytes + Step * SIZE_1MB; ++Step) {
    uint64_t Base = (Top - Bytes - Step * SIZE_1MB) & ~(uint64_t)(kPage - 1);
    if (Base < SIZE_1MB) {
      break;
    }
    if (void *Memory = MapAt(Base, Bytes)) {
      return Memory;
    }
  }
  return nullptr;
}

// Memory is read as well as written: it holds the wanted address or the upper limit on entry and
// the start of the run on success. A failing call leaves it as it was. The run is recorded under
// its address, which is how FreePages finds it.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Count,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  CheckTpl("AllocatePages", TPL_NOTIFY);
  if (Memory == nullptr || (UINT32)Type >= MaxAllocateType || !IsAllocatableType(MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  // The upper bound also keeps Count * kPage from overflowing; 64 GB is 16777216 pages of 4 KB.
  if (Count == 0 || Count > (SIZE_1GB * 64ULL) / kPage) {
    return Count == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  if (Type == AllocateAddress && (*Memory & (kPage - 1)) != 0) {
    return EFI_NOT_FOUND;
  }
  // Asked only after the argument checks, so a rejected call does not use up an injected failure.
  if (ShouldFail()) {
    return EFI_OUT_OF_RESOURCES;
  }
  size_t Bytes = Count * kPage;
  void *Block = nullptr;
  if (Type == AllocateAddress) {
    Block = MapAt(*Memory, Bytes);
    if (Block == nullptr) {
      return EFI_NOT_FOUND;
    }
  } else if (Type == AllocateMaxAddress && *Memory < (1ULL << 47)) {
    Block = MapBelow(*Memory, Bytes);
  } else {
    Block = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Block = Block == MAP_FAILED ? nullptr : Block;
  }
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Address = reinterpret_cast<uintptr_t>(Block);
  Fw().Pages[Address] = PageBlock{MemoryType, Count};
  // Each change to the page runs moves the key, so a key from an earlier GetMemoryMap no longer
  // matches.
  ++Fw().MapKey;
  *Memory = Address;
  return EFI_SUCCESS;
}

// Any whole-page part of one allocation may be freed; what is left of it
// stays allocated.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Count) {
  CheckTpl("FreePages", TPL_NOTIFY);
  if ((Memory & (kPage - 1)) != 0 || Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Pages = Fw().Pages;
  // This finds the first run that starts above Memory, so only the run just before it can contain
  // the address.
  auto Found = Pages.upper_bound(Memory);
  if (Found == Pages.begin()) {
    return EFI_NOT_FOUND;
  }
  --Found;
  uint64_t Base = Found->first;
  // Copied, because erasing the entry invalidates Found while the type is still needed for the
  // remainders.
  PageBlock Block = Found->second;
  uint64_t End = Base + Block.Pages * kPage;
  // The first test keeps End - Memory from wrapping, and comparing in pages avoids multiplying an
  // unchecked Count.
  if (Memory >= End || Count > (End - Memory) / kPage) {
    return EFI_NOT_FOUND;
  }
  munmap(reinterpret_cast<void *>(Memory), Count * kPage);
  // The entry is replaced by up to two remainders. Freeing one page at 0x11000 from four pages at
  // 0x10000 leaves one page at 0x10000 and two at 0x12000.
  Pages.erase(Found);
  if (Memory > Base) {
    Pages[Base] = PageBlock{Block.Type, (size_t)((Memory - Base) / kPage)};
  }
  uint64_t FreedEnd = Memory + Count * kPage;
  if (FreedEnd < End) {
    Pages[FreedEnd] = PageBlock{Block.Type, (size_t)((End - FreedEnd) / kPage)};
  }
  ++Fw().MapKey;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                               UINT32 *DescriptorVersion) {
  CheckTpl("GetMemoryMap", TPL_HIGH_LEVEL);
  if (MapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &F = Fw();
  // A copy, so that reserved pool can be merged in address order without FreePages ever finding it
  // among the page runs.
  std::map<uint64_t, PageBlock> Runs = F.Pages;
  for (const auto &[Buffer, Block] : F.Pool) {
    if (Block.Pages != 0) {
      Runs[reinterpret_cast<uintptr_t>(Buffer)] = PageBlock{Block.Type, Block.Pages};
    }
  }
  UINTN Needed = Runs.size() * kDescriptorSize;
  // Filled in before the size check, so that a call made only to learn the size also learns the
  // step between entries.
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  // This comes before the null check on Map, so a null Map with size zero is a valid size query.
  // Three runs need 3 * 48 = 144 bytes.
  if (*MapSize < Needed) {
    *MapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<uint8_t *>(Map);
  for (const auto &[Address, Block] : Runs) {
    EFI_MEMORY_DESCRIPTOR Descriptor{};
    Descriptor.Type = Block.Type;
    Descriptor.PhysicalStart = Address;
    Descriptor.NumberOfPages = Block.Pages;
    Descriptor.Attribute = EFI_MEMORY_WB;
    std::memset(Out, 0, kDescriptorSize);
    std::memcpy(Out, &Descriptor, sizeof Descriptor);
    Out += kDescriptorSize;
  }
  *MapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = F.MapKey;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  CheckTpl("AllocatePool", TPL_NOTIFY);
  if (Buffer == nullptr || !IsAllocatableType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  // An oversized request is refused before ShouldFail is asked and so leaves the counters alone.
  // Callers of AllocatePoolOrNull bypass both tests.
  if (Size > SIZE_1GB || ShouldFail()) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = AllocatePoolOrNull(Type, Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  CheckTpl("FreePool", TPL_NOTIFY);
  // FreePoolBlock ignores unknown pointers silently, so a second free of the same block has to be
  // caught here to be reported.
  if (Buffer == nullptr || Fw().Pool.count(Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  FreePoolBlock(Buffer);
  return EFI_SUCCESS;
}

}  // namespace

void *AllocatePoolOrNull(EFI_MEMORY_TYPE Type, size_t Size) {
  if (Type == EfiReservedMemoryType) {
    // Rounds up to whole pages: 4096 bytes take one page, 4097 take two, and zero still takes one.
    size_t Pages = Size == 0 ? 1 : (Size + kPage - 1) / kPage;
    void *Block = mmap(nullptr, Pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Block == MAP_FAILED) {
      return nullptr;
    }
    Fw().Pool[Block] = PoolBlock{Type, Size, Pages};
    // Only this branch moves the key, because ordinary pool does not show in the memory map.
    ++Fw().MapKey;
    return Block;
  }
  // malloc(0) may return null, which would look like exhaustion; one byte gives every empty block
  // an address of its own.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block != nullptr) {
    Fw().Pool[Block] = PoolBlock{Type, Size};
  }
  return Block;
}

namespace {

// Leaves the entry in Pool to the caller, which lets FreeAllMemory use it while walking that
// container.
void ReleasePoolMemory(void *Buffer, const PoolBlock &Block) {
  if (Block.Pages != 0) {
    munmap(Buffer, Block.Pages * kPage);
    ++Fw().MapKey;
  } else {
    std::free(Buffer);
  }
}

}  // namespace

void FreePoolBlock(void *Buffer) {
  auto Found = Fw().Pool.find(Buffer);
  if (Found == Fw().Pool.end()) {
    return;
  }
  PoolBlock Block = Found->second;
  Fw().Pool.erase(Found);
  ReleasePoolMemory(Buffer, Block);
}

void InstallMemoryServices(EFI_BOOT_SERVICES &Boot) {
  Boot.AllocatePages = AllocatePages;
  Boot.FreePages = FreePages;
  Boot.GetMemoryMap = GetMemoryMap;
  Boot.AllocatePool = AllocatePool;
  Boot.FreePool = FreePool;
}

// Every pointer handed out earlier is dead after this. The injection counters keep their values.
void FreeAllMemory() {
  Firmware &F = Fw();
  for (auto &[Address, Block] : F.Pages) {
    munmap(reinterpret_cast<void *>(Address), Block.Pages * kPage);
  }
  F.Pages.clear();
  for (auto &[Buffer, Block] : F.Pool) {
    ReleasePoolMemory(Buffer, Block);
  }
  F.Pool.clear();
}

// Pool bytes are the sizes asked for, not the pages mapped. Reserved pool counts as pool only, and
// a run that FreePages split in two counts as two page blocks.
MemoryUse LiveMemory() {
  MemoryUse Use;
  for (const auto &[Buffer, Block] : Fw().Pool) {
    ++Use.PoolBlocks;
    Use.PoolBytes += Block.Size;
  }
  for (const auto &[Address, Block] : Fw().Pages) {
    ++Use.PageBlocks;
    Use.Pages += Block.Pages;
  }
  return Use;
}

std::vector<std::string> LiveAllocations() {
  std::vector<std::string> Lines;
  char Line[96];
  for (const auto &[Buffer, Block] : Fw().Pool) {
    std::snprintf(Line, sizeof Line, "pool type %u, %zu bytes at %p", (unsigned)Block.Type, Block.Size, Buffer);
    Lines.push_back(Line);
  }
  for (const auto &[Address, Block] : Fw().Pages) {
    std::snprintf(Line, sizeof Line, "pages type %u, %zu pages at 0x%llx", (unsigned)Block.Type, Block.Pages,
                  (unsigned long long)Address);
    Lines.push_back(Line);
  }
  return Lines;
}

// Replaces any earlier plan. After FailAllocations(2, 3) two requests pass, the next three fail
// and later ones pass again.
void FailAllocations(unsigned AfterSuccesses, unsigned Count) {
  Fw().FailAfter = AfterSuccesses;
  Fw().FailCount = Count;
}

void StopFailingAllocations() { FailAllocations(0, 0); }

unsigned PendingAllocationFailures() { return Fw().FailCount; }

}  // namespace hostfw
