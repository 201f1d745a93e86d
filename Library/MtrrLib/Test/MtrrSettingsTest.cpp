// The whole record, the change sequence, the effective type of an address
// against an independent model, and the range walk behind the dump.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include <Library/MtrrLib.h>

#include "../MtrrLibInternal.h"
#include "MtrrTestSupport.h"

namespace {

using namespace mtrrtest;

// Register contents, some made by hand and some random, are put through the whole-record calls,
// the begin and end of a change, the type lookup, range programming and the range walk. Hand-made
// cases pin exact values. Random cases take a snapshot of the MSRs and compare the library with
// ReferenceType, which works from the snapshot alone and gives no answer where the type is
// undefined. Fixed seeds make a failure repeat from run to run, and minimum counts at the end
// catch a test that skipped nearly everything.
constexpr uint64_t k1MB = 0x100000, k1GB = 0x40000000, k4GB = 0x100000000;

RETURN_STATUS Set(uint64_t Base, uint64_t Length, uint64_t Type) {
  return MtrrSetMemoryAttribute(Base, Length, static_cast<MTRR_MEMORY_CACHE_TYPE>(Type));
}

// The record is read on processor 0 and written on processor 1, which has its own MSRs, control
// registers and flush count. Equal snapshots therefore prove that the values travelled through the
// record.
TEST(MtrrSettings, RecordCarriesEveryMtrrToAnotherProcessor) {
  sim::Machine& M = sim::Machine::Current();
  M.SetProcessorCount(2);
  // Each fixed MSR gets a different low byte, so a skipped or swapped register shows up. These are
  // patterns to copy, not meaningful cache types; register 10 ends in 0A.
  for (unsigned I = 0; I < 11; ++I) Msrs()[kFixedMsrs[I]] = 0x0101010101010100ULL + I;
  for (unsigned I = 0; I < kPairs; ++I) SetPair(I, k4GB * (I + 1), k1GB, I % 2 ? kWB : kWT);
  Msrs()[kDefType] = kEnable | kFixedEnable | kWB;
  MTRR_SETTINGS Settings;
  EXPECT_EQ(MtrrGetAllMtrrs(&Settings), &Settings);
  EXPECT_EQ(Settings.Fixed.Mtrr[10], 0x010101010101010AULL);
  EXPECT_EQ(Settings.Variables.Mtrr[7].Base, 8 * k4GB | kWB);
  EXPECT_EQ(Settings.MtrrDefType, kEnable | kFixedEnable | kWB);
  const MsrMap Source = MtrrMsrs();

  M.SetCurrentCpu(1);
  M.Cpu(1).Eflags |= 0x200;
  EXPECT_EQ(MtrrSetAllMtrrs(&Settings), &Settings);
  EXPECT_EQ(MtrrMsrs(), Source);
  // With eight pairs the last mask is MSR 0x20F. A write to a ninth pair would leave an entry for
  // 0x210 in the map.
  EXPECT_EQ(Msrs().count(0x200 + 2 * kPairs), 0u) << "only the pairs the processor has";
  EXPECT_EQ(M.Cpu(1).Cr[0] & 0x60000000, 0u) << "caches on again";
  EXPECT_NE(M.Cpu(1).Eflags & 0x200, 0u) << "interrupts as they were";
  EXPECT_GE(M.Cpu(1).WbinvdCount, 2u);
  EXPECT_EQ(M.Cpu(0).WbinvdCount, 0u) << "only the calling processor changes";
  M.SetCurrentCpu(0);
}

// The default-type register is taken from the record as it stands. This differs from
// MtrrSetMemoryAttribute, which leaves the MTRRs enabled even if they were off before.
TEST(MtrrSettings, WritingAKeptRecordWithMtrrsOffLeavesThemOff) {
  MTRR_SETTINGS Settings;
  MtrrGetAllMtrrs(&Settings);
  Settings.MtrrDefType = kWB;  // enable bits clear
  MtrrSetAllMtrrs(&Settings);
  EXPECT_EQ(Msr(kDefType), kWB);
}

TEST(MtrrSettings, WithoutMtrrsTheRecordIsLeftAlone) {
  Msrs()[kCap] = 0;
  MTRR_SETTINGS Settings;
  // An arbitrary marker: if the read filled the record it would be gone, and if the write went
  // through it would appear in the default-type MSR.
  Settings.MtrrDefType = 0x1234;
  MtrrGetAllMtrrs(&Settings);
  EXPECT_EQ(Settings.MtrrDefType, 0x1234u);
  MtrrSetAllMtrrs(&Settings);
  EXPECT_EQ(Msr(kDefType), 0u);
}

// Begin saves the processor state in the context and the matching end restores it, so both calls
// need the same context. Between them only the enable bits of the default-type register are
// cleared; the type stays.
TEST(MtrrChange, CachesInterruptsGlobalPagesAndMtrrsAreOffDuringTheChange) {
  auto& Cpu = sim::Machine::Current().Cpu(0);
  Cpu.Cr[0] = 0x80000011;
  Cpu.Cr[4] = 0x6A0;
  Cpu.Eflags |= 0x200;
  Msrs()[kDefType] = kEnable | kFixedEnable | kWB;
  MTRR_CONTEXT Context;
  MtrrBeginChange(&Context);
  EXPECT_EQ(Cpu.Cr[0] & 0x60000000, 0x40000000u) << "no-fill mode: CD set, NW clear";
  EXPECT_EQ(Cpu.Cr[4] & 0x80, 0u);
  EXPECT_EQ(Cpu.Eflags & 0x200, 0u);
  EXPECT_EQ(Msr(kDefType), kWB);
  EXPECT_EQ(Cpu.WbinvdCount, 1u);
  MtrrEndChange(&Context);
  EXPECT_EQ(Msr(kDefType), kEnable | kFixedEnable | kWB);
  EXPECT_EQ(Cpu.Cr[0], 0x80000011u);
  EXPECT_EQ(Cpu.Cr[4], 0x6A0u);
  EXPECT_NE(Cpu.Eflags & 0x200, 0u);

  // Begin has cleared the enable bits and this end does not set them again. A caller that uses it
  // must write the default-type register itself before ending the change.
  MtrrBeginChange(&Context);
  MtrrEndChangeRestoreCache(&Context);
  EXPECT_EQ(Msr(kDefType), kWB) << "the restoring end leaves the default-type register as written";
  EXPECT_EQ(Cpu.Cr[0], 0x80000011u);
}

// Ranges are nested in one 4 GB write-back range, so the answers show which source wins. Address
// 0x10000 is asked three times: UC with MTRRs off, write-protected from byte 1 of the first fixed
// register, and write-back from pair 0 once the fixed MTRRs are off.
TEST(MtrrTypeAtAddress, DisabledFixedAndVariableCases) {
  MTRR_SETTINGS S{};
  S.Fixed.Mtrr[0] = 0x0000000000000500ULL;  // 64 KB - 128 KB write-protected
  S.Variables.Mtrr[0] = {0 | kWB, (~(k4GB - 1) & kAddressMask) | kValid};
  S.Variables.Mtrr[1] = {3 * k1GB | kUC, (~(k1GB - 1) & kAddressMask) | kValid};
  S.Variables.Mtrr[2] = {k1GB | kWT, (~(k1GB - 1) & kAddressMask) | kValid};
  S.Variables.Mtrr[3] = {8 * k4GB | 2, (~(k1GB - 1) & kAddressMask) | kValid};  // reserved type
  // Without the valid bit the pair must be ignored, so 0x80000000 still reads write-back from pair
  // 0.
  S.Variables.Mtrr[4] = {2 * k1GB | kWC, (~(k1GB - 1) & kAddressMask)};         // not valid
  struct Case {
    uint64_t DefType, Address;
    MTRR_MEMORY_CACHE_TYPE Type;
  };
  const Case kCases[] = {
    {kFixedEnable | kWB, 0x10000, CacheUncacheable},  // MTRRs off
    {kEnable | kFixedEnable | kWC, 0x10000, CacheWriteProtected},
    {kEnable | kFixedEnable | kWC, 0x00000, CacheUncacheable},
    {kEnable | kWC, 0x10000, CacheWriteBack},  // fixed off: the variable range
    {kEnable | kWC, 0x80000000, CacheWriteBack},
    {kEnable | kWC, 0xC0000000, CacheUncacheable},
    {kEnable | kWC, 0x40000000, CacheWriteThrough},
    {kEnable | kWC, 5 * k4GB, CacheWriteCombining},  // no range: the default
    {kEnable | kWP, 8 * k4GB, CacheWriteProtected},  // reserved type: the default
  };
  for (const Case& C : kCases) {
    S.MtrrDefType = C.DefType;
    EXPECT_EQ(MtrrTypeAtAddress(C.Address, &S), C.Type) << std::hex << C.DefType << " " << C.Address;
  }
}

// The value 7 has two roles here. As an input it means no type yet, so the other operand comes
// back unchanged; as a result of two real types it marks a mix that has no defined outcome.
TEST(MtrrTypeAtAddress, PrecedenceTableOfTwoTypes) {
  const uint64_t Types[] = {kUC, kWC, kWT, kWP, kWB, 7};
  for (uint64_t A : Types) {
    for (uint64_t B : Types) {
      uint64_t Expected;
      if (A == 7 || B == 7) {
        Expected = A == 7 ? B : A;
      } else if (A == B) {
        Expected = A;
      } else if (A == kUC || B == kUC) {
        Expected = kUC;
      } else if ((A == kWT && B == kWB) || (A == kWB && B == kWT)) {
        Expected = kWT;
      } else {
        Expected = 7;
      }
      EXPECT_EQ(MtrrTypePrecedence(A, B), Expected) << A << " with " << B;
    }
  }
}

// Random MTRR settings: overlapping power-of-two ranges (often nested in
// one another), random fixed type bytes, every enable combination. The
// library's answer must match the model wherever the model is defined.
TEST(MtrrTypeAtAddress, MatchesTheReferenceModelOnRandomSettings) {
  std::mt19937_64 Random(20261221);
  const uint64_t Types[] = {kUC, kWC, kWT, kWP, kWB};
  auto AnyType = [&] { return Types[Random() % 5]; };
  unsigned Compared = 0;
  for (unsigned Round = 0; Round < 400; ++Round) {
    sim::Machine::Current().Reset();
    for (uint32_t Index : kFixedMsrs) {
      uint64_t Value = 0;
      // The types are 64-bit values, so the shift by up to 56 bits loses nothing.
      for (unsigned Byte = 0; Byte < 8; ++Byte) Value |= AnyType() << (8 * Byte);
      Msrs()[Index] = Value;
    }
    Msrs()[kDefType] = (Random() % 4 == 0 ? 0 : kEnable) | (Random() % 2 ? kFixedEnable : 0) | AnyType();
    // These are the first and last pages of the 64 KB, 16 KB and 4 KB fixed areas, the first page
    // that only variable pairs cover, and the last page of the address space.
    std::vector<uint64_t> Probes = {0, 0x7F000, 0x80000, 0xBF000, 0xC0000, 0xFF000, k1MB, kTop - 0x1000};
    for (unsigned I = 0; I < kPairs; ++I) {
      if (Random() % 4 == 0) continue;
      // Gives 12 to 39 bits, which is 4 KB up to 512 GB, half of the 40-bit address space.
      const unsigned SizeBits = 12 + Random() % 28;
      // A pair can only describe a range aligned to its own size, so the low SizeBits of the
      // random base are cleared.
      uint64_t Base = (Random() % kTop) & ~((1ULL << SizeBits) - 1);
      if (I > 0 && Random() % 2) {
        // Rounding the previous base down to the new size makes one range contain the other, an
        // overlap that independent random bases would seldom give.
        Base = PairAt(I - 1).Base & kAddressMask & ~((1ULL << SizeBits) - 1);  // near the last one
      }
      SetPair(I, Base, uint64_t{1} << SizeBits, AnyType());
      const uint64_t Size = uint64_t{1} << SizeBits;
      // The first page, the last page and the first page after the range catch a mask that is off
      // by one step. Base + Size can equal kTop, which the loop below skips.
      for (uint64_t Edge : {Base, Base + Size - 0x1000, Base + Size}) Probes.push_back(Edge);
    }
    for (unsigned I = 0; I < 32; ++I) Probes.push_back((Random() % kTop) & ~0xFFFULL);
    const MsrMap Now = MtrrMsrs();
    MTRR_SETTINGS Settings;
    MtrrGetAllMtrrs(&Settings);
    for (uint64_t Address : Probes) {
      if (Address >= kTop) continue;
      const std::optional<uint64_t> Expected = ReferenceType(Now, Address);
      if (!Expected) continue;
      ++Compared;
      ASSERT_EQ(MtrrTypeAtAddress(Address, &Settings), static_cast<MTRR_MEMORY_CACHE_TYPE>(*Expected))
          << "round " << Round << " address 0x" << std::hex << Address;
      // A null record must give the same answer from the live registers as the record just read
      // from them.
      ASSERT_EQ(MtrrTypeAtAddress(Address, nullptr), static_cast<MTRR_MEMORY_CACHE_TYPE>(*Expected));
    }
  }
  EXPECT_GT(Compared, 4000u);
}

// Random MtrrSetMemoryAttribute calls, judged by the model on the MSRs
// before and after each call: memory outside the range keeps its type; a
// refused call writes nothing; inside the range, memory that no variable
// MTRR covered before gets the type asked, and UC always gets UC.
TEST(MtrrSetMemoryAttribute, RandomRangesKeepTheMemoryMapConsistent) {
  std::mt19937_64 Random(0x3A7);
  const uint64_t Types[] = {kUC, kWC, kWT, kWP, kWB};
  unsigned Programmed = 0, Refused = 0;
  for (unsigned Round = 0; Round < 150; ++Round) {
    // The machine is reset once a round, not once a call, so up to eight ranges pile up and run
    // into merging, refusals and a shortage of pairs.
    sim::Machine::Current().Reset();
    SetAllFixed(kAllWriteBack);
    const uint64_t DefaultType = Random() % 2 ? kUC : kWB;
    Msrs()[kDefType] = kEnable | kFixedEnable | DefaultType;
    for (unsigned Call = 0; Call < 8; ++Call) {
      const uint64_t Unit = 1ULL << (20 + Random() % 12);  // 1 MB .. 2 GB
      // The base is at least one unit, so at least 1 MB, and the fixed MTRRs are never involved.
      // The highest possible end is 62 GB, far below the top.
      const uint64_t Base = Unit * (1 + Random() % 24);
      // Taking off half a unit gives ends that need more pieces. The length stays at least 512 KB
      // and page aligned, so argument errors cannot occur and only the two statuses accepted below
      // may come back.
      const uint64_t Length = Unit * (1 + Random() % 7) - (Random() % 4 == 0 ? Unit / 2 : 0);
      const uint64_t Type = Types[Random() % 5];
      const MsrMap Before = MtrrMsrs();
      std::vector<Pair> PairsBefore = ValidPairs();
      const RETURN_STATUS Status = Set(Base, Length, Type);
      const MsrMap After = MtrrMsrs();
      if (Status != RETURN_SUCCESS) {
        ASSERT_TRUE(Status == RETURN_OUT_OF_RESOURCES || Status == RETURN_ACCESS_DENIED) << Status;
        ASSERT_EQ(After, Before);
        ++Refused;
        continue;
      }
      ++Programmed;
      std::set<uint64_t> Probes = {Base, Base + Length - 0x1000, Base - 0x1000, Base + Length, 0, k1MB};
      // Edges come from both snapshots, because a pair that was removed or resized can leave a
      // wrong type at its old borders as well as at its new ones.
      for (const MsrMap* M : {&Before, &After}) {
        for (unsigned I = 0; I < kPairs; ++I) {
          const uint64_t Mask = M->count(0x201 + 2 * I) ? M->at(0x201 + 2 * I) : 0;
          if (!(Mask & kValid)) continue;
          const uint64_t Start = M->at(0x200 + 2 * I) & kAddressMask;
          // The size is the inverted mask within 40 bits, plus one: 0xFFC0000000 gives 0x3FFFFFFF
          // + 1, which is 1 GB.
          const uint64_t Size = ((~(Mask & kAddressMask)) & (kTop - 1)) + 1;
          // Start - 0x1000 wraps to a huge value when Start is 0, and the kTop check below drops
          // it.
          for (uint64_t Edge : {Start - 0x1000, Start, Start + Size - 0x1000, Start + Size}) Probes.insert(Edge);
        }
      }
      // Random probes stay below 128 GB, near the ranges, since most of the full 1 TB would never
      // be touched.
      for (unsigned I = 0; I < 24; ++I) Probes.insert((Random() % (32 * k4GB)) & ~0xFFFULL);
      for (uint64_t Address : Probes) {
        if (Address >= kTop) continue;
        const auto Old = ReferenceType(Before, Address), New = ReferenceType(After, Address);
        const bool Inside = Address >= Base && Address < Base + Length;
        const std::string Where = "round " + std::to_string(Round) + " call " + std::to_string(Call) + " address " +
                                  std::to_string(Address) + " range " + std::to_string(Base) + "+" +
                                  std::to_string(Length) + " type " + std::to_string(Type);
        if (!Inside) {
          // Compares the optionals themselves, so memory whose type was undefined before must also
          // stay undefined.
          ASSERT_EQ(New, Old) << "memory outside the range changed: " << Where;
          continue;
        }
        // A call that would create an undefined mix has to be refused, so after a success each
        // probe in the range must have a type.
        ASSERT_TRUE(New.has_value()) << Where;
        if (Type == kUC) {
          ASSERT_EQ(*New, kUC) << Where;
        }
        MTRR_SETTINGS Settings{};
        for (unsigned I = 0; I < PairsBefore.size(); ++I) Settings.Variables.Mtrr[I] = {PairsBefore[I].Base, PairsBefore[I].Mask};
        Settings.MtrrDefType = kEnable;  // no fixed ranges: ask only the variable ones
        bool CoveredBefore = false;
        for (const Pair& P : PairsBefore) {
          const uint64_t Match = P.Mask & kAddressMask;
          // An address belongs to a pair when it agrees with the base in each bit the mask
          // selects.
          CoveredBefore |= (Address & Match) == (P.Base & Match);
        }
        if (!CoveredBefore && Address >= k1MB) {
          // Only uncovered memory is held to the type asked. Under an older pair the combined type
          // may rightly differ, as with write-back asked over write-through.
          ASSERT_EQ(*New, Type) << "uncovered memory did not get the type asked: " << Where;
        }
      }
    }
  }
  EXPECT_GT(Programmed, 300u);
  EXPECT_GT(Refused, 50u);
}

// End is the last address of the stretch, not the one after it.
struct Stretch {
  uint64_t Type, Start, End;
  bool operator==(const Stretch&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Stretch& S) {
  return Out << MtrrTypeShortName(S.Type) << ":" << std::hex << S.Start << "-" << S.End;
}

// The walk hands its context pointer back untouched, so the caller passes the vector there and
// keeps it alive until the walk returns.
void Collect(VOID* Context, UINT64 Type, UINT64 Start, UINT64 End) {
  static_cast<std::vector<Stretch>*>(Context)->push_back({Type, Start, End});
}

// 0x259 covers 0xA0000 to 0xBFFFF and 0x268 to 0x26F cover the rest up to 1 MB, so nine registers
// join into one UC stretch. The write-through pair inside the UC gigabyte leaves no trace, and the
// stretches run without gaps from 0 to the top of the 40 bits.
TEST(MtrrDump, RangesJoinEqualTypesAcrossFixedAndVariableMtrrs) {
  SetAllFixed(kAllWriteBack);
  Msrs()[0x259] = 0;
  for (uint32_t Index = 0x268; Index <= 0x26F; ++Index) Msrs()[Index] = 0;
  Msrs()[kDefType] = kEnable | kFixedEnable | kWB;
  SetPair(0, 3 * k1GB, k1GB, kUC);
  SetPair(1, 0xC8000000, 0x1000000, kWT);  // inside the UC range: UC wins
  SetPair(2, 8 * k4GB, k4GB, kWT);
  MTRR_SETTINGS Settings;
  MtrrGetAllMtrrs(&Settings);
  std::vector<Stretch> Ranges;
  MtrrWalkRanges(&Settings, Collect, &Ranges);
  EXPECT_EQ(Ranges, (std::vector<Stretch>{{kWB, 0, 0x9FFFF},
                                          {kUC, 0xA0000, 0xFFFFF},
                                          {kWB, 0x100000, 0xBFFFFFFF},
                                          {kUC, 0xC0000000, 0xFFFFFFFF},
                                          {kWB, 0x100000000, 0x7FFFFFFFF},
                                          {kWT, 0x800000000, 0x8FFFFFFFF},
                                          {kWB, 0x900000000, 0xFFFFFFFFFF}}));
  MtrrDebugPrintAllMtrrs();  // at a level that is not printed
  EXPECT_EQ(sim::Machine::Current().DebugLog().find("MTRR"), std::string::npos);
}

TEST(MtrrDump, ShortNamesByType) {
  const char* kNames[] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*", "R*"};
  // Encodings 2, 3 and 7 are reserved. The loop goes on to 8, which does not fit the three-bit
  // type field and must still give a name.
  for (uint64_t Type = 0; Type < 9; ++Type) EXPECT_STREQ(MtrrTypeShortName(Type), kNames[Type]);
}

}  // namespace
