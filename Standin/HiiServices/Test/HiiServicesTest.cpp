// The HII stand-ins through their protocols: the package tool's output is
// accepted and exported byte for byte, strings fall back by language, the
// block conversions follow the configuration-string syntax, and routing
// reaches the driver that owns a configuration.
#include <HiiServices/HiiServices.h>
#include <HostFirmware/Harness.h>

#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SampleHii.h"

namespace {

// Exercises the HII database, string and configuration-routing protocols through the interfaces
// that boot services locate. The fixture starts the host firmware, installs the services and looks
// up the three protocols before a test body runs, then stops the firmware afterwards. Database and
// string tests build a package list from the sample blobs, register it and pass the returned
// handle to later calls. The block conversion tests need no registered list, just configuration
// strings and a memory block. The routing test installs a device path and a configuration access
// protocol on one handle, then checks which strings reach its callbacks.
template <typename T>
T *Locate(EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  EXPECT_EQ(hostfw::SystemTable()->BootServices->LocateProtocol(&Guid, nullptr, &Interface), EFI_SUCCESS);
  return static_cast<T *>(Interface);
}

// Builds the list in memory: a 20-byte header (16 bytes of GUID, 4 of total length), the packages
// of both blobs, then an end package. The total is written last because it is known once
// everything has been appended.
std::vector<uint8_t> SampleList(const EFI_GUID &Guid) {
  std::vector<uint8_t> List(20);
  std::memcpy(List.data(), &Guid, 16);
  for (UINT8 *Blob : {SampleStrings, SampleBin}) {
    UINT32 Length;
    std::memcpy(&Length, Blob, 4);
    // The blob's leading 4-byte length counts itself, so a blob of length 100 contributes the 96
    // bytes after it.
    List.insert(List.end(), Blob + 4, Blob + Length);
  }
  // The end package is a bare header: a 24-bit little-endian length of 4, then the type byte 0xDF.
  for (uint8_t B : {0x04, 0x00, 0x00, 0xDF}) List.push_back(B);
  UINT32 Total = static_cast<UINT32>(List.size());
  std::memcpy(List.data() + 16, &Total, 4);
  return List;
}

class HiiServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    hostfw::Start();
    // Installation has to come before the lookups below. A failure here is fatal, so the test body
    // does not run with null protocol pointers.
    ASSERT_EQ(hiisvc::Install(hostfw::SystemTable()), EFI_SUCCESS);
    Database = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    Strings = Locate<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid);
    Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(gEfiHiiConfigRoutingProtocolGuid);
  }
  void TearDown() override { hostfw::Stop(); }

  EFI_HII_HANDLE AddSample() {
    EFI_HII_HANDLE Handle = nullptr;
    // This vector is gone when the function returns, so every later use of the handle also depends
    // on the database not needing the caller's buffer.
    auto List = SampleList(Guid);
    EXPECT_EQ(Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  std::u16string GetString(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, EFI_STATUS *Status = nullptr) {
    // The size passed in is in bytes: 128 characters make 256, terminator included. A failed call
    // yields an empty string, so a caller that must tell failure from empty text passes Status.
    CHAR16 Buffer[128] = {};
    UINTN Size = sizeof Buffer;
    EFI_STATUS Result = Strings->GetString(Strings, Language, Handle, Id, Buffer, &Size, nullptr);
    if (Status != nullptr) *Status = Result;
    return EFI_ERROR(Result) ? u"" : Buffer;
  }

  // Identifies the sample package list and also serves as the vendor GUID of the device path in
  // the routing test.
  EFI_GUID Guid = SAMPLE_FORM_SET_GUID;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
};

TEST_F(HiiServicesTest, SamplePackagesAreAcceptedAndExportedUnchanged) {
  EFI_HII_HANDLE Handle = AddSample();
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(hiisvc::PackageListCount(), 1u);

  // A size of zero with no buffer asks for the needed size; the second call then fills a buffer of
  // exactly that many bytes.
  UINTN Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Exported(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
            EFI_SUCCESS);
  // Comparing whole vectors covers the header's total length and the end package as well as the
  // package contents.
  EXPECT_EQ(Exported, SampleList(Guid));

  CHAR8 Languages[32] = {};
  UINTN LanguagesSize = sizeof Languages;
  ASSERT_EQ(Strings->GetLanguages(Strings, Handle, Languages, &LanguagesSize), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  EXPECT_EQ(GetString(Handle, "fr-FR", STR_MODE_SAFE), u"Sûr");
  EXPECT_EQ(GetString(Handle, "en-US", STR_ENABLE_PROMPT), u"Enable");
}

TEST_F(HiiServicesTest, MalformedAndDuplicateListsAreRefused) {
  auto List = SampleList(Guid);
  EFI_HII_HANDLE Handle = nullptr;
  // Without the end package, and with a package running past the list.
  auto Truncated = List;
  // Drops the 4-byte end package. The header's total is then corrected to match, so the missing
  // end is the one thing wrong with this list.
  Truncated.resize(Truncated.size() - 4);
  UINT32 Length = static_cast<UINT32>(Truncated.size());
  std::memcpy(Truncated.data() + 16, &Length, 4);
  EXPECT_EQ(Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Truncated.data()), nullptr, &Handle),
            EFI_INVALID_PARAMETER);
  auto Overlong = List;
  // Offset 20 is where the first package's 24-bit length starts. Setting its two low bytes makes
  // that length at least 65,535.
  Overlong[20] = 0xFF, Overlong[21] = 0xFF;
  EXPECT_EQ(Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Overlong.data()), nullptr, &Handle),
            EFI_INVALID_PARAMETER);
  // Once the sample is registered, the untouched list is refused because a list with the same GUID
  // is already present.
  ASSERT_NE(AddSample(), nullptr);
  EXPECT_EQ(Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle),
            EFI_INVALID_PARAMETER);
  // One list remains, the accepted one, so the three refused calls left no entry behind.
  EXPECT_EQ(hiisvc::PackageListCount(), 1u);
}

TEST_F(HiiServicesTest, ListingAndRemovingByHandle) {
  EFI_HII_HANDLE Handle = AddSample();
  EFI_HII_HANDLE Found[4] = {};
  UINTN Size = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Found), EFI_BUFFER_TOO_SMALL);
  // The too-small answer reports the space for one handle, the number of matching lists.
  EXPECT_EQ(Size, sizeof(EFI_HII_HANDLE));
  Size = sizeof Found;
  // A specific type selects the lists that hold a package of that type. The sample has forms but
  // no fonts, hence EFI_NOT_FOUND below.
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], Handle);
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FONTS, nullptr, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(Database->RemovePackageList(Database, Handle), EFI_SUCCESS);
  // A handle is spent after its list is removed, so the second removal finds nothing.
  EXPECT_EQ(Database->RemovePackageList(Database, Handle), EFI_NOT_FOUND);
  EXPECT_EQ(hiisvc::PackageListCount(), 0u);
}

TEST_F(HiiServicesTest, StringsFallBackByLanguageAndNewIdsAreShared) {
  EFI_HII_HANDLE Handle = AddSample();
  EFI_STATUS Status;
  EXPECT_EQ(GetString(Handle, "fr", STR_MODE_FAST), u"Rapide");            // primary tag finds fr-FR
  EXPECT_EQ(GetString(Handle, "FR-fr", STR_MODE_FAST), u"Rapide");         // tags compare without case
  EXPECT_EQ(GetString(Handle, "fr-FR", STR_ENABLE_HELP), u"Turns the feature on or off");  // the tool filled it
  // An unmatched language and an unknown id give different errors: de-DE has no strings in the
  // list, while id 0x200 is missing from a language that exists.
  GetString(Handle, "de-DE", STR_MODE_FAST, &Status);
  EXPECT_EQ(Status, EFI_INVALID_LANGUAGE);
  GetString(Handle, "en-US", 0x200, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);

  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "fr-FR", nullptr, const_cast<CHAR16 *>(u"Nouveau"), nullptr), EFI_SUCCESS);
  // New ids continue after the highest one in the sample.
  EXPECT_EQ(Id, STR_MANUFACTURING + 1);
  // Reserved in every language: en-US (the first language) has no text for it until it sets one.
  EXPECT_EQ(GetString(Handle, "en-US", Id, &Status), u"");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Strings->SetString(Strings, Handle, Id, "en-US", const_cast<CHAR16 *>(u"New"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetString(Handle, "en-US", Id), u"New");
  // SetString changes text for ids already handed out; it does not create one, so the next unused
  // id is refused.
  EXPECT_EQ(Strings->SetString(Strings, Handle, Id + 1, "en-US", const_cast<CHAR16 *>(u"x"), nullptr), EFI_NOT_FOUND);

  // Sizes are in bytes: 2 leaves room for one character, while "Fast" with its terminator needs 5
  // * 2 = 10.
  UINTN Size = 2;
  CHAR16 Small[1];
  EXPECT_EQ(Strings->GetString(Strings, "en-US", Handle, STR_MODE_FAST, Small, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(u"Fast"));
}

// A store of several fields: the block conversions in both directions.
#pragma pack(push, 1)
struct Layout {
  // Packing removes padding, so the fields start at 0, 1, 3, 7 and 15 (written f in the requests)
  // and the whole takes 21 bytes. The OFFSET and WIDTH pairs below depend on this.
  UINT8 Flag;
  UINT16 Count;
  UINT32 Address;
  UINT64 Big;
  CHAR16 Name[3];
};
#pragma pack(pop)

// Ends right after an empty PATH, so a test appends its own tail beginning with "&OFFSET".
constexpr char16_t kHeader[] = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0042006d006d0044006100740061&PATH=";

TEST_F(HiiServicesTest, BlockToConfigAndBackRoundTrip) {
  // Values are written as numbers, highest byte first, although memory is little-endian. Name
  // holds the bytes 41 00 62 00 00 00 and therefore appears as 000000620041.
  Layout In = {0x5A, 0x1234, 0xC0A80001, 0x0102030405060708ull, {u'A', u'b', 0}};
  std::u16string Request = std::u16string(kHeader) +
                           u"&OFFSET=0&WIDTH=1&OFFSET=1&WIDTH=2&OFFSET=3&WIDTH=4&OFFSET=7&WIDTH=8&OFFSET=f&WIDTH=0006";
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.data(), reinterpret_cast<UINT8 *>(&In), sizeof In, &Config, &Progress),
            EFI_SUCCESS);
  // On success Progress stands at the string's terminator, meaning that all of it was consumed.
  EXPECT_EQ(Progress, Request.data() + Request.size());
  EXPECT_EQ(std::u16string(Config),
            std::u16string(kHeader) +
                u"&OFFSET=0&WIDTH=1&VALUE=5a&OFFSET=1&WIDTH=2&VALUE=1234&OFFSET=3&WIDTH=4&VALUE=c0a80001"
                u"&OFFSET=7&WIDTH=8&VALUE=0102030405060708&OFFSET=f&WIDTH=0006&VALUE=000000620041");

  Layout Out = {};
  UINTN Size = sizeof Out;
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Config, reinterpret_cast<UINT8 *>(&Out), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof Out);
  EXPECT_EQ(std::memcmp(&In, &Out, sizeof In), 0);
  // The service allocated Config from pool and the caller frees it, which must wait until
  // ConfigToBlock has read it.
  hostfw::SystemTable()->BootServices->FreePool(Config);

  // Short values are numbers: leading zero digits may be left out.
  std::u16string Short = std::u16string(kHeader) + u"&OFFSET=1&WIDTH=2&VALUE=7";
  // The size is both input and output, so it is set again before reuse.
  Size = sizeof Out;
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Short.data(), reinterpret_cast<UINT8 *>(&Out), &Size, &Progress), EFI_SUCCESS);
  // Copied to a local because EXPECT_EQ takes references, and a packed field at offset 1 is not
  // aligned for one.
  UINT16 Count = Out.Count;
  EXPECT_EQ(Count, 7);
}

TEST_F(HiiServicesTest, BlockConversionsRejectWhatTheSyntaxDoesNotAllow) {
  UINT8 Block[8] = {};
  // Each row gives a tail for the common header, the direction of the conversion and the expected
  // status. The block is 8 bytes, so offset 4 with width 8 would end at 12.
  struct Case {
    const char16_t *Tail;
    bool ToBlock;
    EFI_STATUS Status;
  } Cases[] = {
      {u"&OFFSET=4&WIDTH=8", false, EFI_DEVICE_ERROR},       // past the block
      {u"&OFFSET=0&WIDTH=0", false, EFI_INVALID_PARAMETER},  // empty field
      {u"&OFFSET=0&WIDTH=2&OFFSET=zz&WIDTH=1", false, EFI_INVALID_PARAMETER},
      {u"&OFFSET=0&WIDTH=1&VALUE=123", true, EFI_INVALID_PARAMETER},  // more digits than the width holds
      {u"&OFFSET=0&WIDTH=1", true, EFI_INVALID_PARAMETER},            // response without a value
      {u"&OFFSET=6&WIDTH=4&VALUE=1", true, EFI_BUFFER_TOO_SMALL},
  };
  for (const Case &C : Cases) {
    std::u16string Text = std::u16string(kHeader) + C.Tail;
    EFI_STRING Config = nullptr, Progress = nullptr;
    UINTN Size = sizeof Block;
    EFI_STATUS Status = C.ToBlock ? Routing->ConfigToBlock(Routing, Text.data(), Block, &Size, &Progress)
                                  : Routing->BlockToConfig(Routing, Text.data(), Block, sizeof Block, &Config, &Progress);
    EXPECT_EQ(Status, C.Status) << hostfw::ToUtf8(Text);
    // The needed size is reported: offset 6 plus width 4 is 10 bytes.
    if (C.Status == EFI_BUFFER_TOO_SMALL) EXPECT_EQ(Size, 10u);
    // The header parsed correctly, so Progress must have moved beyond the start of the string;
    // without a header, as below, it stays there.
    if (C.Status == EFI_INVALID_PARAMETER && !C.ToBlock) EXPECT_GT(Progress, Text.data());
  }
  std::u16string NoHeader = u"&OFFSET=0&WIDTH=1";
  EFI_STRING Config = nullptr, Progress = nullptr;
  EXPECT_EQ(Routing->BlockToConfig(Routing, NoHeader.data(), Block, sizeof Block, &Config, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, NoHeader.data());
}

// A driver's configuration access that answers with what it was asked.
struct RecordingAccess {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;
  std::u16string Routed;
};
// The callbacks ignore their protocol argument and the route callback records here. The firmware
// holds a pointer to the Protocol member, so the object must outlive the installation.
RecordingAccess gAccess;

EFI_STATUS EFIAPI RecordingExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                                   EFI_STRING *Results) {
  std::u16string Answer = std::u16string(Request) + u"&VALUE=01";
  VOID *Pool = nullptr;
  // Pool memory is used because the caller of an extract function frees the result. The size
  // counts the terminator, at two bytes per character.
  hostfw::SystemTable()->BootServices->AllocatePool(EfiBootServicesData, (Answer.size() + 1) * 2, &Pool);
  std::memcpy(Pool, Answer.c_str(), (Answer.size() + 1) * 2);
  *Results = static_cast<EFI_STRING>(Pool);
  *Progress = Request + std::char_traits<char16_t>::length(Request);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordingRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  // Recording the string and then failing, with Progress at its start, lets the test check that
  // text, status and progress all pass through the router.
  gAccess.Routed = Configuration;
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

TEST_F(HiiServicesTest, RoutingFindsTheDriverByItsDevicePath) {
  // Hardware vendor node with the sample GUID, then the end node.
  std::vector<uint8_t> Path = {0x01, 0x04, 20, 0};
  Path.insert(Path.end(), reinterpret_cast<uint8_t *>(&Guid), reinterpret_cast<uint8_t *>(&Guid) + 16);
  for (uint8_t B : {0x7F, 0xFF, 0x04, 0x00}) Path.push_back(B);
  gAccess = {{RecordingExtract, RecordingRoute, nullptr}, {}};
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(hostfw::SystemTable()->BootServices->InstallMultipleProtocolInterfaces(
                &Driver, &DevicePathGuid, Path.data(), &gEfiHiiConfigAccessProtocolGuid, &gAccess.Protocol, nullptr),
            EFI_SUCCESS);

  // PATH carries the device path as two hex digits per byte, high half first, so 0x7F becomes "7f"
  // and the 24 bytes here become 48 digits.
  std::u16string PathText;
  for (uint8_t B : Path) {
    static const char16_t Digits[] = u"0123456789abcdef";
    PathText += Digits[B >> 4];
    PathText += Digits[B & 15];
  }
  std::u16string Mine = u"GUID=00&NAME=0041&PATH=" + PathText + u"&OFFSET=0&WIDTH=1";
  // This path is just an end node, which does not match the installed driver.
  std::u16string Other = u"GUID=00&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1";
  std::u16string Both = Mine + u"&" + Mine;

  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Both.data(), &Progress, &Results), EFI_SUCCESS);
  // One driver is asked twice, and its two answers are joined with "&" in request order.
  EXPECT_EQ(std::u16string(Results), Mine + u"&VALUE=01&" + Mine + u"&VALUE=01");
  hostfw::SystemTable()->BootServices->FreePool(Results);

  std::u16string MineThenOther = Mine + u"&" + Other;
  EXPECT_EQ(Routing->ExtractConfig(Routing, MineThenOther.data(), &Progress, &Results), EFI_NOT_FOUND);
  // Progress points at the first character of the request that failed, past the first request and
  // the separating "&".
  EXPECT_EQ(Progress, MineThenOther.data() + Mine.size() + 1);

  EXPECT_EQ(Routing->RouteConfig(Routing, Mine.data(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(gAccess.Routed, Mine);
  EXPECT_EQ(Progress, Mine.data());
}

}  // namespace
