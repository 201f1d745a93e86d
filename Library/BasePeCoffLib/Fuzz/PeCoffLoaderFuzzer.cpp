// Fuzz target: any bytes through header validation, loading into a
// buffer of the size the loader asked for, and relocation for another base.
// The input lies in an exactly-sized heap block, so AddressSanitizer catches
// every read outside the source and every write outside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <Library/PeCoffLib.h>
#include <Sim/Fuzz.h>

namespace {

// Images larger than this are valid but not worth a fuzzing iteration.
constexpr uint64_t kLargestImage = 16 * 1024 * 1024;

struct Freed {
  void operator()(void *Pointer) const { std::free(Pointer); }
};

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Source(new uint8_t[Size ? Size : 1]);
  if (Size != 0) {
    std::memcpy(Source.get(), Data, Size);
  }
  PE_COFF_LOADER_IMAGE_SOURCE Record = {Source.get(), Size};
  PE_COFF_LOADER_IMAGE_CONTEXT Context{};
  Context.ImageRead = PeCoffLoaderImageReadFromMemory;
  Context.Handle = &Record;
  if (RETURN_ERROR(PeCoffLoaderGetImageInfo(&Context)) || Context.ImageSize == 0 || Context.ImageSize > kLargestImage) {
    return 0;
  }

  uint64_t Alignment = 4096;
  while (Alignment < Context.SectionAlignment && Alignment < 0x10000) {
    Alignment <<= 1;
  }
  // Exactly as large as the loader asked for, so an overrun of the image
  // shows as well.
  void *Memory = nullptr;
  if (posix_memalign(&Memory, Alignment, Context.ImageSize) != 0) {
    return 0;
  }
  std::unique_ptr<uint8_t, Freed> Image(static_cast<uint8_t *>(Memory));
  Context.ImageAddress = reinterpret_cast<uint64_t>(Image.get());
  if (RETURN_ERROR(PeCoffLoaderLoadImage(&Context))) {
    return 0;
  }
  Context.DestinationAddress = 0x7F8000000ULL;
  PeCoffLoaderRelocateImage(&Context);
  return 0;
}
