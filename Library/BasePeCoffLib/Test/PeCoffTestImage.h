// Helpers of the loader tests: fixture images, aligned load buffers, and a
// loader run over an exactly-sized copy of an image.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageTool.h"

#include <Library/PeCoffLib.h>

namespace pecofftest {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kLowBase = 0x10000000;
constexpr uint64_t kHighBase = 0x7F8000000;

inline Bytes Fixture(const std::string &Variant, uint64_t Base) {
  return imagetool::ReadFile(std::string(QUIL_PECOFF_FIXTURES) + "/" + Variant + "-" +
                             (Base == kLowBase ? "0x10000000" : "0x7F8000000") + ".efi");
}

// Memory aligned for any section alignment the fixtures use.
class AlignedMemory {
 public:
  explicit AlignedMemory(size_t Size, uint8_t Fill = 0xCC)
      : Size_(Size), Memory_(static_cast<uint8_t *>(std::aligned_alloc(0x10000, (Size + 0xFFFF) & ~size_t(0xFFFF)))) {
    std::memset(Memory_.get(), Fill, Size_);
  }
  uint8_t *Data() const { return Memory_.get(); }
  size_t Size() const { return Size_; }
  Bytes Copy() const { return Bytes(Memory_.get(), Memory_.get() + Size_); }
  uint64_t Address() const { return reinterpret_cast<uint64_t>(Memory_.get()); }

 private:
  struct Free {
    void operator()(uint8_t *P) const { std::free(P); }
  };
  size_t Size_;
  std::unique_ptr<uint8_t, Free> Memory_;
};

// One run of the loader: the source lies in its own exactly-sized heap block
// so that any read past its end is caught by AddressSanitizer.
struct LoaderRun {
  explicit LoaderRun(const Bytes &Image) : Source(new uint8_t[Image.size() ? Image.size() : 1]) {
    if (!Image.empty()) {
      std::memcpy(Source.get(), Image.data(), Image.size());
    }
    Record = {Source.get(), Image.size()};
    Context.ImageRead = PeCoffLoaderImageReadFromMemory;
    Context.Handle = &Record;
  }

  RETURN_STATUS Info() { return PeCoffLoaderGetImageInfo(&Context); }

  // Loads into fresh memory and relocates for Destination (0: where loaded).
  RETURN_STATUS LoadAndRelocate(uint64_t Destination) {
    RETURN_STATUS Status = Info();
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Memory = std::make_unique<AlignedMemory>(Context.ImageSize);
    Context.ImageAddress = Memory->Address();
    Status = PeCoffLoaderLoadImage(&Context);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Context.DestinationAddress = Destination;
    return PeCoffLoaderRelocateImage(&Context);
  }

  Bytes Loaded() const { return Memory->Copy(); }

  std::unique_ptr<uint8_t[]> Source;
  PE_COFF_LOADER_IMAGE_SOURCE Record{};
  PE_COFF_LOADER_IMAGE_CONTEXT Context{};
  std::unique_ptr<AlignedMemory> Memory;
};

}  // namespace pecofftest
