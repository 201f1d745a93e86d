// Writes the seeds of the database fuzz target, encoded by the database
// tool's encoder: the firmware's own databases (from the token list), and
// databases with every kind of value the tests use: every width, pointers,
// strings, HII values and texts, SKUs, VPD offsets, ex tokens and names.
//
//   DatabaseSeeds TOKENS.TXT FOLDER
// The test bed's database helpers (its test macros come with it).
#include <gtest/gtest.h>

#include "../Test/KnobseedTestBed.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using knobseedtest::AddToken;
using knobseedtest::Le;

// Every seed is a sound database, so that the seeds reach what lies behind
// the check.
void Write(const std::string& Path, uint8_t FirstToken, const pcddb::Image& Image) {
  if (!PcdDatabaseIsSound(Image.Data.data(), Image.Data.size(), FirstToken)) {
    std::fprintf(stderr, "%s: not a sound database\n", Path.c_str());
    std::exit(1);
  }
  std::ofstream Out(Path, std::ios::binary);
  Out.put(static_cast<char>(FirstToken));
  Out.write(reinterpret_cast<const char*>(Image.Data.data()), static_cast<std::streamsize>(Image.Data.size()));
}

pcddb::Database EveryKind(bool WithNames) {
  pcddb::Database Db = knobseedtest::NewDatabase();
  Db.WithNames = WithNames;
  Db.Skus = {0, 2, 3};
  const pcddb::GuidBytes Vendor = pcddb::ParseGuid(knobseedtest::kVendorGuid);
  AddToken(Db, "Bool", pcddb::Datum::Bool, {1});
  AddToken(Db, "U8", pcddb::Datum::U8, {0x12});
  AddToken(Db, "U16", pcddb::Datum::U16, {0x37, 0x12});
  AddToken(Db, "U64", pcddb::Datum::U64, {1, 2, 3, 4, 5, 6, 7, 8});
  AddToken(Db, "Zero", pcddb::Datum::U32, {0, 0, 0, 0});
  AddToken(Db, "Buffer", pcddb::Datum::Ptr, {1, 2, 3}, 16);
  AddToken(Db, "Text", pcddb::Datum::Ptr, {'a', 'b', 0}, 16).Where = pcddb::Kind::String;
  pcddb::Token& Hii = AddToken(Db, "Hii", pcddb::Datum::U32, {0x11, 0, 0, 0});
  Hii.Where = pcddb::Kind::Hii;
  Hii.Variable = {u"Setup", Vendor, 4, 7, true};
  pcddb::Token& HiiText = AddToken(Db, "HiiText", pcddb::Datum::Ptr, {'d', 'e', 'f', 0}, 8);
  HiiText.Where = pcddb::Kind::Hii;
  HiiText.Variable = {u"Setup", Vendor, 8, 0, false};
  pcddb::Token& Vpd = AddToken(Db, "Vpd", pcddb::Datum::U32, {});
  Vpd.Where = pcddb::Kind::Vpd;
  Vpd.Values[0].VpdOffset = 0x100;
  pcddb::Token& Sku = AddToken(Db, "Sku", pcddb::Datum::U32, {64, 0, 0, 0});
  Sku.SkuEnabled = true;
  Sku.Values.push_back({2, {8, 0, 0, 0}, 0});
  pcddb::Token& SkuText = AddToken(Db, "SkuText", pcddb::Datum::Ptr, {'z', 'e', 'r', 'o', 0}, 8);
  SkuText.SkuEnabled = true;
  SkuText.Values.push_back({2, {'t', 'w', 'o', 0}, 0});
  AddToken(Db, "Ex", pcddb::Datum::U16, {5, 0}).ExTokenNumber = 3;
  AddToken(Db, "Ex2", pcddb::Datum::U32, {9, 0, 0, 0}).ExTokenNumber = 0x20;
  return Db;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    return 2;
  }
  std::ifstream In(Argv[1]);
  std::stringstream Text;
  Text << In.rdbuf();
  pcddb::Description Firmware = pcddb::Parse(Text.str());
  pcddb::Image Pei = pcddb::Encode(Firmware.Pei, 1);
  const std::string Folder = Argv[2];
  Write(Folder + "/firmware-pei.db", 1, Pei);
  Write(Folder + "/firmware-dxe.db", uint8_t(Pei.TokenNumbers.size() + 1), pcddb::Encode(Firmware.Dxe, uint32_t(Pei.TokenNumbers.size() + 1)));
  Write(Folder + "/every-kind.db", 1, pcddb::Encode(EveryKind(true), 1));
  Write(Folder + "/every-kind-nameless.db", 0x10, pcddb::Encode(EveryKind(false), 0x10));
  return 0;
}
