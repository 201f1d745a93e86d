// An independent reader of firmware volumes for the tool tests: it checks
// every rule a PEI volume walker relies on and lists what it found. It
// shares nothing with the builder but the published layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace volumecheck {

using Bytes = std::vector<uint8_t>;

// Check takes the bytes of a whole volume, verifies the header, then steps from file to file until
// it meets erased space. The contents of each file that is not padding go to ReadSections, which
// appends to that file's list. Offsets in the results count from the start of the buffer, so a
// caller can index the same bytes with them. A broken rule becomes a test failure while the result
// still comes back as far as it was read, so callers should look for failures before relying on
// it.
struct Section {
  uint8_t Type;
  uint64_t Offset;       // of the header, in the volume
  uint64_t DataOffset;   // of the contents, in the volume
  uint64_t DataSize;
};

struct File {
  Bytes Name;            // 16 raw bytes
  uint8_t Type;
  uint8_t Attributes;
  uint64_t Offset;
  uint64_t HeaderSize;
  // Includes the header but not the padding up to the next file.
  uint64_t Size;
  std::vector<Section> Sections;
};

struct Volume {
  bool Ffs3 = false;
  unsigned ErasePolarity = 0;
  uint32_t Alignment = 1;
  Bytes Name;            // from the extended header, empty without one
  // In volume order, pad files included.
  std::vector<File> Files;
};

// Reads a little-endian number of up to 8 bytes: 34 12 gives 0x1234. The at() call makes a read
// past the end throw.
inline uint64_t Le(const Bytes &B, uint64_t Offset, unsigned Width) {
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Width; Index++) {
    Value |= uint64_t(B.at(Offset + Index)) << (8 * Index);
  }
  return Value;
}

// The first three fields are stored little-endian and the last eight bytes in order, so 0x8C8CE578
// begins 78 E5 8C 8C.
inline Bytes GuidBytes(uint32_t D1, uint16_t D2, uint16_t D3, std::initializer_list<uint8_t> D4) {
  Bytes Out;
  for (int I = 0; I < 4; I++) Out.push_back(uint8_t(D1 >> (8 * I)));
  for (int I = 0; I < 2; I++) Out.push_back(uint8_t(D2 >> (8 * I)));
  for (int I = 0; I < 2; I++) Out.push_back(uint8_t(D3 >> (8 * I)));
  Out.insert(Out.end(), D4);
  return Out;
}

// Returns void because the ASSERT macros require it. A failure ends only this walk, and the
// sections found so far stay in Out.
inline void ReadSections(const Bytes &V, uint64_t Start, uint64_t End, bool Ffs3, std::vector<Section> &Out) {
  uint64_t Offset = Start;
  while (Offset < End) {
    ASSERT_EQ(Offset % 4, 0u) << "section at " << Offset << " is not 4-aligned";
    ASSERT_LE(Offset + 4, End);
    uint64_t Size = Le(V, Offset, 3);
    uint64_t Header = 4;
    // This value in the 24-bit field means that the real size follows in 32 bits.
    if (Size == 0xFFFFFF) {
      ASSERT_TRUE(Ffs3) << "8-byte section header in an FFS2 volume";
      Size = Le(V, Offset + 4, 4);
      Header = 8;
    }
    // Keeps the subtraction below from wrapping and makes sure the loop moves forward; a size of 0
    // would repeat forever.
    ASSERT_GE(Size, Header);
    ASSERT_LE(Offset + Size, End) << "section runs past its file";
    Out.push_back({V[Offset + 3], Offset, Offset + Header, Size - Header});
    // A 6-byte section puts the next one 8 bytes on. The last may lack padding, as passing End
    // also ends the loop.
    Offset += (Size + 3) & ~uint64_t(3);
  }
}

// Reads and checks a volume; failures are reported through GoogleTest.
inline Volume Check(const Bytes &V) {
  Volume Result;
  static const Bytes kFfs2 = GuidBytes(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});
  static const Bytes kFfs3 = GuidBytes(0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A});
  static const uint32_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

  EXPECT_GE(V.size(), 72u);
  // 56 fixed bytes, one block map entry and the zero entry make 72. EXPECT does not stop the
  // function, hence the explicit return.
  if (V.size() < 72) return Result;
  Bytes FsGuid(V.begin() + 16, V.begin() + 32);
  EXPECT_TRUE(FsGuid == kFfs2 || FsGuid == kFfs3) << "unknown file system";
  Result.Ffs3 = FsGuid == kFfs3;
  EXPECT_EQ(Le(V, 32, 8), V.size()) << "FvLength";
  EXPECT_EQ(Le(V, 40, 4), 0x4856465Fu) << "signature";
  uint32_t Attributes = uint32_t(Le(V, 44, 4));
  Result.ErasePolarity = (Attributes >> 11) & 1;
  // The field is a power of two: 12 means 4096.
  Result.Alignment = 1u << ((Attributes >> 16) & 0x1F);
  uint64_t HeaderLength = Le(V, 48, 2);
  uint16_t Sum = 0;
  for (uint64_t I = 0; I < HeaderLength; I += 2) Sum = uint16_t(Sum + Le(V, I, 2));
  EXPECT_EQ(Sum, 0) << "volume header checksum";
  EXPECT_EQ(V[55], 2) << "revision";
  // The block map covers the volume and ends with a zero entry.
  uint64_t Covered = 0;
  uint64_t Map = 56;
  // Each entry is a block count and a block length, so 4 blocks of 0x1000 cover 0x4000.
  for (; Le(V, Map, 8) != 0; Map += 8) Covered += Le(V, Map, 4) * Le(V, Map + 4, 4);
  EXPECT_EQ(Covered, V.size()) << "block map";
  EXPECT_EQ(Map + 8, HeaderLength);

  // A PEI walker starts after the extended header, which lives inside the
  // first (pad) file: that place must be a file boundary too.
  uint64_t FirstFile = HeaderLength;
  uint64_t ExtOffset = Le(V, 52, 2);
  if (ExtOffset != 0) {
    Result.Name.assign(V.begin() + ExtOffset, V.begin() + ExtOffset + 16);
    // An extended header at 96 that is 20 bytes long ends at 116, so the first file is due at 120.
    FirstFile = (ExtOffset + Le(V, ExtOffset + 16, 4) + 7) & ~uint64_t(7);
  }
  bool FirstFileFound = FirstFile == HeaderLength;
  const uint8_t Erased = Result.ErasePolarity ? 0xFF : 0x00;
  uint64_t Offset = HeaderLength;
  while (Offset + 24 <= V.size()) {
    // With polarity 1 the state is stored inverted: 0xF8 reads as 0x07, and an erased byte reads
    // as 0 either way.
    uint8_t State = Result.ErasePolarity ? uint8_t(~V[Offset + 23]) : V[Offset + 23];
    if (State == 0) {
      break;   // free space
    }
    FirstFileFound = FirstFileFound || Offset == FirstFile;
    EXPECT_EQ(State, 0x07) << "file at " << Offset << " is not in the state data valid";
    File F;
    F.Name.assign(V.begin() + Offset, V.begin() + Offset + 16);
    F.Type = V[Offset + 18];
    F.Attributes = V[Offset + 19];
    F.Offset = Offset;
    F.HeaderSize = (F.Attributes & 0x01) ? 32 : 24;
    F.Size = F.HeaderSize == 32 ? Le(V, Offset + 24, 8) : Le(V, Offset + 20, 3);
    if (F.HeaderSize == 32) {
      EXPECT_TRUE(Result.Ffs3) << "large file in an FFS2 volume";
      // The long header is accepted only when the size does not fit the short one.
      EXPECT_GT(F.Size, 0xFFFFFFu);
    }
    EXPECT_GE(F.Size, F.HeaderSize);
    EXPECT_LE(Offset + F.Size, V.size());
    // Repeats the two checks because EXPECT carries on, and a bad size would derail the walk.
    if (F.Size < F.HeaderSize || Offset + F.Size > V.size()) break;
    uint8_t HeaderSum = 0;
    for (uint64_t I = 0; I < F.HeaderSize; I++) {
      // The data checksum and the state byte are left out of the header sum.
      if (I != 17 && I != 23) HeaderSum = uint8_t(HeaderSum + V[Offset + I]);
    }
    EXPECT_EQ(HeaderSum, 0) << "header checksum of file at " << Offset;
    if (F.Attributes & 0x40) {
      // Starts from the stored checksum, so a correct file sums to zero.
      uint8_t DataSum = V[Offset + 17];
      for (uint64_t I = F.HeaderSize; I < F.Size; I++) DataSum = uint8_t(DataSum + V[Offset + I]);
      EXPECT_EQ(DataSum, 0) << "data checksum of file at " << Offset;
    } else {
      EXPECT_EQ(V[Offset + 17], 0xAA) << "fixed checksum of file at " << Offset;
    }
    uint32_t Alignment = kAlignments[(F.Attributes >> 3) & 7];
    EXPECT_EQ((Offset + F.HeaderSize) % Alignment, 0u) << "data alignment of file at " << Offset;
    EXPECT_LE(Alignment, Result.Alignment) << "volume alignment below a file's";
    // Pad contents are not sections; they may hold the extended header.
    if (F.Type != 0xF0) {
      ReadSections(V, Offset + F.HeaderSize, Offset + F.Size, Result.Ffs3, F.Sections);
    }
    Result.Files.push_back(F);
    Offset += (F.Size + 7) & ~uint64_t(7);
  }
  // The second condition covers a volume whose files end right where the first one was due.
  EXPECT_TRUE(FirstFileFound || Offset == FirstFile) << "no file starts after the extended header";
  for (uint64_t I = Offset; I < V.size(); I++) {
    if (V[I] != Erased) {
      ADD_FAILURE() << "free space byte at " << I << " is not erased";
      // One report is enough; otherwise every bad byte would add a failure.
      break;
    }
  }
  return Result;
}

}  // namespace volumecheck
