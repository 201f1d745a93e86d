// The browser's copy of a store, read and written through the routing
// protocol's block conversions.
#include "HiiLibTestFixture.h"

#include <Library/MemoryAllocationLib.h>

namespace {

constexpr EFI_GUID kStoreGuid = {0x1D2C3B4A, 0x5F6E, 0x4A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
// Expected requests are compared as exact text, so the zero GUID, name and path digits here have
// to stay character for character what the library puts ahead of the block elements.
constexpr char16_t kPlaceholder[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

TEST_F(HiiLibTest, SetBrowserDataSendsTheWholeBlockBehindThePlaceholder) {
  // Empty results are enough to make the store known to the browser. The set calls below depend on
  // this, while "Other" is refused because it was never registered.
  hiisvc::SetBrowserResults(kStoreGuid, u"Store", u"");
  UINT8 Block[0x20];
  for (UINTN I = 0; I < sizeof Block; I++) Block[I] = static_cast<UINT8>(I);
  ASSERT_TRUE(SetBrowserData(&kStoreGuid, u"Store", sizeof Block, Block, nullptr));
  EXPECT_EQ(hiisvc::LastBlockToConfigRequest(), std::u16string(kPlaceholder) + u"&OFFSET=0&WIDTH=0000000000000020");
  ASSERT_EQ(hiisvc::BrowserSetCalls().size(), 1u);
  // VALUE is written with the highest byte first, so Block[0x1F] = 1f leads and Block[0] = 00
  // comes last.
  EXPECT_EQ(hiisvc::BrowserSetCalls()[0],
            u"OFFSET=0&WIDTH=0000000000000020&VALUE=1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");

  ASSERT_TRUE(SetBrowserData(&kStoreGuid, u"Store", sizeof Block, Block, u"&OFFSET=4&WIDTH=2"));
  EXPECT_EQ(hiisvc::LastBlockToConfigRequest(), std::u16string(kPlaceholder) + u"&OFFSET=4&WIDTH=2");
  // Offset 4 and width 2 pick bytes 04 and 05, which read 0504 as a number. Index 1 relies on the
  // whole-block call above having been recorded first.
  EXPECT_EQ(hiisvc::BrowserSetCalls()[1], u"OFFSET=4&WIDTH=2&VALUE=0504");

  // A store the browser does not show takes nothing.
  EXPECT_FALSE(SetBrowserData(&kStoreGuid, u"Other", sizeof Block, Block, nullptr));
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, GetBrowserDataFillsTheBlockFromTheResults) {
  // The first element stores 0x1234 low byte first, as 34 at offset 0 and 12 at offset 1. No
  // element covers offset 2, so it is expected to be zero.
  hiisvc::SetBrowserResults(kStoreGuid, u"Store", u"OFFSET=0&WIDTH=2&VALUE=1234&OFFSET=3&WIDTH=1&VALUE=ff");
  UINT8 Block[4] = {};
  ASSERT_TRUE(GetBrowserData(&kStoreGuid, u"Store", sizeof Block, Block));
  EXPECT_EQ(std::vector<uint8_t>(Block, Block + 4), (std::vector<uint8_t>{0x34, 0x12, 0x00, 0xFF}));

  UINT8 Small[2] = {};
  EXPECT_FALSE(GetBrowserData(&kStoreGuid, u"Store", sizeof Small, Small));  // the results reach byte 3
  EXPECT_FALSE(GetBrowserData(&kStoreGuid, u"Missing", sizeof Block, Block));

  // A browser without results for the store gives an empty string, not NULL.
  hiisvc::SetBrowserResults(kStoreGuid, u"Empty", u"");
  EFI_STRING Results = CallFormBrowser(&kStoreGuid, u"Empty", nullptr);
  ASSERT_NE(Results, nullptr);
  EXPECT_EQ(Results[0], 0);
  FreePool(Results);
  EXPECT_EQ(PoolHeld(), 0u);
}

}  // namespace
