// The soundness check over database layouts that keep every offset in
// bounds but would still let a set rewrite what the services read, or read
// outside the image: cells over tables, heads, names or each other, UCS-2
// names at odd offsets, databases too large for their HOB, and string
// offsets kept in the zero tail.
#include <gtest/gtest.h>

#include <functional>

#include "KnobseedTestBed.h"

namespace knobseedtest {
namespace {

using pcddb::Datum;

// Token 0 is a plain 32-bit value whose cell the cases move; the others give
// it a string, an HII value, a second value and names to land on.
pcddb::Database LayoutDatabase() {
  pcddb::Database Db = NewDatabase();
  AddToken(Db, "PcdMoved", Datum::U32, Le(0x11, 4));
  AddToken(Db, "PcdText", Datum::Ptr, {'a', 'b', 'c', 0}, 8).Where = pcddb::Kind::String;
  pcddb::Token& Hii = AddToken(Db, "PcdHii", Datum::U32, Le(0x22, 4));
  Hii.Where = pcddb::Kind::Hii;
  Hii.Variable = {u"Setup", pcddb::ParseGuid(kVendorGuid), 4, 0, false};
  AddToken(Db, "PcdOther", Datum::U64, Le(0x33, 8));
  AddToken(Db, "PcdEx", Datum::U16, Le(0x44, 2)).ExTokenNumber = 7;
  return Db;
}

struct View {
  std::vector<uint8_t>& I;
  PCD_DATABASE_HEADER& H() { return *reinterpret_cast<PCD_DATABASE_HEADER*>(I.data()); }
  uint8_t* At(uint32_t Offset) { return I.data() + Offset; }
  uint32_t Entry(size_t Token) { return ReadUnaligned32((UINT32*)At(H().LocalTokenNumberTableOffset + 4 * Token)); }
  uint32_t CellOf(size_t Token) { return Entry(Token) & PCD_DATABASE_OFFSET_MASK; }
  void MoveCell(size_t Token, uint32_t Offset) {
    WriteUnaligned32((UINT32*)At(H().LocalTokenNumberTableOffset + 4 * Token), (Entry(Token) & ~PCD_DATABASE_OFFSET_MASK) | Offset);
  }
  VARIABLE_HEAD& HiiHead() { return *reinterpret_cast<VARIABLE_HEAD*>(At(CellOf(2))); }
  uint32_t NameOf(size_t Token) { return H().StringTableOffset + ReadUnaligned32((UINT32*)At(H().PcdNameTableOffset + 8 * Token + 4)); }
};

TEST(PcdDatabaseCheckTest, CellsOverWhatTheServicesReadOrOverEachOtherAreRefused) {
  pcddb::Image Good = pcddb::Encode(LayoutDatabase(), 1);
  ASSERT_TRUE(PcdDatabaseIsSound(Good.Data.data(), Good.Data.size(), 1));

  const struct {
    const char* What;
    std::function<void(View&)> Apply;
  } Cases[] = {
      {"a value over the header's offsets", [](View& V) { V.MoveCell(0, 0x24); }},
      {"a value over the token table", [](View& V) { V.MoveCell(0, V.H().LocalTokenNumberTableOffset + 8); }},
      {"a value over the ex map", [](View& V) { V.MoveCell(0, V.H().ExMapTableOffset); }},
      {"a value over the GUID table", [](View& V) { V.MoveCell(0, V.H().GuidTableOffset); }},
      {"a value over the SKU id table", [](View& V) { V.MoveCell(0, V.H().SkuIdTableOffset); }},
      {"a value over the size table", [](View& V) { V.MoveCell(0, V.H().SizeTableOffset); }},
      {"a value over the name table", [](View& V) { V.MoveCell(0, V.H().PcdNameTableOffset); }},
      {"a value over a PCD name", [](View& V) { V.MoveCell(0, V.NameOf(3)); }},
      {"a value over a string offset", [](View& V) { V.MoveCell(0, V.CellOf(1)); }},
      {"a value over a variable head", [](View& V) { V.MoveCell(0, V.CellOf(2) + 4); }},
      {"a value over a variable name", [](View& V) { V.MoveCell(0, V.H().StringTableOffset + V.HiiHead().StringIndex); }},
      {"a value over another value", [](View& V) { V.MoveCell(0, V.CellOf(3) + 4); }},
      {"a value over an HII default", [](View& V) { V.MoveCell(0, V.HiiHead().DefaultValueOffset); }},
      {"an HII default over the token table", [](View& V) { V.HiiHead().DefaultValueOffset = V.H().LocalTokenNumberTableOffset; }},
      {"a string value over a PCD name", [](View& V) {
         WriteUnaligned32((UINT32*)V.At(V.CellOf(1)), V.NameOf(0) - V.H().StringTableOffset);
       }},
      {"a string value over the variable name", [](View& V) {
         WriteUnaligned32((UINT32*)V.At(V.CellOf(1)), V.HiiHead().StringIndex);
       }},
      {"the size table over the token table", [](View& V) { V.H().SizeTableOffset = V.H().LocalTokenNumberTableOffset + 2; }},
      // Every string moves by one byte: the variable name's index stays
      // even, but the name itself now lies at an odd offset.
      {"an odd string table", [](View& V) { V.H().StringTableOffset += 1; }},
      {"image and zero tail larger than a GUID HOB holds", [](View& V) {
         V.H().UninitDataBaseSize = PCD_LARGEST_DATABASE_BYTES + 8 - V.H().Length;
       }},
  };
  for (const auto& Case : Cases) {
    std::vector<uint8_t> Image = Good.Data;
    View V{Image};
    Case.Apply(V);
    EXPECT_FALSE(PcdDatabaseIsSound(Image.data(), Image.size(), 1)) << Case.What;
  }

  // SKU resolution falls back to SKU 0, so a token's SKU table must list it.
  pcddb::Database Skus = LayoutDatabase();
  Skus.Skus = {0, 2};
  Skus.Tokens[0].SkuEnabled = true;
  Skus.Tokens[0].Values.push_back({2, Le(0x12, 4), 0});
  pcddb::Image WithSkus = pcddb::Encode(Skus, 1);
  ASSERT_TRUE(PcdDatabaseIsSound(WithSkus.Data.data(), WithSkus.Data.size(), 1));
  {
    std::vector<uint8_t> Image = WithSkus.Data;
    View V{Image};
    const SKU_HEAD* Head = reinterpret_cast<const SKU_HEAD*>(V.At(V.CellOf(0)));
    WriteUnaligned64((UINT64*)V.At(Head->SkuIdTableOffset + 8), 5);  // {0, 2} becomes {5, 2}
    EXPECT_FALSE(PcdDatabaseIsSound(Image.data(), Image.size(), 1)) << "a SKU table without SKU 0";
  }

  // The largest database a HOB holds is still fine.
  std::vector<uint8_t> Image = Good.Data;
  View V{Image};
  V.H().UninitDataBaseSize = PCD_LARGEST_DATABASE_BYTES - V.H().Length;
  EXPECT_TRUE(PcdDatabaseIsSound(Image.data(), Image.size(), 1));
}

// The SKU in use is a live header field: selecting a SKU rewrites it. A
// token table read from it names other tokens once a SKU is selected (here,
// after selecting SKU 0, two pointer tokens with cells over the header), so
// the check takes it for a written field that no table may lie over.
TEST(PcdDatabaseCheckTest, NoTableLiesOverTheSkuInUse) {
  pcddb::Database Db = NewDatabase();
  Db.WithNames = false;
  AddToken(Db, "PcdFirst", Datum::U32, Le(0x11, 4));
  AddToken(Db, "PcdSecond", Datum::U32, Le(0x22, 4));
  pcddb::Image Good = pcddb::Encode(Db, 1);
  std::vector<uint8_t> Image = Good.Data;
  View V{Image};
  const uint64_t Entries = V.Entry(0) | (uint64_t)V.Entry(1) << 32;
  V.H().SystemSkuId = Entries;
  V.H().LocalTokenNumberTableOffset = OFFSET_OF(PCD_DATABASE_HEADER, SystemSkuId);
  ASSERT_EQ(V.Entry(0) | (uint64_t)V.Entry(1) << 32, Entries) << "the same two tokens, read from the SKU in use";
  EXPECT_FALSE(PcdDatabaseIsSound(Image.data(), Image.size(), 1));
  EXPECT_TRUE(PcdDatabaseIsSound(Good.Data.data(), Good.Data.size(), 1));
}

// A string token's offset cell may lie in the zero tail, where it reads 0
// once the database is loaded. The image has no such bytes: the check must
// not read them (the image lies in a buffer of exactly its size).
TEST(PcdDatabaseCheckTest, AStringOffsetInTheZeroTailReadsAsZero) {
  pcddb::Database Db = NewDatabase();
  Db.WithNames = false;  // the string value is then the string table's first entry
  AddToken(Db, "PcdText", Datum::Ptr, {'a', 'b', 0}, 4).Where = pcddb::Kind::String;
  AddToken(Db, "PcdZero", Datum::U32, Le(0, 4));  // a tail cell, so the tail has room
  pcddb::Image Good = pcddb::Encode(Db, 1);
  std::vector<uint8_t> Image = Good.Data;
  View V{Image};
  ASSERT_EQ(ReadUnaligned32((UINT32*)V.At(V.CellOf(0))), 0u);
  ASSERT_GE(V.H().UninitDataBaseSize, 8u);
  ASSERT_EQ(V.CellOf(1), V.H().Length) << "the zero value's cell opens the tail";

  V.MoveCell(0, V.H().Length + 4);
  EXPECT_TRUE(PcdDatabaseIsSound(Image.data(), Image.size(), 1));
  V.MoveCell(0, V.H().Length + V.H().UninitDataBaseSize - 2);
  EXPECT_FALSE(PcdDatabaseIsSound(Image.data(), Image.size(), 1)) << "an offset cell across the tail's end";
}

}  // namespace
}  // namespace knobseedtest
