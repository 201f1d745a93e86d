// CopyMem, SetMem and CompareMem against the C library's memcpy, memset and
// memcmp, from 64 bytes to 1 MiB. Prints the time per call of each and the
// ratio (the firmware routine's time over the C library's: above 1 is slower).
//
// Build it in a build directory of its own; the sanitizers are off for this
// folder, and the memory routines are compiled into the program at -O2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Library/BaseMemoryLib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Called through volatile pointers so that neither side is inlined or elided.
void* (*volatile gMemcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile gMemset)(void*, int, size_t) = std::memset;
int (*volatile gMemcmp)(const void*, const void*, size_t) = std::memcmp;
VOID* (EFIAPI* volatile gCopyMem)(VOID*, CONST VOID*, UINTN) = CopyMem;
VOID* (EFIAPI* volatile gSetMem)(VOID*, UINTN, UINT8) = SetMem;
INTN (EFIAPI* volatile gCompareMem)(CONST VOID*, CONST VOID*, UINTN) = CompareMem;
volatile long gSink;

// Best time per call, in nanoseconds, of Calls calls, over five rounds.
template <typename Fn>
double NanosecondsPerCall(size_t Calls, Fn&& Call) {
  double Best = 1e300;
  for (int Round = 0; Round < 5; Round++) {
    const auto Start = Clock::now();
    for (size_t Index = 0; Index < Calls; Index++) Call();
    const std::chrono::duration<double, std::nano> Elapsed = Clock::now() - Start;
    Best = std::min(Best, Elapsed.count() / (double)Calls);
  }
  return Best;
}

void Report(const char* Name, size_t Size, double Ours, double Theirs) {
  std::printf("%-10s %8zu B  %10.1f ns  %10.1f ns  ratio %5.2f  (%6.2f GB/s vs %6.2f GB/s)\n", Name, Size, Ours, Theirs,
              Ours / Theirs, (double)Size / Ours, (double)Size / Theirs);
}

}  // namespace

int main() {
  const size_t kSizes[] = {64, 256, 1024, 4096, 16384, 65536, 262144, 1048576};
  // Separate buffers, offset from each other so that they do not alias in the cache.
  std::vector<UINT8> Source(1048576 + 4096, 0x5A), Target(1048576 + 4096, 0xA5);
  UINT8* From = Source.data() + 64;
  UINT8* To = Target.data() + 128;

  std::printf("%-10s %10s  %13s  %13s\n", "routine", "size", "firmware", "C library");
  for (size_t Size : kSizes) {
    const size_t Calls = std::max<size_t>(16, (size_t)(64 << 20) / Size);  // about 64 MiB per round
    Report("CopyMem", Size, NanosecondsPerCall(Calls, [&] { gCopyMem(To, From, Size); }),
           NanosecondsPerCall(Calls, [&] { gMemcpy(To, From, Size); }));
  }
  for (size_t Size : kSizes) {
    const size_t Calls = std::max<size_t>(16, (size_t)(64 << 20) / Size);
    Report("SetMem", Size, NanosecondsPerCall(Calls, [&] { gSetMem(To, Size, 0x3C); }),
           NanosecondsPerCall(Calls, [&] { gMemset(To, 0x3C, Size); }));
  }
  std::memcpy(To, From, 1048576);  // equal buffers: the whole length is compared
  for (size_t Size : kSizes) {
    const size_t Calls = std::max<size_t>(16, (size_t)(64 << 20) / Size);
    Report("CompareMem", Size, NanosecondsPerCall(Calls, [&] { gSink = gCompareMem(To, From, Size); }),
           NanosecondsPerCall(Calls, [&] { gSink = gMemcmp(To, From, Size); }));
  }
  return 0;
}
