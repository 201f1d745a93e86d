// Bit fields, sums and checksums, and unaligned access.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include <Library/BaseLibCore.h>

#include <TestMain/DeathPattern.h>

namespace {

// Both ends are inclusive: bits 4 to 7 give ((1 << 4) - 1) << 4 = 0xF0. The full field 0 to 63 is
// a separate case because its width would need a shift by 64, which is undefined.
UINT64 FieldMask(UINTN Start, UINTN End) { return (End - Start == 63) ? MAX_UINT64 : ((1ULL << (End - Start + 1)) - 1) << Start; }

TEST(BaseLibBitField, KnownValues) {
  EXPECT_EQ(BitFieldRead32(0x12345678, 8, 15), 0x56u);
  EXPECT_EQ(BitFieldRead32(0x80000000, 31, 31), 1u);
  EXPECT_EQ(BitFieldRead32(0xFFFFFFFF, 0, 31), 0xFFFFFFFFu);
  EXPECT_EQ(BitFieldWrite64(0xFFFF, 4, 7, 0), 0xFF0Fu);
  EXPECT_EQ(BitFieldRead64(MAX_UINT64, 0, 63), MAX_UINT64);
  EXPECT_EQ(BitFieldWrite64(0, 60, 63, 0xA), 0xA000000000000000ULL);
  EXPECT_EQ(BitFieldOr64(0x1, 4, 7, 0xF), 0xF1u);
  // Only the field is combined: 0xF & 0x5 is 5, while the low four bits stay 0xF.
  EXPECT_EQ(BitFieldAnd64(0xFF, 4, 7, 0x5), 0x5Fu);
  // The AND comes first: 0xF & 0x3 is 3, then 3 | 0x8 is 0xB. The upper four bits are untouched.
  EXPECT_EQ(BitFieldAndThenOr64(0xFF, 0, 3, 0x3, 0x8), 0xFBu);
}

TEST(BaseLibBitField, EveryFieldAgainstAMask) {
  std::mt19937_64 Random(7);
  for (UINTN Start = 0; Start < 64; Start++) {
    for (UINTN End = Start; End < 64; End++) {
      const UINT64 Operand = Random();
      const UINT64 Mask = FieldMask(Start, End);
      // Masking and shifting down keeps Value no wider than the field. A wider one would trip the
      // assertion that the Bounds test provokes.
      const UINT64 Value = (Random() & Mask) >> Start;
      ASSERT_EQ(BitFieldRead64(Operand, Start, End), (Operand & Mask) >> Start);
      ASSERT_EQ(BitFieldWrite64(Operand, Start, End, Value), (Operand & ~Mask) | (Value << Start));
      ASSERT_EQ(BitFieldOr64(Operand, Start, End, Value), Operand | (Value << Start));
      // The ones of ~Mask preserve the bits outside the field, which a plain AND with the shifted
      // value would clear.
      ASSERT_EQ(BitFieldAnd64(Operand, Start, End, Value), Operand & ((Value << Start) | ~Mask));
      // The 32-bit read asserts EndBit < 32. Below that limit the mask lies in the low half, so
      // truncating Operand loses nothing of the field.
      if (End < 32) {
        ASSERT_EQ(BitFieldRead32((UINT32)Operand, Start, End), (UINT32)((Operand & Mask) >> Start));
      }
    }
  }
}

TEST(BaseLibBitFieldDeathTest, Bounds) {
  EXPECT_DEATH(BitFieldRead32(0, 0, 32), AssertText("EndBit < 32"));
  EXPECT_DEATH(BitFieldRead64(0, 5, 4), AssertText("StartBit <= EndBit"));
  // 0x10 needs five bits but the field has four. Shifted right by 3 it gives 2, and 2 & 1 is 0, so
  // the two sides differ; 0xF would give 1 on both.
  EXPECT_DEATH(BitFieldOr64(0, 0, 3, 0x10),
               AssertText("RShiftU64 (OrData, EndBit - StartBit) == (RShiftU64 (OrData, EndBit - StartBit) & 1)"));
  // The value written is held to the same width check as an OR operand, so the text names OrData
  // here too.
  EXPECT_DEATH(BitFieldWrite64(0, 4, 7, 0x10),
               AssertText("RShiftU64 (OrData, EndBit - StartBit) == (RShiftU64 (OrData, EndBit - StartBit) & 1)"));
}

TEST(BaseLibCheckSum, SumsAndChecksums) {
  UINT8 Bytes[4] = {0x08, 0x04, 0x03, 0x01};  // sums to 0x10
  EXPECT_EQ(Sum8(Bytes, sizeof(Bytes)), 0x10);
  // The checksum is the two's complement of the sum: 0x100 - 0x10 = 0xF0.
  EXPECT_EQ(CheckSum8(Bytes, sizeof(Bytes)), 0xF0);
  EXPECT_EQ(Sum8(Bytes, 0), 0);
  EXPECT_EQ(CheckSum8(Bytes, 0), 0);
  UINT8 Wrapping[3] = {0xFF, 0xFF, 0x03};
  // The bytes add up to 0x201, of which the low eight bits remain.
  EXPECT_EQ(Sum8(Wrapping, 3), 0x01);
  // The operands are promoted to int and give 0x01 + 0xFF = 0x100, so the cast is what brings the
  // sum back to zero.
  EXPECT_EQ((UINT8)(Sum8(Wrapping, 3) + CheckSum8(Wrapping, 3)), 0);

  alignas(4) UINT32 Words[3] = {0xFFFFFFFF, 2, 0x10};
  // The length is in bytes, 12 here, not in words. The full sum is 0x100000011.
  EXPECT_EQ(Sum32(Words, sizeof(Words)), 0x11u);  // modulo 2^32
}

TEST(BaseLibCheckSumDeathTest, Preconditions) {
  alignas(4) UINT32 Words[2] = {};
  EXPECT_DEATH(Sum8(nullptr, 1), AssertText("Buffer != ((void *) 0)"));
  // Only two bytes remain from this address to the top of the address space, so a length of 3
  // would wrap around.
  EXPECT_DEATH(Sum8((const UINT8*)(MAX_UINTN - 1), 3), AssertText("Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)"));
  // Words is aligned to 4, so two bytes further on is sure to be misaligned while the length of 4
  // is valid.
  EXPECT_DEATH(Sum32((const UINT32*)((UINT8*)Words + 2), 4), AssertText("((UINTN) Buffer & 0x3) == 0"));
  EXPECT_DEATH(Sum32(Words, 6), AssertText("(Length & 0x3) == 0"));
}

TEST(BaseLibUnaligned, LittleEndianAtEveryOffset) {
  // Offsets 0 to 7 cover every remainder modulo 8, so the widest access meets each possible
  // misalignment.
  for (size_t Offset = 0; Offset < 8; Offset++) {
    // An exact-size heap block, so a read past the value is a sanitizer error.
    std::unique_ptr<UINT8[]> Block(new UINT8[Offset + 8]());
    UINT8* At = Block.get() + Offset;
    EXPECT_EQ(WriteUnaligned64((UINT64*)At, 0x0102030405060708ULL), 0x0102030405060708ULL);
    EXPECT_EQ(At[0], 0x08);
    EXPECT_EQ(At[7], 0x01);
    EXPECT_EQ(ReadUnaligned64((const UINT64*)At), 0x0102030405060708ULL);
    EXPECT_EQ(WriteUnaligned32((UINT32*)At, 0xCAFEF00D), 0xCAFEF00Du);
    EXPECT_EQ(ReadUnaligned32((const UINT32*)At), 0xCAFEF00Du);
    EXPECT_EQ(WriteUnaligned16((UINT16*)At, 0xBEEF), 0xBEEF);
    EXPECT_EQ(ReadUnaligned16((const UINT16*)At), 0xBEEF);
  }
  // Exactly three bytes are read.
  std::unique_ptr<UINT8[]> Three(new UINT8[3]{0x11, 0x22, 0x33});
  // The lowest address holds the least significant byte and the top byte of the result is zero.
  // The block has no fourth byte, although the pointer type suggests one.
  EXPECT_EQ(ReadUnaligned24((const UINT32*)Three.get()), 0x332211u);
}

TEST(BaseLibUnalignedDeathTest, NullBuffer) {
  EXPECT_DEATH(ReadUnaligned32(nullptr), AssertText("Buffer != ((void *) 0)"));
  EXPECT_DEATH(WriteUnaligned64(nullptr, 1), AssertText("Buffer != ((void *) 0)"));
}

}  // namespace
