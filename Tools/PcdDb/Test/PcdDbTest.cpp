// The database encoder and its text description, read back with the
// services' own database routines: every kind and width round-trips.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <Library/PcdLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

#include "../PcdDbBuilder.h"
#include "../../../Universal/PCD/Pei/PcdDatabase.h"

namespace {

// Token descriptions go through Parse and Encode, and the images are read back with the services'
// lookup routines, so encoder and services must agree on the layout. PEI tokens are numbered from
// 1 and DXE tokens carry on after the last of them, while the local index restarts at 0 in each
// image. Further tests feed in descriptions that must throw, and compare the firmware's own token
// file with fixed numbers.
const char* kDescription = R"(
# The platform module's tokens and a few of every kind.
space gQuilTokenSpaceGuid 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C
space gVendorGuid 1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF
phase pei
skus 0 2
token gQuilTokenSpaceGuid.PcdSetNxForStack BOOLEAN TRUE
token gQuilTokenSpaceGuid.PcdHostBridgeDeviceId UINT16 0x1237
token gQuilTokenSpaceGuid.PcdPciIoBase UINT64 0
token gQuilTokenSpaceGuid.PcdCpuMaxCount UINT32 64 sku=2:8
token gQuilTokenSpaceGuid.PcdText VOID* "abc" max=16 string
token gQuilTokenSpaceGuid.PcdBytes VOID* {1,2,3} max=8
token gQuilTokenSpaceGuid.PcdVpd UINT32 0 vpd=0x1000
token gQuilTokenSpaceGuid.PcdHii UINT16 7 hii=Setup,1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF,2,7,readonly
token gQuilTokenSpaceGuid.PcdEx UINT8 9 ex=0x30
phase dxe
names off
token gQuilTokenSpaceGuid.PcdBootTimeout UINT16 3
token gQuilTokenSpaceGuid.PcdTitle VOID* L"Quil" max=32 string
)";

const PCD_DATABASE_HEADER* Db(const pcddb::Image& I) { return reinterpret_cast<const PCD_DATABASE_HEADER*>(I.Data.data()); }

// The image as the services hold it: with its zero tail.
std::vector<uint8_t> Loaded(const pcddb::Image& I) {
  std::vector<uint8_t> Out = I.Data;
  // Data leaves out the zero bytes at the end, so reading PcdPciIoBase from Data alone would run
  // past the vector.
  Out.resize(I.Data.size() + I.UninitBytes, 0);
  return Out;
}

// Index is the token number less one within the first image. The resolved token gives the width to
// copy, and Value starts at zero so that the bytes above a narrow datum stay clear.
uint64_t ValueOf(const std::vector<uint8_t>& Memory, UINTN Index, UINT64 Sku = 0) {
  auto* H = reinterpret_cast<const PCD_DATABASE_HEADER*>(Memory.data());
  UINT32 Resolved = GetResolvedLocalToken(H, Sku, Index);
  uint64_t Value = 0;
  std::memcpy(&Value, GetPcdValueAddress(H, Resolved), PcdDatumSize(Resolved));
  return Value;
}

TEST(PcdDbTest, TheDescriptionRoundTripsThroughTheServicesRoutines) {
  pcddb::Description D = pcddb::Parse(kDescription);
  pcddb::Image Pei = pcddb::Encode(D.Pei, 1);
  // Nine PEI tokens make the first DXE number 1 + 9 = 10, which the soundness check must be given
  // too.
  pcddb::Image Dxe = pcddb::Encode(D.Dxe, 1 + uint32_t(D.Pei.Tokens.size()));
  // The checks further down follow offsets stored in the image, so an unsound one has to end the
  // test here.
  ASSERT_TRUE(PcdDatabaseIsSound(Pei.Data.data(), Pei.Data.size(), 1));
  ASSERT_TRUE(PcdDatabaseIsSound(Dxe.Data.data(), Dxe.Data.size(), 10));

  EXPECT_EQ(Db(Pei)->LocalTokenCount, 9);
  EXPECT_EQ(Db(Pei)->ExTokenCount, 1);
  EXPECT_EQ(Pei.TokenNumbers.at("gQuilTokenSpaceGuid.PcdEx"), 9u);
  EXPECT_EQ(Dxe.TokenNumbers.at("gQuilTokenSpaceGuid.PcdBootTimeout"), 10u);
  EXPECT_EQ(Db(Dxe)->PcdNameTableOffset, 0u);
  EXPECT_GT(Pei.UninitBytes, 0u) << "the zero value goes to the tail";

  std::vector<uint8_t> M = Loaded(Pei);
  auto* H = reinterpret_cast<PCD_DATABASE_HEADER*>(M.data());
  EXPECT_EQ(ValueOf(M, 0), 1u);
  EXPECT_EQ(GetPcdType(PcdTokenTableEntry(H, 0)), EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(ValueOf(M, 1), 0x1237u);
  EXPECT_EQ(ValueOf(M, 2), 0u);
  EXPECT_EQ(ValueOf(M, 3), 64u);
  EXPECT_EQ(ValueOf(M, 3, 2), 8u);
  EXPECT_EQ(ValueOf(M, 3, 5), 64u) << "SKU 0 for a SKU the token lacks";

  // The resolved token carries its type bits along with the value's location; the mask must leave
  // the string type and no other type bit.
  UINT32 Text = GetResolvedLocalToken(H, 0, 4);
  EXPECT_EQ(Text & PCD_TYPE_ALL_SET, PCD_TYPE_STRING);
  EXPECT_STREQ(static_cast<char*>(GetPcdValueAddress(H, Text)), "abc");
  EXPECT_EQ(GetPtrTypeMaxSize(H, 4), 16u);
  // The current size counts the terminator, 3 + 1 = 4, while the maximum stays at the declared 16.
  EXPECT_EQ(GetPtrTypeSize(H, 0, 4), 4u);
  // PcdText is the one VOID* token ahead of PcdBytes and takes two size entries, so PcdBytes
  // starts at 2.
  EXPECT_EQ(GetSizeTableIndex(H, 5), 2u);
  EXPECT_EQ(std::memcmp(GetPcdValueAddress(H, GetResolvedLocalToken(H, 0, 5)), "\1\2\3", 3), 0);

  // Compare the address only: with a base of 0 it is the bare offset 0x1000, which must not be
  // dereferenced here.
  EXPECT_EQ(reinterpret_cast<UINTN>(GetPcdValueAddress(H, GetResolvedLocalToken(H, 0, 6))), 0x1000u) << "VPD base 0";

  UINT32 Hii = GetResolvedLocalToken(H, 0, 7);
  EXPECT_EQ(Hii & PCD_TYPE_ALL_SET, PCD_TYPE_HII);
  const VARIABLE_HEAD* Head = GetPcdVariableHead(H, Hii);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(GetPcdVariableName(H, Head))), u"Setup");
  EXPECT_EQ(Head->Offset, 2);
  EXPECT_EQ(Head->Attributes, 7u);
  EXPECT_EQ(Head->Property, VARIABLE_PROPERTY_READ_ONLY);
  // This 7 is the token's own UINT16 default; the attributes above are also 7 but come from the
  // hii list.
  EXPECT_EQ(ReadUnaligned16(static_cast<UINT16*>(GetPcdVariableDefault(H, Hii))), 7);
  EFI_GUID Vendor;
  pcddb::GuidBytes VendorBytes = pcddb::ParseGuid("1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF");
  std::memcpy(&Vendor, VendorBytes.data(), 16);
  EXPECT_TRUE(CompareGuid(GetPcdGuidTableEntry(H, Head->GuidTableIndex), &Vendor));

  UINTN Space = FindPcdGuidIndex(H, reinterpret_cast<const EFI_GUID*>(pcddb::ParseGuid("5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C").data()));
  ASSERT_NE(Space, PCD_NO_GUID_INDEX);
  // The lookup yields a token number, not an index; 0 can mean no match because numbering starts
  // at 1.
  EXPECT_EQ(FindExMapToken(H, Space, 0x30), 9u);
  EXPECT_EQ(FindExMapToken(H, Space, 0x31), 0u);
  EXPECT_EQ(ValueOf(M, 8), 9u);

  PCD_NAME_INDEX Names;
  // Adding 8 steps over the first name entry, so this one belongs to local index 1, token 2.
  std::memcpy(&Names, M.data() + H->PcdNameTableOffset + 8, sizeof(Names));
  EXPECT_STREQ(reinterpret_cast<char*>(M.data() + H->StringTableOffset + Names.TokenSpaceCNameIndex), "gQuilTokenSpaceGuid");
  EXPECT_STREQ(reinterpret_cast<char*>(M.data() + H->StringTableOffset + Names.PcdCNameIndex), "PcdHostBridgeDeviceId");

  std::vector<uint8_t> Dm = Loaded(Dxe);
  auto* DxeHeader = reinterpret_cast<PCD_DATABASE_HEADER*>(Dm.data());
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(GetPcdValueAddress(DxeHeader, GetResolvedLocalToken(DxeHeader, 0, 1)))), u"Quil");
  EXPECT_EQ(GetPcdName(DxeHeader, FALSE, 0), nullptr);
}

// Each text breaks a rule of its own, for example 0x10000 is one past the largest UINT16, and "too
// long" needs 8 characters where max allows 4.
TEST(PcdDbTest, DescriptionsTheFormatCannotHoldAreRefused) {
  const char* Bad[] = {
      "token gNoSpace.PcdX UINT32 1",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX UINT16 0x10000",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX BOOLEAN 2",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX VOID* \"too long\" max=4",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX UINT32 1 sku=3:1",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX UINT32 1 string",
      "space gS 5B6A2E0C-3D1F-4A8E\n",
      "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\ntoken gS.PcdX UINT32 1 colour=red",
      "frobnicate",
  };
  for (const char* Text : Bad) {
    // Parse or Encode may be the one to refuse, so both run inside the macro.
    EXPECT_THROW(
        {
          pcddb::Description D = pcddb::Parse(Text);
          pcddb::Encode(D.Pei, 1);
        },
        std::runtime_error)
        << Text;
  }
}

}  // namespace

namespace {

// The firmware's own description: the numbers the images use by name.
TEST(PcdDbTest, TheFirmwareTokensHaveTheNumbersTheImagesUse) {
  std::ifstream In(QUIL_PCD_TOKENS);
  ASSERT_TRUE(In) << QUIL_PCD_TOKENS;
  std::stringstream Text;
  Text << In.rdbuf();
  pcddb::Description D = pcddb::Parse(Text.str());
  pcddb::Image Pei = pcddb::Encode(D.Pei, 1);
  pcddb::Image Dxe = pcddb::Encode(D.Dxe, 1 + uint32_t(D.Pei.Tokens.size()));
  ASSERT_TRUE(PcdDatabaseIsSound(Pei.Data.data(), Pei.Data.size(), 1));
  // Fourteen PEI tokens put the first DXE number at 15, the 0x0F listed for BootTimeoutSetting.
  ASSERT_TRUE(PcdDatabaseIsSound(Dxe.Data.data(), Dxe.Data.size(), 15));

  const std::pair<const char*, uint32_t> Numbers[] = {
      {"PcdSetNxForStack", 1},  {"PcdHostBridgeDeviceId", _PCD_TOKEN_PcdHostBridgeDeviceId},
      {"PcdPciMmio64Size", 8},  {"PcdPciBusEnumerationDisabled", 10}, {"PcdCpuMaxCount", 13},
      {"PcdApInitTimeoutUs", 14}, {"BootTimeoutSetting", 0x0F}, {"ActiveVideoWidth", 0x12},
      {"ActiveVideoHeight", 0x13}, {"SetupVideoWidth", 0x14}, {"SetupVideoHeight", 0x15}, {"TestKeyWarning", 0x16},
  };
  for (const auto& [Name, Number] : Numbers) {
    std::string Key = std::string("gQuilTokenSpaceGuid.") + Name;
    // A name missing from both images makes at() throw, which fails the test.
    uint32_t Found = Pei.TokenNumbers.count(Key) ? Pei.TokenNumbers.at(Key) : Dxe.TokenNumbers.at(Key);
    EXPECT_EQ(Found, Number) << Name;
  }
  EXPECT_EQ(Pei.TokenNumbers.size(), 14u) << "the platform module's tokens 1 to 14";

  // Widths as their users read them.
  auto* H = reinterpret_cast<const PCD_DATABASE_HEADER*>(Pei.Data.data());
  // Indexes are token numbers less one: 12 is PcdCpuMaxCount, token 13, which
  // MaxCpuCountInitialization accesses with the 32-bit calls.
  EXPECT_EQ(GetPcdType(PcdTokenTableEntry(H, 1)), EFI_PCD_TYPE_16);
  EXPECT_EQ(GetPcdType(PcdTokenTableEntry(H, 0)), EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(GetPcdType(PcdTokenTableEntry(H, 12)), EFI_PCD_TYPE_32);
}

}  // namespace
