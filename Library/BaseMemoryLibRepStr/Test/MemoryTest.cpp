// Copy, fill and compare against byte-by-byte references, including
// overlapping moves at random offsets and lengths, and the GUID routines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <Library/BaseMemoryLib.h>

#include <TestMain/DeathPattern.h>

namespace {

// The move CopyMem must behave like: as if through a temporary copy.
void ReferenceMove(std::vector<UINT8>& Memory, size_t To, size_t From, size_t Length) {
  std::vector<UINT8> Temporary(Memory.begin() + From, Memory.begin() + From + Length);
  std::copy(Temporary.begin(), Temporary.end(), Memory.begin() + To);
}

std::vector<UINT8> RandomBytes(std::mt19937& Random, size_t Size) {
  std::vector<UINT8> Bytes(Size);
  for (UINT8& Byte : Bytes) Byte = (UINT8)Random();
  return Bytes;
}

TEST(BaseMemoryLibCopy, OverlappingMovesMatchTheReference) {
  std::mt19937 Random(1221);
  for (int Round = 0; Round < 3000; Round++) {
    const size_t Size = 1 + Random() % 300;
    std::vector<UINT8> Memory = RandomBytes(Random, Size);
    std::vector<UINT8> Expected = Memory;
    const size_t Length = Random() % (Size + 1);
    const size_t From = Random() % (Size - Length + 1);
    // Half of the moves land near their source, so that they overlap.
    size_t To = Random() % (Size - Length + 1);
    if ((Round & 1) != 0) {
      const size_t Shift = Random() % 17;
      To = (Random() & 1) ? std::min(From + Shift, Size - Length) : (From >= Shift ? From - Shift : 0);
    }
    ReferenceMove(Expected, To, From, Length);
    ASSERT_EQ(CopyMem(Memory.data() + To, Memory.data() + From, Length), Memory.data() + To);
    ASSERT_EQ(Memory, Expected) << "size " << Size << " move " << From << " -> " << To << " length " << Length;
  }
}

TEST(BaseMemoryLibCopy, EveryShortLengthAndNearShift) {
  // Lengths either side of every unit size the short moves use, moved by up
  // to nine bytes either way (overlapping) and far away (not).
  std::mt19937 Random(64);
  for (size_t Length = 0; Length <= 80; Length++) {
    for (int Shift = -9; Shift <= 9; Shift++) {
      for (size_t Far : {size_t(0), size_t(100)}) {
        std::vector<UINT8> Memory = RandomBytes(Random, 200);
        std::vector<UINT8> Expected = Memory;
        const size_t From = 10, To = From + Far + Shift;
        ReferenceMove(Expected, To, From, Length);
        CopyMem(Memory.data() + To, Memory.data() + From, Length);
        ASSERT_EQ(Memory, Expected) << "length " << Length << " shift " << Shift << " far " << Far;
      }
    }
  }
}

TEST(BaseMemoryLibCopy, MoveUpByOne) {
  UINT8 Bytes[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
  CopyMem(Bytes + 1, Bytes, 10);
  const UINT8 Expected[11] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::memcmp(Bytes, Expected, sizeof(Bytes)), 0);
  // Nothing for a length of 0 or a move onto itself, not even a look at the
  // ranges (this one would wrap past the top of the address space).
  EXPECT_EQ(CopyMem(nullptr, nullptr, 0), nullptr);
  VOID* const Top = (VOID*)(MAX_UINTN - 3);
  EXPECT_EQ(CopyMem(Top, Top, 8), Top);
}

TEST(BaseMemoryLibFill, EveryWidthAtEveryLength) {
  alignas(8) UINT8 Buffer[96];
  for (size_t Length = 0; Length <= 80; Length++) {
    for (size_t Offset = 0; Offset < 8; Offset++) {
      std::memset(Buffer, 0x5A, sizeof(Buffer));
      EXPECT_EQ(SetMem(Buffer + Offset, Length, 0xC3), Buffer + Offset);
      for (size_t Index = 0; Index < sizeof(Buffer); Index++) {
        const bool Inside = Index >= Offset && Index < Offset + Length;
        ASSERT_EQ(Buffer[Index], Inside ? 0xC3 : 0x5A) << Length << "@" << Offset << " byte " << Index;
      }
      ZeroMem(Buffer + Offset, Length);
      for (size_t Index = Offset; Index < Offset + Length; Index++) ASSERT_EQ(Buffer[Index], 0);
    }
  }
  alignas(8) UINT16 Words[9];
  std::memset(Words, 0, sizeof(Words));
  SetMem16(Words, 16, 0xBEEF);
  EXPECT_EQ(Words[7], 0xBEEF);
  EXPECT_EQ(Words[8], 0);
  alignas(8) UINT32 Longs[3] = {};
  SetMem32(Longs, 8, 0xCAFEF00D);
  EXPECT_EQ(Longs[1], 0xCAFEF00Du);
  EXPECT_EQ(Longs[2], 0u);
  alignas(8) UINT64 Quads[3] = {};
  SetMem64(Quads, 16, 0x0123456789ABCDEFULL);
  EXPECT_EQ(Quads[1], 0x0123456789ABCDEFULL);
  EXPECT_EQ(Quads[2], 0u);
}

TEST(BaseMemoryLibCompare, FirstDifferenceUnsigned) {
  const UINT8 High[1] = {0x80}, Low[1] = {0x7F};
  EXPECT_GT(CompareMem(High, Low, 1), 0);  // bytes compare unsigned
  EXPECT_EQ(CompareMem(High, Low, 1), 1);
  EXPECT_EQ(CompareMem(High, Low, 0), 0);
  EXPECT_EQ(CompareMem(High, High, 1), 0);

  // The first difference decides, wherever it falls in an 8-byte unit.
  std::mt19937 Random(3);
  for (size_t Length = 1; Length <= 40; Length++) {
    std::vector<UINT8> Left = RandomBytes(Random, Length);
    for (size_t At = 0; At < Length; At++) {
      std::vector<UINT8> Right = Left;
      Right[At] = (UINT8)(Left[At] + 1 + Random() % 255);
      if (At + 1 < Length) Right[Length - 1] ^= 0xFF;  // a later difference must not matter
      ASSERT_EQ(CompareMem(Left.data(), Right.data(), Length), (INTN)Left[At] - (INTN)Right[At]) << Length << "@" << At;
      ASSERT_EQ(CompareMem(Left.data(), Right.data(), At), 0);
    }
  }
}

TEST(BaseMemoryLibGuid, CopyCompareScan) {
  const GUID Sample = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  UINT8 Unaligned[17];
  GUID* Copy = (GUID*)(Unaligned + 1);
  EXPECT_EQ(CopyGuid(Copy, &Sample), Copy);
  EXPECT_EQ(std::memcmp(Unaligned + 1, &Sample, sizeof(GUID)), 0);
  EXPECT_TRUE(CompareGuid(Copy, &Sample));
  GUID Other = Sample;
  Other.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&Other, &Sample));
  const GUID Zero = {};
  EXPECT_TRUE(IsZeroGuid(&Zero));
  EXPECT_FALSE(IsZeroGuid(&Sample));

  GUID Slots[4] = {Zero, Other, Sample, Sample};
  EXPECT_EQ(ScanGuid(Slots, sizeof(Slots), &Sample), &Slots[2]);
  EXPECT_EQ(ScanGuid(Slots, 2 * sizeof(GUID), &Sample), nullptr);
  EXPECT_EQ(ScanGuid(Slots, 0, &Sample), nullptr);
}

TEST(BaseMemoryLibDeathTest, AssertionTexts) {
  alignas(8) UINT8 Buffer[32] = {};
  const GUID Zero = {};
  EXPECT_DEATH(CopyMem((VOID*)(MAX_UINTN - 3), Buffer, 8),
               AssertText("(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"));
  EXPECT_DEATH(CopyMem(Buffer, (VOID*)(MAX_UINTN - 3), 8),
               AssertText("(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"));
  EXPECT_DEATH(ZeroMem(nullptr, 1), AssertText("Buffer != ((void *) 0)"));
  EXPECT_DEATH(SetMem((VOID*)(MAX_UINTN - 3), 8, 0), AssertText("Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"));
  EXPECT_DEATH(SetMem16(Buffer + 1, 2, 0), AssertText("(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"));
  EXPECT_DEATH(SetMem16(Buffer, 3, 0), AssertText("(Length & (sizeof (Value) - 1)) == 0"));
  EXPECT_DEATH(CompareMem(nullptr, Buffer, 1), AssertText("DestinationBuffer != ((void *) 0)"));
  EXPECT_DEATH(CompareMem(Buffer, nullptr, 1), AssertText("SourceBuffer != ((void *) 0)"));
  EXPECT_DEATH(ScanGuid(Buffer + 2, 16, &Zero), AssertText("((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0"));
  EXPECT_DEATH(ScanGuid(Buffer, 8, &Zero), AssertText("(Length & (sizeof (*GuidPtr) - 1)) == 0"));
}

TEST(BaseMemoryLibSanitizer, OverflowsAreReportedOnEveryPath) {
  // Long moves and fills run as string instructions the sanitizer cannot
  // see; they announce their ranges, so an overflow is still reported, as it
  // is for the plain stores of short ones.
#if defined(__SANITIZE_ADDRESS__)
  for (size_t Size : {size_t(8), size_t(100)}) {
    SCOPED_TRACE(Size);
    std::vector<UINT8> Source(Size), Target(Size + 16);
    EXPECT_DEATH(ZeroMem(Source.data(), Size + 1), "AddressSanitizer");
    EXPECT_DEATH(CopyMem(Target.data(), Source.data(), Size + 1), "AddressSanitizer");
  }
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

}  // namespace
