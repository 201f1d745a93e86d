// An independent walker of HOB lists: it knows the layout rules, not the
// system's code.
#include <gtest/gtest.h>

#include <cstring>

#include "PeiTestBed.h"

namespace peitest {

namespace {

// The 8 bytes that open every HOB. Length includes this header, so a HOB's address plus its Length
// is the address of the next HOB.
struct Header {
  uint16_t Type;
  uint16_t Length;
  uint32_t Reserved;
};

struct Phit {
  Header Hdr;
  uint32_t Version;
  uint32_t BootMode;
  uint64_t MemoryTop;
  uint64_t MemoryBottom;
  uint64_t FreeTop;
  uint64_t FreeBottom;
  uint64_t EndOfList;
};
// 8 bytes of header, two 4-byte words and five 8-byte addresses make 56, with no padding; the
// check of the PHIT's length relies on the same number.
static_assert(sizeof(Phit) == 56);

// No list the tests build holds more than this; a longer walk means a loop.
constexpr size_t kMaxHobs = 100000;

}  // namespace

std::vector<HobEntry> WalkHobList(const void* HobList) {
  std::vector<HobEntry> Hobs;
  if (HobList == nullptr) {
    ADD_FAILURE() << "no HOB list";
    return Hobs;
  }

  Phit Table;
  std::memcpy(&Table, HobList, sizeof(Table));
  const uintptr_t Start = reinterpret_cast<uintptr_t>(HobList);
  EXPECT_EQ(Table.Hdr.Type, 1) << "the list starts with the PHIT";
  EXPECT_EQ(Table.Hdr.Length, 56);
  EXPECT_EQ(Table.Version, 9u);
  EXPECT_LE(Table.MemoryBottom, Start);
  EXPECT_LE(Table.FreeBottom, Table.FreeTop);
  EXPECT_LE(Table.FreeTop, Table.MemoryTop);
  EXPECT_EQ(Table.FreeBottom, Table.EndOfList + 8) << "free memory starts after the end HOB";

  uintptr_t At = Start;
  while (Hobs.size() < kMaxHobs) {
    // A header is read only if all 8 of its bytes lie below FreeBottom. The end HOB of a correct
    // list just passes: it starts at FreeBottom - 8.
    if (At + sizeof(Header) > Table.FreeBottom) {
      ADD_FAILURE() << "the walk ran past the end HOB the PHIT names, at 0x" << std::hex << At;
      return Hobs;
    }
    Header Hob;
    std::memcpy(&Hob, reinterpret_cast<const void*>(At), sizeof(Hob));
    // Added before the checks, so size() - 1 is this HOB's index in the messages and a faulty HOB
    // is still returned. Address points into the list itself, not into a copy.
    Hobs.push_back({Hob.Type, Hob.Length, reinterpret_cast<const uint8_t*>(At)});
    EXPECT_EQ(Hob.Reserved, 0u) << "reserved word of HOB " << Hobs.size() - 1;
    if (Hob.Type == 0xFFFF) {
      EXPECT_EQ(Hob.Length, 8);
      EXPECT_EQ(At, Table.EndOfList) << "the end HOB is where the PHIT says";
      return Hobs;
    }
    // A length of 0 would keep the walk on the same HOB, and one that is not a multiple of 8 would
    // misalign the headers after it.
    if (Hob.Length == 0 || Hob.Length % 8 != 0) {
      ADD_FAILURE() << "HOB " << Hobs.size() - 1 << " of type " << Hob.Type << " has length " << Hob.Length;
      return Hobs;
    }
    At += Hob.Length;
  }
  ADD_FAILURE() << "the list does not end";
  return Hobs;
}

std::vector<HobEntry> HobsOfType(const std::vector<HobEntry>& Hobs, uint16_t Type) {
  std::vector<HobEntry> Found;
  for (const HobEntry& Hob : Hobs) {
    if (Hob.Type == Type) {
      Found.push_back(Hob);
    }
  }
  return Found;
}

}  // namespace peitest
