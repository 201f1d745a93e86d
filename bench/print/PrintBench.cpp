// The print engine against the C library's snprintf on formats both read the
// same way. Prints nanoseconds per call for each and their ratio (engine time
// over snprintf time; above 1 the engine is slower).
//
// Run: build/host/bench/print/PrintBench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// After the host library headers: Base.h defines NULL its own way.
#include <Base.h>
#include <Library/PrintLib.h>

namespace {

// Storing the sum in a volatile gives the calls' results a use the compiler must honour, so it
// can't drop the work being timed.
volatile UINTN gSink;

// The first Rounds / 10 calls run before the clock starts and warm caches and branch prediction:
// 400000 rounds give 40000 untimed calls, fewer than 10 give none. Rounds is also the divisor, so
// it must be positive.
double NanosecondsPerCall(const std::function<UINTN()>& Call, int Rounds) {
  UINTN Sum = 0;
  for (int Warm = 0; Warm < Rounds / 10; Warm++) Sum += Call();
  const auto Start = std::chrono::steady_clock::now();
  for (int Round = 0; Round < Rounds; Round++) Sum += Call();
  const auto Stop = std::chrono::steady_clock::now();
  gSink = Sum;
  return std::chrono::duration<double, std::nano>(Stop - Start).count() / Rounds;
}

// One piece of text produced two ways. Both functions take a buffer and its size in bytes, return
// the character count, and must write identical text, or main stops.
struct Workload {
  const char* Name;
  std::function<UINTN(CHAR8*, UINTN)> Engine;
  std::function<UINTN(char*, size_t)> Libc;
};

}  // namespace

int main(int argc, char** argv) {
  const int Rounds = (argc > 1) ? std::atoi(argv[1]) : 400000;
  const char* Name = "PciRoot(0x0)/Pci(0x1F,0x2)";
  // The format strings differ where the two dialects do: the engine's %a is snprintf's %s, and its
  // %lx takes 64 bits and prints upper-case digits, hence %llX on the other side.
  const Workload Workloads[] = {
      {"decimal %d",
       [](CHAR8* B, UINTN S) { return AsciiBufferPrint(B, S, "%d", 123456789); },
       [](char* B, size_t S) { return (UINTN)std::snprintf(B, S, "%d", 123456789); }},
      {"hex %016lx",
       [](CHAR8* B, UINTN S) { return AsciiBufferPrint(B, S, "%016lx", 0xFEDCBA9876543210ULL); },
       [](char* B, size_t S) { return (UINTN)std::snprintf(B, S, "%016llX", 0xFEDCBA9876543210ULL); }},
      {"text %-40a",
       [=](CHAR8* B, UINTN S) { return AsciiBufferPrint(B, S, "%-40a|", Name); },
       [=](char* B, size_t S) { return (UINTN)std::snprintf(B, S, "%-40s|", Name); }},
      {"debug line",
       [=](CHAR8* B, UINTN S) {
         // %011lx pads to eleven digits, so 0x7EA3D000 prints as 0x0007EA3D000.
         return AsciiBufferPrint(B, S, "Loading driver at 0x%011lx EntryPoint=0x%011lx %a size %5d\r\n",
                                 0x7EA3D000ULL, 0x7EA3D2A4ULL, Name, 4096);
       },
       [=](char* B, size_t S) {
         return (UINTN)std::snprintf(B, S, "Loading driver at 0x%011llX EntryPoint=0x%011llX %s size %5d\r\n",
                                     0x7EA3D000ULL, 0x7EA3D2A4ULL, Name, 4096);
       }},
      {"long literal",
       [](CHAR8* B, UINTN S) { return AsciiBufferPrint(B, S, "The quick brown fox jumps over the lazy dog twice."); },
       [](char* B, size_t S) { return (UINTN)std::snprintf(B, S, "The quick brown fox jumps over the lazy dog twice."); }},
  };

  std::printf("%-14s %12s %12s %8s\n", "workload", "engine ns", "snprintf ns", "ratio");
  double EngineTotal = 0;
  double LibcTotal = 0;
  for (const Workload& W : Workloads) {
    CHAR8 Ours[256];
    char Theirs[256];
    W.Engine(Ours, sizeof(Ours));
    W.Libc(Theirs, sizeof(Theirs));
    // Checked before timing, since a ratio means nothing if the two sides do different work.
    if (std::strcmp(Ours, Theirs) != 0) {
      std::printf("%s: outputs differ: \"%s\" / \"%s\"\n", W.Name, Ours, Theirs);
      return 1;
    }
    // Both sides pass through the same std::function layers, whose cost is in both figures and
    // draws the ratio towards 1.
    const double Engine = NanosecondsPerCall([&] { return W.Engine(Ours, sizeof(Ours)); }, Rounds);
    const double Libc = NanosecondsPerCall([&] { return W.Libc(Theirs, sizeof(Theirs)); }, Rounds);
    EngineTotal += Engine;
    LibcTotal += Libc;
    std::printf("%-14s %12.1f %12.1f %8.2f\n", W.Name, Engine, Libc, Engine / Libc);
  }
  // A ratio of sums, so slower workloads weigh more: 100/50 and 10/20 give 110/70 = 1.57, not the
  // mean 1.25.
  std::printf("%-14s %12.1f %12.1f %8.2f\n", "all", EngineTotal, LibcTotal, EngineTotal / LibcTotal);
  return 0;
}
