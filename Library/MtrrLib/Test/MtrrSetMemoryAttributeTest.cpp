// Cache types by range: fixed MTRRs below 1 MB, variable MTRRs above with
// power-of-two splitting, merging with what is programmed, and the errors.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/MtrrLib.h>

#include "MtrrTestSupport.h"

namespace {

using namespace mtrrtest;

// Ranges are programmed on a simulated processor through MtrrSetMemoryAttribute and checked in two
// ways: by the raw registers, as MSR snapshots or base and mask pairs, and by the type
// MtrrTypeAtAddress then reports. The tests fix the default type before they program a range,
// because it decides how the range is split and whether it needs a pair at all. Refused calls are
// checked by comparing snapshots taken before and after. Table-driven tests that program registers
// reset the machine for each row, so no row builds on another.
constexpr uint64_t k1MB = 0x100000, k256MB = 0x10000000, k1GB = 0x40000000, k2GB = 0x80000000, k4GB = 0x100000000;

// MTRRs on, fixed MTRRs on, the given default type.
void EnableMtrrs(uint64_t DefaultType) { Msrs()[kDefType] = kEnable | kFixedEnable | DefaultType; }

// Equal MSR snapshots cannot tell "not written" from "written with the same value". An unchanged
// flush count can, since a change sequence flushes the caches.
unsigned Wbinvds() { return sim::Machine::Current().Cpu(0).WbinvdCount; }

// Takes the type as a plain integer so that a table can also pass the reserved encodings 2 and 7.
RETURN_STATUS Set(uint64_t Base, uint64_t Length, uint64_t Type) {
  return MtrrSetMemoryAttribute(Base, Length, static_cast<MTRR_MEMORY_CACHE_TYPE>(Type));
}

// Eight pairs less the two reserved for firmware leave 6. With 0x501 there is one pair, fewer than
// the reserve, so the count must be 0 and not wrap below zero.
TEST(MtrrSupport, NeedsCpuidVariablePairsAndFixedRanges) {
  EXPECT_TRUE(IsMtrrSupported());
  EXPECT_EQ(MtrrVariableCountIfSupported(), 8u);
  EXPECT_EQ(MtrrFirmwareVariableCount(), 6u);
  Msrs()[kCap] = 0x008;  // no fixed MTRRs
  EXPECT_FALSE(IsMtrrSupported());
  EXPECT_EQ(MtrrVariableCountIfSupported(), 0u);
  Msrs()[kCap] = 0x100;  // no variable pairs
  EXPECT_FALSE(IsMtrrSupported());
  Msrs()[kCap] = 0x501;
  EXPECT_EQ(MtrrFirmwareVariableCount(), 0u);
  Msrs()[kCap] = 0x508;
  // The capability register is put back to a good value first, so the cleared MTRR feature bit in
  // EDX of CPUID leaf 1 is the only reason left for FALSE.
  sim::Machine::Current().Cpu(0).Cpuid[{1, 0xFFFFFFFF}][3] &= ~(1u << 12);
  EXPECT_FALSE(IsMtrrSupported());
  EXPECT_EQ(Set(k2GB, k1GB, kUC), RETURN_UNSUPPORTED);
}

TEST(MtrrSupport, MoreThanThirtyTwoPairsIsFatal) {
  // The low byte 0x28 asks for 40 pairs. Bit 8 stays set, so IsMtrrSupported passes and
  // MtrrVariableCount reaches its assertion before it clamps the count.
  Msrs()[kCap] = 0x528;
  EXPECT_EQ(sim::StoppedAssertion([] { MtrrVariableCountIfSupported(); }), "VariableMtrrCount <= 32");
}

struct FixedCase {
  const char* Name;
  uint64_t Base, Length, Type;
  std::map<uint32_t, uint64_t> Expected;  // fixed MSRs that change
};

// Each fixed MSR holds eight type bytes, lowest address in the lowest byte. 0x258 starts at
// 0x80000 in 16 KB units, so a range ending at 0x90000 clears its low four bytes. 0xC1000 is the
// second 4 KB unit of 0x268, so only byte 1 becomes 04. In the last case the range starts at
// 0x1000 but byte 0 covers the whole first 64 KB, so the 4 KB before the start changes type too.
TEST(MtrrFixedRanges, TypeBytesOfTheCoveredUnitsOnly) {
  const FixedCase kCases[] = {
    {"legacy video and option ROMs", 0xA0000, 0x60000, kUC,
     {{0x259, 0}, {0x268, 0}, {0x269, 0}, {0x26A, 0}, {0x26B, 0}, {0x26C, 0}, {0x26D, 0}, {0x26E, 0}, {0x26F, 0}}},
    {"across the 64 KB and 16 KB registers", 0, 0x90000, kUC, {{0x250, 0}, {0x258, 0x0606060600000000}}},
    {"one 4 KB unit", 0xC1000, 0x1000, kWT, {{0x268, 0x0606060606060406}}},
    {"a start inside a unit counts from that unit", 0x1000, 0xF000, kWP, {{0x250, 0x0606060606060605}}},
  };
  for (const FixedCase& C : kCases) {
    sim::Machine::Current().Reset();
    SetAllFixed(kAllWriteBack);
    EnableMtrrs(kUC);
    MsrMap Expected = MtrrMsrs();
    for (const auto& [Index, Value] : C.Expected) Expected[Index] = Value;
    EXPECT_EQ(Set(C.Base, C.Length, C.Type), RETURN_SUCCESS) << C.Name;
    EXPECT_EQ(MtrrMsrs(), Expected) << C.Name << ": only those type bytes, and no variable MTRR";
    EXPECT_EQ(MtrrTypeAtAddress(C.Base, nullptr), static_cast<MTRR_MEMORY_CACHE_TYPE>(C.Type)) << C.Name;
  }
}

// An end inside a unit is refused, although a start inside one is accepted. The second call covers
// the first 64 KB unit completely, so it also shows that the valid part is not written before the
// refusal.
TEST(MtrrFixedRanges, RangeEndingInsideAUnitIsRefusedAndChangesNothing) {
  SetAllFixed(kAllWriteBack);
  EnableMtrrs(kUC);
  const MsrMap Before = MtrrMsrs();
  EXPECT_EQ(Set(0x80000, 0x2000, kUC), RETURN_UNSUPPORTED);   // half of a 16 KB unit
  EXPECT_EQ(Set(0x00000, 0x11000, kUC), RETURN_UNSUPPORTED);  // into the second 64 KB unit
  EXPECT_EQ(MtrrMsrs(), Before);
}

TEST(MtrrFixedRanges, UnchangedTypeBytesWriteNothing) {
  SetAllFixed(kAllWriteBack);
  EnableMtrrs(kUC);
  // The range is exactly the eight 4 KB units of 0x268, which are write-back already.
  EXPECT_EQ(Set(0xC0000, 0x8000, kWB), RETURN_SUCCESS);
  EXPECT_EQ(Wbinvds(), 0u) << "no change was opened";
}

// The range ends at 0x110000. The part below 1 MB fills 0x26E and 0x26F; the rest goes to variable
// pairs. Letting those start at 0 is harmless because enabled fixed MTRRs decide the type below 1
// MB.
TEST(MtrrFixedRanges, RangeAcrossOneMegabyteContinuesInVariableMtrrsFromZero) {
  EnableMtrrs(kUC);
  EXPECT_EQ(Set(0xF0000, 0x20000, kWB), RETURN_SUCCESS);
  EXPECT_EQ(Msr(0x26E), kAllWriteBack);
  EXPECT_EQ(Msr(0x26F), kAllWriteBack);
  EXPECT_EQ(Msr(0x26D), 0u);
  // [1 MB, 1 MB + 64 KB) widened to start at 0: 1 MB + 64 KB in two pieces.
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{PairFor(0, k1MB, kWB), PairFor(k1MB, 0x10000, kWB)}));
}

TEST(MtrrVariableRanges, UncachedTopGigabyteBelowFourIsOneMtrr) {
  EnableMtrrs(kWB);
  EXPECT_EQ(Set(3 * k1GB, k1GB, kUC), RETURN_SUCCESS);
  // With 40 address bits, the mask for 1 GB is 0xFFC0000000, and 0x800 is the valid bit. The base
  // carries type 0 in its low byte.
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0xC0000000, 0xFFC0000800}}));
  EXPECT_EQ(MtrrTypeAtAddress(3 * k1GB - 0x1000, nullptr), CacheWriteBack);
  EXPECT_EQ(MtrrTypeAtAddress(4 * k1GB - 0x1000, nullptr), CacheUncacheable);
}

TEST(MtrrVariableRanges, WithoutTheAddressSizeLeafMasksHaveThirtySixBits) {
  // The highest extended leaf is now below 0x80000008, so MtrrAddressMasks falls back to 36 bits.
  // The mask loses its top hex digit, and 1 << 36 becomes the first address that cannot be
  // programmed.
  sim::Machine::Current().Cpu(0).Cpuid[{0x80000000, 0xFFFFFFFF}][0] = 0x80000004;
  EnableMtrrs(kWB);
  EXPECT_EQ(Set(3 * k1GB, k1GB, kUC), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0xC0000000, 0xFC0000800}}));
  EXPECT_EQ(Set(1ULL << 36, k1GB, kUC), RETURN_UNSUPPORTED);
}

// Each piece is as large as the lowest set bit of its start allows: 0xBB800000 gives 8 MB and
// leads to 0xBC000000, which gives 64 MB and leads to 0xC0000000, where the remaining 1 GB fits.
TEST(MtrrVariableRanges, UnalignedStartSplitsByAlignmentThenByPowersOfTwo) {
  EnableMtrrs(kWB);
  // Below 4 GB from 0xBB800000 (pc -m 3000): 8 MB, 64 MB, then 1 GB.
  EXPECT_EQ(Set(0xBB800000, k4GB - 0xBB800000, kUC), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{PairFor(0xBB800000, 0x800000, kUC), PairFor(0xBC000000, 0x4000000, kUC),
                                             PairFor(0xC0000000, k1GB, kUC)}));
}

// Adding up 0x70000000 takes three pairs: 1 GB, 512 MB and 256 MB. Covering 2 GB and cutting the
// top 256 MB with UC takes two, and works because UC wins where pairs overlap.
TEST(MtrrVariableRanges, SubtractiveFormWhenItNeedsFewerMtrrs) {
  EnableMtrrs(kUC);
  EXPECT_EQ(Set(0, 0x70000000, kWB), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{PairFor(0, k2GB, kWB), PairFor(0x70000000, k256MB, kUC)}));
  EXPECT_EQ(MtrrTypeAtAddress(0x6FFFF000, nullptr), CacheWriteBack);
  EXPECT_EQ(MtrrTypeAtAddress(0x70000000, nullptr), CacheUncacheable);
}

TEST(MtrrVariableRanges, SubtractiveFormNeverChangesMemoryBesideTheRange) {
  // Default write-back: cutting UC pieces would make [0x70000000, 2 GB) UC.
  EnableMtrrs(kWB);
  EXPECT_EQ(Set(0, 0x70000000, kWT), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs().size(), 3u);
  EXPECT_EQ(MtrrTypeAtAddress(0x70000000, nullptr), CacheWriteBack);
  EXPECT_EQ(MtrrTypeAtAddress(0x6FFFF000, nullptr), CacheWriteThrough);

  // Default UC, but write-back already programmed in the excess.
  sim::Machine::Current().Reset();
  // Here the default type alone would permit the cut, but a UC piece would override the write-back
  // pair already there. The probe at 0x78000000 lies in the middle of that pair.
  EnableMtrrs(kUC);
  ASSERT_EQ(Set(0x70000000, k256MB, kWB), RETURN_SUCCESS);
  EXPECT_EQ(Set(0, 0x70000000, kWB), RETURN_SUCCESS);
  EXPECT_EQ(MtrrTypeAtAddress(0x78000000, nullptr), CacheWriteBack);
  EXPECT_EQ(MtrrTypeAtAddress(0x1000000, nullptr), CacheWriteBack);
}

// Memory that no pair covers already has the default type, so the call succeeds without using a
// pair or flushing the caches.
TEST(MtrrVariableRanges, DefaultTypeOverNothingChangesNothing) {
  EnableMtrrs(kWB);
  const MsrMap Before = MtrrMsrs();
  EXPECT_EQ(Set(k4GB, 4 * k1GB, kWB), RETURN_SUCCESS);
  EXPECT_EQ(MtrrMsrs(), Before);
  EXPECT_EQ(Wbinvds(), 0u);
}

// A new range is refused where the mix of types has no defined result. Where it has one, the call
// succeeds even if the overlap does not get the type asked: write-back over write-through stays
// write-through.
TEST(MtrrVariableRanges, OverlapRulesByType) {
  struct Case {
    uint64_t Existing, New;
    RETURN_STATUS Status;
    MTRR_MEMORY_CACHE_TYPE InOverlap;
  };
  const Case kCases[] = {
    {kWB, kWC, RETURN_ACCESS_DENIED, CacheWriteBack},
    {kWB, kWP, RETURN_ACCESS_DENIED, CacheWriteBack},
    {kWC, kWT, RETURN_ACCESS_DENIED, CacheWriteCombining},
    {kWB, kWT, RETURN_SUCCESS, CacheWriteThrough},
    {kWT, kWB, RETURN_SUCCESS, CacheWriteThrough},
    {kWB, kUC, RETURN_SUCCESS, CacheUncacheable},
    {kWC, kUC, RETURN_SUCCESS, CacheUncacheable},
  };
  for (const Case& C : kCases) {
    sim::Machine::Current().Reset();
    EnableMtrrs(kUC);
    SetPair(0, 0, k4GB, C.Existing);
    const MsrMap Before = MtrrMsrs();
    EXPECT_EQ(Set(k1GB, k1GB, C.New), C.Status) << C.Existing << " then " << C.New;
    if (C.Status != RETURN_SUCCESS) {
      EXPECT_EQ(MtrrMsrs(), Before) << "a refused range writes nothing";
    }
    EXPECT_EQ(MtrrTypeAtAddress(k1GB, nullptr), C.InOverlap) << C.Existing << " then " << C.New;
    // 3 GB is inside the existing 4 GB range but outside the new one, so it must keep the existing
    // type in refused and accepted cases alike.
    EXPECT_EQ(MtrrTypeAtAddress(3 * k1GB, nullptr), static_cast<MTRR_MEMORY_CACHE_TYPE>(C.Existing));
  }
}

TEST(MtrrVariableRanges, SameTypeRangesMergeIntoOne) {
  EnableMtrrs(kUC);
  ASSERT_EQ(Set(k1GB, k1GB, kWB), RETURN_SUCCESS);
  // The second range is [1.75 GB, 2.75 GB). On its own it would need three more pairs, four in
  // all; merged with the first, the union needs three.
  ASSERT_EQ(Set(k2GB - k256MB, k1GB, kWB), RETURN_SUCCESS);  // overlaps the first
  // The union [1 GB, 2.75 GB): 1 GB by alignment, then 512 MB and 256 MB.
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{PairFor(k1GB, k1GB, kWB), PairFor(k2GB, 2 * k256MB, kWB),
                                             PairFor(k2GB + 2 * k256MB, k256MB, kWB)}));
  // Already covered: nothing to do.
  const MsrMap Before = MtrrMsrs();
  EXPECT_EQ(Set(k1GB + k256MB, k256MB, kWB), RETURN_SUCCESS);
  EXPECT_EQ(MtrrMsrs(), Before);
}

// Write-through and write-combining may not overlap, yet this call succeeds, because a pair with
// exactly the same range is replaced instead of combined.
TEST(MtrrVariableRanges, ExactlyTheSameRangeOfAnotherTypeIsReplaced) {
  EnableMtrrs(kUC);
  ASSERT_EQ(Set(3 * k1GB, k1GB, kWT), RETURN_SUCCESS);
  EXPECT_EQ(Set(3 * k1GB, k1GB, kWC), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{PairFor(3 * k1GB, k1GB, kWC)}));
  // Replaced by the default type: the MTRR is simply freed.
  EXPECT_EQ(Set(3 * k1GB, k1GB, kUC), RETURN_SUCCESS);
  EXPECT_TRUE(ValidPairs().empty());
}

TEST(MtrrVariableRanges, RunningOutOfMtrrsWritesNothing) {
  EnableMtrrs(kUC);
  SetAllFixed(kAllWriteBack);
  // Six pairs are all that firmware may use. The 3 GB gaps between the ranges keep them from
  // merging, so each one holds a pair.
  for (unsigned I = 0; I < 6; ++I) {
    ASSERT_EQ(Set(k4GB * (I + 1), k1GB, kWB), RETURN_SUCCESS);
  }
  const MsrMap Before = MtrrMsrs();
  const unsigned WbinvdsBefore = Wbinvds();
  EXPECT_EQ(Set(k1GB, k1GB, kWB), RETURN_OUT_OF_RESOURCES);
  // The fixed part of a range that also needs a variable MTRR stays unwritten too.
  EXPECT_EQ(Set(0xF0000, 0x20000, kWT), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(MtrrMsrs(), Before);
  EXPECT_EQ(Wbinvds(), WbinvdsBefore);
  // The last two pairs are never the firmware's.
  EXPECT_EQ(PairAt(6).Mask & kValid, 0u);
  EXPECT_EQ(PairAt(7).Mask & kValid, 0u);
}

TEST(MtrrVariableRanges, OneRangeNeedingTooManyMtrrs) {
  // Six steps, from 4 KB to 128 KB, only reach 0x10040000, while the range ends at 0x17F80000.
  EnableMtrrs(kUC);
  // From 256 MB + 4 KB: alignment steps of 4 KB, 8 KB, 16 KB ... more than 6.
  EXPECT_EQ(Set(0x10001000, 0x7F7F000, kWB), RETURN_OUT_OF_RESOURCES);
  EXPECT_TRUE(ValidPairs().empty());
}

// Pairs 0 and 2 are taken, so the three pieces go into 1, 3 and 4 in address order, and the
// occupied pairs are neither moved nor rewritten.
TEST(MtrrVariableRanges, ProgramsIntoFreePairsAroundOthers) {
  EnableMtrrs(kUC);
  SetPair(0, k4GB, k4GB, kWB);
  SetPair(2, 2 * k4GB, k4GB, kWB);
  EXPECT_EQ(Set(0xBB800000, k4GB - 0xBB800000, kWT), RETURN_SUCCESS);
  EXPECT_EQ(PairAt(0), PairFor(k4GB, k4GB, kWB));
  EXPECT_EQ(PairAt(1), PairFor(0xBB800000, 0x800000, kWT));
  EXPECT_EQ(PairAt(2), PairFor(2 * k4GB, k4GB, kWB));
  EXPECT_EQ(PairAt(3), PairFor(0xBC000000, 0x4000000, kWT));
  EXPECT_EQ(PairAt(4), PairFor(0xC0000000, k1GB, kWT));
}

TEST(MtrrVariableRanges, ArgumentsOutsideWhatMtrrsCanHold) {
  struct Case {
    uint64_t Base, Length, Type;
    RETURN_STATUS Status;
  };
  const Case kCases[] = {
    {k1GB, 0, kUC, RETURN_INVALID_PARAMETER},
    {k1GB, k1GB, 2, RETURN_INVALID_PARAMETER},  // reserved type
    {k1GB, k1GB, 7, RETURN_INVALID_PARAMETER},
    {k1GB + 0x800, k1GB, kUC, RETURN_UNSUPPORTED},
    {k1GB, 0x1800, kUC, RETURN_UNSUPPORTED},
    {kTop, k1GB, kUC, RETURN_UNSUPPORTED},  // beyond the 40 address bits
    // Both inside the address bits, but the end is past the top: the upper
    // pieces would wrap onto low memory.
    {kTop - k1GB, 2 * k1GB, kUC, RETURN_UNSUPPORTED},
  };
  EnableMtrrs(kWB);
  const MsrMap Before = MtrrMsrs();
  for (const Case& C : kCases) {
    EXPECT_EQ(Set(C.Base, C.Length, C.Type), C.Status) << std::hex << C.Base << " " << C.Length << " " << C.Type;
  }
  EXPECT_EQ(MtrrMsrs(), Before);
  // The end of a range is exclusive, so it may equal kTop; only an end beyond it is refused.
  EXPECT_EQ(Set(kTop - k1GB, k1GB, kUC), RETURN_SUCCESS) << "the last gigabyte itself is fine";
}

// Programming a range turns both enable bits on even if they were off, and keeps the default type.
// CR4 and the interrupt flag come back as they were, while the cache-disable bits 0x60000000 in
// CR0 end up clear.
TEST(MtrrVariableRanges, ChangeLeavesMtrrsEnabledAndTheProcessorAsItWas) {
  Msrs()[kDefType] = kUC;  // MTRRs off, as at reset
  auto& Cpu = sim::Machine::Current().Cpu(0);
  Cpu.Cr[4] = 0x6A0;  // global pages on
  Cpu.Eflags |= 0x200;
  const uint64_t Cr0 = Cpu.Cr[0];
  EXPECT_EQ(Set(k2GB, k2GB, kWB), RETURN_SUCCESS);
  EXPECT_EQ(Msr(kDefType), kEnable | kFixedEnable);
  EXPECT_EQ(Cpu.Cr[4], 0x6A0u);
  EXPECT_EQ(Cpu.Cr[0], Cr0 & ~uint64_t{0x60000000});
  EXPECT_NE(Cpu.Eflags & 0x200, 0u);
  EXPECT_GE(Wbinvds(), 2u);
}

}  // namespace
