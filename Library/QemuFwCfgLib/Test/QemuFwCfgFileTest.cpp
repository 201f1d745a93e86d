// Files of the directory: lookup by name, the sleep states and the boolean
// switches, on both interfaces of the device, and directories that lie.
#include <string>
#include <vector>

#include "FwCfgBed.h"

namespace fwcfg_test {
namespace {

using QemuFwCfgFindFileTest = FwCfgBed;

TEST_P(QemuFwCfgFindFileTest, GivesSelectorAndSizeOfTheNamedFile) {
  Device->AddFile("etc/boot-fail-wait", std::vector<uint8_t>(4, 0));
  const uint16_t States = Device->AddFile("etc/system-states", std::vector<uint8_t>{1, 0, 0, 0x81, 0, 0});
  const uint16_t Test = Device->AddFile("opt/quil/Test", "hello");
  Probe();

  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN Size = 0;
  ASSERT_EQ(QemuFwCfgFindFile("opt/quil/Test", &Item, &Size), RETURN_SUCCESS);
  EXPECT_EQ(Item, Test);
  EXPECT_EQ(Size, 5u);
  ASSERT_EQ(QemuFwCfgFindFile("etc/system-states", &Item, &Size), RETURN_SUCCESS);
  EXPECT_EQ(Item, States);
  EXPECT_EQ(Size, 6u);
  // The file reads back from the selector found.
  QemuFwCfgSelectItem(Item);
  EXPECT_EQ(QemuFwCfgRead32(), 0x81000001u);
}

TEST_P(QemuFwCfgFindFileTest, MatchesWholeNamesOnly) {
  Device->AddFile("etc/e820", std::vector<uint8_t>(20, 0));
  Probe();
  for (const char* Name : {"etc/e82", "etc/e8200", "ETC/E820", "", "etc/e820 "}) {
    SCOPED_TRACE(Name);
    FIRMWARE_CONFIG_ITEM Item = 0x77;
    UINTN Size = 0x77;
    EXPECT_EQ(QemuFwCfgFindFile(Name, &Item, &Size), RETURN_NOT_FOUND);
    EXPECT_EQ(Item, 0x77);
    EXPECT_EQ(Size, 0x77u);
  }
}

// A name that fills its 56 bytes without a NUL is compared within them: the
// 56 characters match, a longer name that starts with them does not, and
// nothing beyond the field is read.
TEST_P(QemuFwCfgFindFileTest, ComparesAnUnterminatedNameWithinItsField) {
  const std::string Full(56, 'q');
  Device->AddFile(Full, "x");
  const uint16_t After = Device->AddFile("opt/quil/After", "y");
  Probe();
  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN Size = 0;
  EXPECT_EQ(QemuFwCfgFindFile((Full + "q").c_str(), &Item, &Size), RETURN_NOT_FOUND);
  EXPECT_EQ(QemuFwCfgFindFile(Full.c_str(), &Item, &Size), RETURN_SUCCESS);
  EXPECT_EQ(Item, 0x20);
  // The entry after it is still read from its own start.
  EXPECT_EQ(QemuFwCfgFindFile("opt/quil/After", &Item, &Size), RETURN_SUCCESS);
  EXPECT_EQ(Item, After);
}

// Raw directory bytes: a big-endian count, then 64-byte entries.
std::vector<uint8_t> Directory(uint32_t Count, const std::vector<std::pair<std::string, uint16_t>>& Entries) {
  std::vector<uint8_t> Bytes = {static_cast<uint8_t>(Count >> 24), static_cast<uint8_t>(Count >> 16),
                                static_cast<uint8_t>(Count >> 8), static_cast<uint8_t>(Count)};
  for (const auto& [Name, Selector] : Entries) {
    const uint8_t Head[8] = {0, 0, 0, 1, static_cast<uint8_t>(Selector >> 8), static_cast<uint8_t>(Selector), 0, 0};
    Bytes.insert(Bytes.end(), Head, Head + 8);
    std::vector<uint8_t> Field(56, 0);
    std::copy(Name.begin(), Name.end(), Field.begin());
    Bytes.insert(Bytes.end(), Field.begin(), Field.end());
  }
  return Bytes;
}

// A count far beyond the entries the directory holds ends after the most
// files a device can have, not after four billion entries.
TEST_P(QemuFwCfgFindFileTest, AnOverstatedCountIsBoundedByTheSelectorSpace) {
  Device->SetRawDirectory(Directory(0xFFFFFFFF, {{"etc/only", 0x20}}));
  Probe();
  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN Size = 0;
  EXPECT_EQ(QemuFwCfgFindFile("etc/only", &Item, &Size), RETURN_SUCCESS);
  EXPECT_EQ(Size, 1u);
  const unsigned DataReads = Device->DataPortReads(), Transfers = Device->DmaTransfers();
  // With the debug text off the walk over 0x3FE0 zero entries stays quick.
  EXPECT_EQ(QemuFwCfgFindFile("etc/missing", &Item, &Size), RETURN_NOT_FOUND);
  const unsigned Entries = FW_CFG_MAXIMUM_FILE_COUNT;
  if (GetParam() == Path::Dma) {
    EXPECT_EQ(Device->DmaTransfers() - Transfers, 1 + 4 * Entries);
  } else {
    EXPECT_EQ(Device->DataPortReads() - DataReads, 4 + 64 * Entries);
  }
}

TEST_P(QemuFwCfgFindFileTest, AnEmptyOrShortDirectoryFindsNothing) {
  for (const std::vector<uint8_t>& Raw : {std::vector<uint8_t>{}, Directory(0, {{"etc/hidden", 0x20}}),
                                          Directory(3, {{"etc/one", 0x20}})}) {
    Device->SetRawDirectory(Raw);
    Probe();
    FIRMWARE_CONFIG_ITEM Item = 0;
    UINTN Size = 0;
    EXPECT_EQ(QemuFwCfgFindFile("etc/hidden", &Item, &Size), RETURN_NOT_FOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, QemuFwCfgFindFileTest, testing::Values(Path::Port, Path::Dma), PathName);

using QemuFwCfgS3EnabledTest = FwCfgBed;

TEST_P(QemuFwCfgS3EnabledTest, NeedsSixBytesWithS3Offered) {
  struct Case {
    std::vector<uint8_t> States;
    bool Enabled;
  };
  const Case kCases[] = {
    {{0x01, 0x00, 0x00, 0x81, 0x00, 0x00}, true},
    {{0x01, 0x00, 0x00, 0x80, 0x00, 0x00}, true},
    {{0x01, 0x00, 0x00, 0x01, 0x00, 0x00}, false},
    {{0x81, 0x81, 0x81, 0x7F, 0x81, 0x81}, false},
    {{0x01, 0x00, 0x00, 0x81, 0x00}, false},
    {{0x01, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(testing::PrintToString(C.States));
    ProbeWithOnly("etc/system-states", C.States);
    EXPECT_EQ(QemuFwCfgS3Enabled(), C.Enabled);
  }
  ProbeWithOnly("etc/other-states", {0x01, 0x00, 0x00, 0x81, 0x00, 0x00});
  EXPECT_FALSE(QemuFwCfgS3Enabled());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, QemuFwCfgS3EnabledTest, testing::Values(Path::Port, Path::Dma), PathName);

using QemuFwCfgGetBooleanTest = FwCfgBed;

struct BooleanCase {
  std::string Text;
  RETURN_STATUS Status;
  BOOLEAN Setting;   // what a setting that started as 0x55 ends as
};

const BooleanCase kBooleanCases[] = {
  {"Y", RETURN_SUCCESS, TRUE},
  {"y", RETURN_SUCCESS, TRUE},
  {"1", RETURN_SUCCESS, TRUE},
  {"1\r\n", RETURN_SUCCESS, TRUE},
  {"N", RETURN_SUCCESS, FALSE},
  {"n\n", RETURN_SUCCESS, FALSE},
  {"0\r\n", RETURN_SUCCESS, FALSE},
  {"yes", RETURN_PROTOCOL_ERROR, 0x55},
  {"\n", RETURN_PROTOCOL_ERROR, 0x55},
  {"", RETURN_PROTOCOL_ERROR, 0x55},
  {"1\n\n", RETURN_PROTOCOL_ERROR, 0x55},
  {"1\r", RETURN_PROTOCOL_ERROR, 0x55},
  {"t", RETURN_PROTOCOL_ERROR, 0x55},
  {"true", RETURN_BAD_BUFFER_SIZE, 0x55},
  {"1\r\n\n", RETURN_BAD_BUFFER_SIZE, 0x55},
};

TEST_P(QemuFwCfgGetBooleanTest, AcceptsOneLetterWithAnOptionalLineEnd) {
  for (const BooleanCase& C : kBooleanCases) {
    SCOPED_TRACE(testing::PrintToString(C.Text));
    ProbeWithOnly("opt/quil/PcdSetNxForStack", std::vector<uint8_t>(C.Text.begin(), C.Text.end()));
    BOOLEAN Setting = 0x55;
    EXPECT_EQ(QemuFwCfgGetBoolean("opt/quil/PcdSetNxForStack", &Setting), C.Status);
    EXPECT_EQ(Setting, C.Setting);
  }
}

TEST_P(QemuFwCfgGetBooleanTest, AMissingFileIsNotFound) {
  Device->AddFile("opt/quil/PcdSetNxForStack", "1");
  Probe();
  BOOLEAN Setting = 0x55;
  EXPECT_EQ(QemuFwCfgGetBoolean("opt/quil/PcdPropertiesTableEnable", &Setting), RETURN_NOT_FOUND);
  EXPECT_EQ(Setting, 0x55);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, QemuFwCfgGetBooleanTest, testing::Values(Path::Port, Path::Dma), PathName);

}  // namespace
}  // namespace fwcfg_test
