// The banner from SMBIOS: which records and fields it takes (the first
// populated processor, the memory ranges in both address forms, string
// numbers of 0 and past the record's strings, records cut short), the
// texts of speed and memory, a machine without SMBIOS, and the test-key
// warning on line 5.
#include <IndustryStandard/SmBios.h>
#include <SmbiosTables/SmbiosTables.h>

#include "../Frontdesk.h"
#include "SetupPageTest.h"

namespace {

using setuptest::Bytes;
using setuptest::StringOf;

EFI_GUID kFrontPageFormSet = FRONT_PAGE_FORM_SET_GUID;

// The formatted area of a record after its header, cut to Length bytes (0: whole).
template <typename T>
Bytes FieldsOf(const T &Record, size_t Length = 0) {
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Record);
  // Length counts from the start of the record, header included, so OFFSET_OF of a field cuts the
  // record just before that field. The offset of Status in type 4 is 24, which leaves 20 bytes
  // after the 4-byte header. A nonzero Length must not be smaller than the header.
  size_t End = Length == 0 ? sizeof(T) : Length;
  return Bytes(Raw + sizeof(SMBIOS_STRUCTURE), Raw + End);
}

// Version is a string number, not a text: 1 is the first entry of Strings, 0 means no string, and
// a number past the list is passed on unchanged so that tests can ask for a string that is not
// there.
Bytes Bios(uint8_t Version, std::vector<std::string> Strings) {
  SMBIOS_TABLE_TYPE0 R{};
  R.Vendor = 1, R.BiosVersion = Version;
  return smbiosstd::Structure(SMBIOS_TYPE_BIOS_INFORMATION, 0, FieldsOf(R), Strings);
}

Bytes System(uint8_t Product, std::vector<std::string> Strings) {
  SMBIOS_TABLE_TYPE1 R{};
  R.Manufacturer = 1, R.ProductName = Product;
  return smbiosstd::Structure(SMBIOS_TYPE_SYSTEM_INFORMATION, 1, FieldsOf(R), Strings);
}

Bytes Processor(uint16_t Handle, uint8_t Status, uint16_t SpeedMhz, std::vector<std::string> Strings,
                uint8_t Version = 1, size_t Length = 0) {
  SMBIOS_TABLE_TYPE4 R{};
  R.ProcessorVersion = Version, R.CurrentSpeed = SpeedMhz, R.Status = Status;
  return smbiosstd::Structure(SMBIOS_TYPE_PROCESSOR_INFORMATION, Handle, FieldsOf(R, Length), Strings);
}

// A memory range [Start, Start + Size) in the 32-bit kilobyte fields or the extended byte fields.
Bytes Range(uint16_t Handle, uint64_t Start, uint64_t Size, bool Extended, size_t Length = 0) {
  SMBIOS_TABLE_TYPE19 R{};
  if (Extended) {
    // The marker in both 32-bit fields sends the reader to the 64-bit fields.
    R.StartingAddress = R.EndingAddress = SMBIOS_MEMORY_RANGE_EXTENDED;
    R.ExtendedStartingAddress = Start, R.ExtendedEndingAddress = Start + Size - 1;
  } else {
    // Ending addresses are inclusive, hence the - 1 before the shift. 2 GiB from 0 ends at byte
    // 0x7FFFFFFF, which is kilobyte 0x1FFFFF.
    R.StartingAddress = uint32_t(Start >> 10), R.EndingAddress = uint32_t((Start + Size - 1) >> 10);
  }
  return smbiosstd::Structure(SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS, Handle, FieldsOf(R, Length));
}

Bytes Table(std::initializer_list<Bytes> Structures) {
  Bytes Out;
  for (const Bytes &S : Structures) Out.insert(Out.end(), S.begin(), S.end());
  // The end structure takes handle 0x7F, so the records of a test need other handles, each
  // different.
  Bytes End = smbiosstd::EndOfTable(0x7F);
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

constexpr uint64_t kGiB = 1ull << 30;

class BannerTest : public setuptest::SetupPageTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because registering packages needs its firmware running;
    // TearDown undoes the steps in reverse.
    SetupPageTest::SetUp();
    ASSERT_EQ(RegisterAppStrings(hostfw::FirmwareImageHandle()), EFI_SUCCESS);
    gFrontPagePrivate.HiiHandle = HiiAddPackages(&kFrontPageFormSet, nullptr, FrontPageBin, FrontPageStrings, NULL);
    ASSERT_NE(gFrontPagePrivate.HiiHandle, nullptr);
  }
  void TearDown() override {
    HiiRemovePackages(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle = nullptr;
    UnregisterAppStrings();
    SetupPageTest::TearDown();
  }

  // The order of the members is the order of the initializers in Banner() and in the expected
  // values. All are of one type, so a swap would still compile.
  struct Lines {
    std::u16string Product, Processor, Speed, Bios, Memory, Line4Left, Line4Right, Line5Left, Line5Right;
  };
  Lines Banner() {
    EFI_HII_HANDLE H = gFrontPagePrivate.HiiHandle;
    return {StringOf(H, STR_BANNER_PRODUCT),    StringOf(H, STR_BANNER_PROCESSOR),   StringOf(H, STR_BANNER_SPEED),
            StringOf(H, STR_BANNER_BIOS_VERSION), StringOf(H, STR_BANNER_MEMORY),    StringOf(H, STR_BANNER_LINE4_LEFT),
            StringOf(H, STR_BANNER_LINE4_RIGHT), StringOf(H, STR_BANNER_LINE5_LEFT), StringOf(H, STR_BANNER_LINE5_RIGHT)};
  }
};

// Handle 4 is an empty socket and is passed over; handle 5 supplies name and speed, and handle 6
// is ignored. The ranges give 2048 + 2048 = 4096 MB: the gap from 2 to 4 GiB is not counted.
TEST_F(BannerTest, TheBannerTakesTheFirstPopulatedProcessorAndAddsUpEveryMemoryRange) {
  ASSERT_EQ(smbiosstd::Install(St(), Table({
                                         Bios(2, {"Quil", "1.2.3"}),
                                         System(2, {"QEMU", "Quil PC"}),
                                         Processor(4, 0x00, 3000, {"Empty socket"}),
                                         Processor(5, 0x41, 2600, {"Quil CPU"}),
                                         Processor(6, 0x41, 1000, {"Second CPU"}),
                                         Range(7, 0, 2 * kGiB, false),
                                         Range(8, 4 * kGiB, 2 * kGiB, true),
                                     })),
            EFI_SUCCESS);
  ASSERT_EQ(UpdateFrontPageBanner(), EFI_SUCCESS);
  Lines L = Banner();
  EXPECT_EQ(L.Product, u"Quil PC");
  EXPECT_EQ(L.Processor, u"Quil CPU");
  EXPECT_EQ(L.Speed, u"2.60 GHz");
  EXPECT_EQ(L.Bios, u"1.2.3");
  EXPECT_EQ(L.Memory, u"4096 MB RAM");
  EXPECT_EQ(L.Line5Left, u"");
}

// In the second case the processor ends before Status, so neither its name nor its speed is shown.
// Ranges 5 and 6 each lack the ending address their form needs, so only range 7 counts, giving
// 1024 MB.
TEST_F(BannerTest, StringNumbersAndRecordsCutShort) {
  struct Case {
    const char *What;
    Bytes Table;
    Lines Expected;
  } Cases[] = {
      {"number 0 is an empty text, a number past the strings is missing",
       Table({Bios(0, {"Quil"}), System(5, {"QEMU"}), Processor(4, 0x41, 800, {"first", "second"}, 2)}),
       {u"Missing String", u"second", u"0.80 GHz", u"", u"0 MB RAM", u"", u"", u"", u""}},
      {"a record without the field is passed over",
       Table({Processor(4, 0x41, 2000, {"short"}, 1, OFFSET_OF(SMBIOS_TABLE_TYPE4, Status)),
              Range(5, 0, 2 * kGiB, false, OFFSET_OF(SMBIOS_TABLE_TYPE19, EndingAddress)),
              Range(6, 0, 2 * kGiB, true, OFFSET_OF(SMBIOS_TABLE_TYPE19, ExtendedEndingAddress)),
              Range(7, 0, 1 * kGiB, false)}),
       {u"", u"", u"", u"", u"1024 MB RAM", u"", u"", u"", u""}},
      {"a record whose string set is empty", Table({System(1, {})}),
       {u"Missing String", u"", u"", u"", u"0 MB RAM", u"", u"", u"", u""}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Each table in a firmware of its own.
    hostfw::Start();
    // The new firmware has neither the library bindings nor the string packages that SetUp made,
    // so both are set up again before the banner runs.
    BindLibraries();
    ASSERT_EQ(RegisterAppStrings(hostfw::FirmwareImageHandle()), EFI_SUCCESS);
    gFrontPagePrivate.HiiHandle = HiiAddPackages(&kFrontPageFormSet, nullptr, FrontPageBin, FrontPageStrings, NULL);
    ASSERT_EQ(smbiosstd::Install(St(), C.Table), EFI_SUCCESS);
    ASSERT_EQ(UpdateFrontPageBanner(), EFI_SUCCESS);
    Lines L = Banner();
    EXPECT_EQ(L.Product, C.Expected.Product);
    EXPECT_EQ(L.Processor, C.Expected.Processor);
    EXPECT_EQ(L.Speed, C.Expected.Speed);
    EXPECT_EQ(L.Bios, C.Expected.Bios);
    EXPECT_EQ(L.Memory, C.Expected.Memory);
  }
}

// A missing SMBIOS service is no error. The memory line stays empty here, whereas a table without
// ranges gives "0 MB RAM".
TEST_F(BannerTest, WithoutSmbiosTheLinesKeepTheirTexts) {
  // A text set beforehand tells a line left alone from one that was cleared.
  HiiSetString(gFrontPagePrivate.HiiHandle, STR_BANNER_PRODUCT, const_cast<CHAR16 *>(u"kept"), nullptr);
  ASSERT_EQ(UpdateFrontPageBanner(), EFI_SUCCESS);
  Lines L = Banner();
  EXPECT_EQ(L.Product, u"kept");
  EXPECT_EQ(L.Memory, u"");
  EXPECT_EQ(L.Line5Left, u"");
}

TEST_F(BannerTest, ATestKeyPutsTheWarningOnLineFiveLeftOnly) {
  // The banner reads this PCD during the update, so it is set first. No SMBIOS table is installed,
  // which is why the product stays empty.
  pcdstd::Set(0x16, 1);
  ASSERT_EQ(UpdateFrontPageBanner(), EFI_SUCCESS);
  Lines L = Banner();
  EXPECT_EQ(L.Line5Left, u"WARNING: Test key detected.");
  EXPECT_EQ(L.Line5Right, u"");
  EXPECT_EQ(L.Line4Left, u"");
  EXPECT_EQ(L.Line4Right, u"");
  EXPECT_EQ(L.Product, u"");
}

// Hundredths of a GHz are cut, not rounded: 65535 MHz gives 65.53, and 1005 gives 1.00. The
// largest UINT32 shows that the size is printed as unsigned.
TEST(BannerTexts, SpeedAndMemory) {
  struct {
    UINT16 Mhz;
    const char16_t *Text;
  } Speeds[] = {{2600, u"2.60 GHz"}, {800, u"0.80 GHz"}, {1005, u"1.00 GHz"}, {0, u"0.00 GHz"}, {65535, u"65.53 GHz"}};
  hostfw::Start();
  // Without the fixture, boot services must be bound by hand before the formatters allocate their
  // texts.
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  for (const auto &S : Speeds) {
    CHAR16 *Text = FormatProcessorSpeed(S.Mhz);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), S.Text) << S.Mhz;
    // The caller owns the returned text and frees it.
    FreePool(Text);
  }
  struct {
    UINT32 Megabytes;
    const char16_t *Text;
  } Sizes[] = {{0, u"0 MB RAM"}, {4096, u"4096 MB RAM"}, {0xFFFFFFFF, u"4294967295 MB RAM"}};
  for (const auto &S : Sizes) {
    CHAR16 *Text = FormatMemorySize(S.Megabytes);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), S.Text) << S.Megabytes;
    FreePool(Text);
  }
  hostfw::Stop();
}

}  // namespace
