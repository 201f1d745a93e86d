// 64-bit arithmetic, bit scans and byte swaps against the compiler's own
// operations, over edge values and a fixed pseudo-random sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <Library/BaseLibCore.h>

#include <TestMain/DeathPattern.h>

namespace {

// Returns 215 values: 15 fixed edge cases and 200 random ones. Zero is among them, so a caller
// that divides or scans bits has to treat it separately.
std::vector<UINT64> SampleValues() {
  std::vector<UINT64> Values = {0, 1, 2, 3, 0x7F, 0x80, 0xFF, 0x100, 0xFFFFFFFFULL, 0x100000000ULL, 0x100000001ULL,
                                0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, MAX_UINT64, MAX_UINT64 - 1};
  // The seed is a constant and the standard fixes this generator's output, so a failing value
  // comes up again on the next run.
  std::mt19937_64 Random(20261221);
  for (int Index = 0; Index < 200; Index++) {
    UINT64 Value = Random();
    // Half of the raw draws have bit 63 set and small ones hardly occur. A shift of 60, for
    // instance, leaves a value from 0 to 15.
    Values.push_back(Value >> (Random() % 64));  // every magnitude
  }
  return Values;
}

TEST(BaseLibArithmetic, MultipliesAndDividesMatchWideArithmetic) {
  const std::vector<UINT64> Values = SampleValues();
  for (UINT64 Left : Values) {
    for (UINT64 Right : Values) {
      // Left is widened before the multiplication, as a 64-bit product would already have lost its
      // high half. The casts below then keep the result modulo 2^64.
      const unsigned __int128 Product = (unsigned __int128)Left * Right;
      ASSERT_EQ(MultU64x64(Left, Right), (UINT64)Product) << Left << " * " << Right;
      ASSERT_EQ(MultU64x32(Left, (UINT32)Right), (UINT64)((unsigned __int128)Left * (UINT32)Right));
      if (Right != 0) {
        UINT64 Remainder64 = 0;
        ASSERT_EQ(DivU64x64Remainder(Left, Right, &Remainder64), Left / Right);
        ASSERT_EQ(Remainder64, Left % Right);
      }
      // This needs its own test, since 0x100000000 is not zero but its low 32 bits are, and they
      // are the divisor here.
      if ((UINT32)Right != 0) {
        UINT32 Remainder32 = 0;
        ASSERT_EQ(DivU64x32(Left, (UINT32)Right), Left / (UINT32)Right);
        ASSERT_EQ(DivU64x32Remainder(Left, (UINT32)Right, &Remainder32), Left / (UINT32)Right);
        ASSERT_EQ(Remainder32, Left % (UINT32)Right);
      }
    }
  }
  // The remainder pointer may be null. 7 * 142857142857 is 999999999999, which leaves 2
  // unreported.
  EXPECT_EQ(DivU64x32Remainder(1000000000001ULL, 7, nullptr), 142857142857ULL);
  EXPECT_EQ(DivU64x64Remainder(MAX_UINT64, 0x100000001ULL, nullptr), 0xFFFFFFFFULL);
}

TEST(BaseLibArithmetic, Shifts) {
  for (UINT64 Value : SampleValues()) {
    // The count stops at 63 because a shift by 64 is undefined for the expected value and asserts
    // in the routines.
    for (UINTN Count = 0; Count < 64; Count++) {
      ASSERT_EQ(LShiftU64(Value, Count), Value << Count);
      ASSERT_EQ(RShiftU64(Value, Count), Value >> Count);
    }
  }
}

TEST(BaseLibArithmetic, BitScansAndPowersOfTwo) {
  for (UINT64 Value : SampleValues()) {
    // The builtins are undefined for zero, hence the separate -1. For 0x100 there are 55 leading
    // zeros, and 63 - 55 gives bit 8.
    const INTN High = Value == 0 ? -1 : 63 - __builtin_clzll(Value);
    const INTN Low = Value == 0 ? -1 : __builtin_ctzll(Value);
    ASSERT_EQ(HighestSetBit64(Value), High) << Value;
    ASSERT_EQ(LowestSetBit64(Value), Low) << Value;
    ASSERT_EQ(PowerOfTwoFloor64(Value), Value == 0 ? 0 : 1ULL << High) << Value;
    // Truncation also brings zero to the 32-bit scans from nonzero samples such as 0x100000000.
    const UINT32 Low32 = (UINT32)Value;
    ASSERT_EQ(HighestSetBit32(Low32), Low32 == 0 ? -1 : 31 - __builtin_clz(Low32));
    ASSERT_EQ(PowerOfTwoFloor32(Low32), Low32 == 0 ? 0 : 1U << (31 - __builtin_clz(Low32)));
  }
  EXPECT_EQ(HighestSetBit64(1ULL << 32), 32);
  EXPECT_EQ(HighestSetBit32(0), -1);
  EXPECT_EQ(PowerOfTwoFloor64(0x3000), 0x2000u);
}

TEST(BaseLibArithmetic, ByteSwaps) {
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(ByteSwap32(0x12345678), 0x78563412u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708ULL), 0x0807060504030201ULL);
  for (UINT64 Value : SampleValues()) {
    ASSERT_EQ(ByteSwap64(Value), __builtin_bswap64(Value));
    ASSERT_EQ(ByteSwap32((UINT32)Value), __builtin_bswap32((UINT32)Value));
    ASSERT_EQ(ByteSwap16((UINT16)Value), __builtin_bswap16((UINT16)Value));
  }
}

TEST(BaseLibArithmeticDeathTest, Preconditions) {
  // Each death statement runs in a child process, so the test goes on to the next one after the
  // assertion ends it.
  EXPECT_DEATH(LShiftU64(1, 64), AssertText("Count < 64"));
  EXPECT_DEATH(RShiftU64(1, 64), AssertText("Count < 64"));
  EXPECT_DEATH(DivU64x32(1, 0), AssertText("Divisor != 0"));
  EXPECT_DEATH(DivU64x64Remainder(1, 0, nullptr), AssertText("Divisor != 0"));
}

}  // namespace
