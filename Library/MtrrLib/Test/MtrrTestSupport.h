// Helpers of the MTRR tests: the simulated processor's MTRR MSRs, and an
// independent model of the effective memory type written from the
// processor manual's rules (not from the library).
#pragma once

#include <Sim/Machine.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace mtrrtest {

constexpr uint32_t kCap = 0xFE, kDefType = 0x2FF;
constexpr uint64_t kEnable = 1u << 11, kFixedEnable = 1u << 10, kValid = 1u << 11;
constexpr uint64_t kUC = 0, kWC = 1, kWT = 4, kWP = 5, kWB = 6;
constexpr uint64_t kAddressMask = 0xFFFFFFF000ULL;  // 40 physical bits, as the default CPUID says
constexpr uint64_t kTop = 1ULL << 40;
constexpr unsigned kPairs = 8;  // MTRRcap 0x508
constexpr uint64_t kAllWriteBack = 0x0606060606060606ULL;
constexpr uint32_t kFixedMsrs[11] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

using MsrMap = std::map<uint32_t, uint64_t>;

inline MsrMap& Msrs() { return sim::Machine::Current().Cpu(sim::Machine::Current().CurrentCpu()).Msr; }

inline uint64_t Msr(uint32_t Index) {
  auto It = Msrs().find(Index);
  return It == Msrs().end() ? 0 : It->second;
}

struct Pair {
  uint64_t Base, Mask;
  bool operator==(const Pair&) const = default;
};

inline Pair PairAt(unsigned Index) { return {Msr(0x200 + 2 * Index), Msr(0x201 + 2 * Index)}; }

inline void SetPair(unsigned Index, uint64_t Base, uint64_t Size, uint64_t Type) {
  Msrs()[0x200 + 2 * Index] = Base | Type;
  Msrs()[0x201 + 2 * Index] = (~(Size - 1) & kAddressMask) | kValid;
}

// The pair the library should write for a power-of-two range.
inline Pair PairFor(uint64_t Base, uint64_t Size, uint64_t Type) {
  return {Base | Type, (~(Size - 1) & kAddressMask) | kValid};
}

inline std::vector<Pair> ValidPairs() {
  std::vector<Pair> Result;
  for (unsigned I = 0; I < kPairs; ++I) {
    if (PairAt(I).Mask & kValid) Result.push_back(PairAt(I));
  }
  return Result;
}

inline void SetAllFixed(uint64_t Value) {
  for (uint32_t Index : kFixedMsrs) Msrs()[Index] = Value;
}

// The MTRR MSRs only, for before/after comparisons.
inline MsrMap MtrrMsrs() {
  MsrMap Result;
  for (const auto& [Index, Value] : Msrs()) {
    if ((Index >= 0x200 && Index < 0x200 + 2 * kPairs) || Index == kDefType || (Index >= 0x250 && Index <= 0x26F)) {
      Result[Index] = Value;
    }
  }
  return Result;
}

// The processor manual's memory type of Address under the MSRs: MTRRs off:
// UC; fixed ranges on and below 1 MB: the fixed type byte; else the
// variable ranges that match: none, the default type; all one type, that
// type; any UC, UC; only WT and WB, WT; any other mix is undefined.
inline std::optional<uint64_t> ReferenceType(const MsrMap& M, uint64_t Address) {
  auto Get = [&M](uint32_t Index) -> uint64_t {
    auto It = M.find(Index);
    return It == M.end() ? 0 : It->second;
  };
  const uint64_t Def = Get(kDefType);
  if (!(Def & kEnable)) return kUC;
  if ((Def & kFixedEnable) && Address < 0x100000) {
    uint32_t Index;
    unsigned Byte;
    if (Address < 0x80000) {
      Index = 0x250, Byte = static_cast<unsigned>(Address >> 16);
    } else if (Address < 0xC0000) {
      Index = 0x258 + static_cast<uint32_t>((Address - 0x80000) >> 17);
      Byte = static_cast<unsigned>(((Address - 0x80000) >> 14) & 7);
    } else {
      Index = 0x268 + static_cast<uint32_t>((Address - 0xC0000) >> 15);
      Byte = static_cast<unsigned>(((Address - 0xC0000) >> 12) & 7);
    }
    return (Get(Index) >> (8 * Byte)) & 0xFF;
  }
  bool Any = false, Uc = false, Wt = false, Wb = false, Other = false;
  uint64_t First = 0;
  bool Mixed = false;
  for (unsigned I = 0; I < kPairs; ++I) {
    const uint64_t Base = Get(0x200 + 2 * I), Mask = Get(0x201 + 2 * I);
    if (!(Mask & kValid)) continue;
    const uint64_t Match = Mask & kAddressMask;
    if ((Address & Match) != (Base & Match)) continue;
    const uint64_t Type = Base & 0xFF;
    if (Any && Type != First) Mixed = true;
    if (!Any) First = Type;
    Any = true;
    Uc |= Type == kUC;
    Wt |= Type == kWT;
    Wb |= Type == kWB;
    Other |= Type != kUC && Type != kWT && Type != kWB;
  }
  if (!Any) return Def & 7;
  if (Uc) return kUC;
  if (!Mixed) return First;
  if (!Other && Wt && Wb) return kWT;
  return std::nullopt;
}

}  // namespace mtrrtest
