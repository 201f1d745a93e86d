// Configuration headers against vectors computed by hand (GUID bytes as
// Python's uuid.UUID(...).bytes_le gives them), and header comparison.
#include "HiiLibTestFixture.h"

#include <Library/MemoryAllocationLib.h>

namespace {

constexpr EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kPlatformSetupGuid = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

// Copies the text and frees the pool string, so a test can compare a result inline and still
// expect PoolHeld() to be 0. NULL becomes "<null>", because a u16string can't be built from a null
// pointer and the comparison then fails readably.
std::u16string Take(EFI_STRING Text) {
  std::u16string Copy = Text == nullptr ? u"<null>" : Text;
  if (Text != nullptr) FreePool(Text);
  return Copy;
}

// The first three GUID fields appear in memory order, so 0x8BE4DF61 becomes 61dfe48b, while the
// last eight bytes keep their written order. Each name character takes four digits: 'B' is 0042,
// and 0xE9 is 00e9.
TEST_F(HiiLibTest, ConfigHeadersMatchHandComputedVectors) {
  // uuid.UUID('8BE4DF61-93CA-11D2-AA0D-00E098032B8C').bytes_le.hex()
  EXPECT_EQ(Take(BuildConfigHeader(&kGlobalVariableGuid, u"BmmData", nullptr)),
            u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0042006d006d0044006100740061&PATH=");
  // uuid.UUID('93039971-8545-4B04-B45E-32EB8326040E').bytes_le.hex(); a name above 0x7F
  EXPECT_EQ(Take(BuildConfigHeader(&kPlatformSetupGuid, u"\u00e9X", nullptr)),
            u"GUID=719903934585044bb45e32eb8326040e&NAME=00e90058&PATH=");
  // A missing part leaves its value empty but keeps its key, so the three keys are always found in
  // the same order.
  EXPECT_EQ(Take(BuildConfigHeader(nullptr, nullptr, nullptr)), u"GUID=&NAME=&PATH=");
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, ConfigHeaderCarriesTheHandlesDevicePath) {
  // Hardware vendor node (type 1, subtype 4, length 20) with the GUID, then the end node.
  std::vector<uint8_t> Path = {0x01, 0x04, 0x14, 0x00};
  // The GUID's 16 bytes follow the 4-byte node header, which makes up the 0x14 bytes the header
  // declares.
  Path.insert(Path.end(), reinterpret_cast<const uint8_t *>(&kPlatformSetupGuid),
              reinterpret_cast<const uint8_t *>(&kPlatformSetupGuid) + 16);
  for (uint8_t B : {0x7F, 0xFF, 0x04, 0x00}) Path.push_back(B);
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_HANDLE WithPath = nullptr, WithoutPath = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&WithPath, &DevicePathGuid, EFI_NATIVE_INTERFACE, Path.data()), EFI_SUCCESS);
  // This handle exists but carries no device path, which is a different case from passing no
  // handle at all.
  ASSERT_EQ(gBS->InstallProtocolInterface(&WithoutPath, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &Path), EFI_SUCCESS);

  EXPECT_EQ(Take(BuildConfigHeader(&kGlobalVariableGuid, u"A", WithPath)),
            u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041"
            u"&PATH=01041400719903934585044bb45e32eb8326040e7fff0400");
  // A handle without a device path makes the whole call fail with NULL, whereas a null handle only
  // gives an empty PATH.
  EXPECT_EQ(BuildConfigHeader(&kGlobalVariableGuid, u"A", WithoutPath), nullptr);
}

TEST_F(HiiLibTest, HexDigitsAreLoweredOnlyInsideValues) {
  std::u16string Text = u"GUID=ABCDEF&NAME=00AF&PATH=7FFF0400&OFFSET=1A&WIDTH=FF";
  // The text is changed in place, so it has to be a writable string. Keys such as NAME and OFFSET
  // contain letters that are also hex digits, and they must stay in capitals.
  LowerConfigHexDigits(Text.data());
  EXPECT_EQ(Text, u"GUID=abcdef&NAME=00af&PATH=7fff0400&OFFSET=1a&WIDTH=ff");
}

TEST_F(HiiLibTest, HeaderMatchingComparesTheNamedParts) {
  // The path and the OFFSET element behind it take no part in the comparison; they are here to
  // show that trailing text does not prevent a match.
  std::u16string Header = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0042006d006d0044006100740061&PATH=0102&OFFSET=0";
  std::u16string Upper = u"GUID=61DFE48BCA93D211AA0D00E098032B8C&NAME=0042006D006D0044006100740061&PATH=";
  // A null Guid or Name leaves that part unchecked. A name has to match in full: "BmmDat" is only
  // a prefix of the header's "BmmData" and is refused.
  struct Case {
    std::u16string *Header;
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    BOOLEAN Matches;
  } Cases[] = {
      {&Header, nullptr, nullptr, TRUE},  // nothing asked: any header
      {&Upper, nullptr, nullptr, TRUE},
      {&Header, &kGlobalVariableGuid, nullptr, TRUE},
      {&Header, nullptr, u"BmmData", TRUE},
      {&Header, &kGlobalVariableGuid, u"BmmData", TRUE},
      {&Header, &kPlatformSetupGuid, u"BmmData", FALSE},
      {&Header, &kGlobalVariableGuid, u"BmmDat", FALSE},
      {&Upper, &kGlobalVariableGuid, nullptr, FALSE},  // digits compare exactly
  };
  for (const Case &C : Cases)
    EXPECT_EQ(ConfigHeaderMatches(C.Header->data(), C.Guid, C.Name), C.Matches) << hostfw::ToUtf8(*C.Header);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, SegmentsMatchFromStartPatternToStopPattern) {
  std::u16string A = u"GUID=01&NAME=02&PATH=03", B = u"GUID=01&NAME=09&PATH=03", C = u"GUID=011&NAME=02";
  // The patterns are taken by value because data() gives a writable pointer only on a non-const
  // string.
  auto Match = [](std::u16string &X, std::u16string &Y, std::u16string Start, std::u16string Stop) {
    return MatchConfigSegment(X.data(), Y.data(), Start.data(), Stop.data());
  };
  EXPECT_TRUE(Match(A, B, u"GUID=", u"&NAME="));
  // The segments differ in their last digit, 02 against 09, although the GUID parts before them
  // are equal.
  EXPECT_FALSE(Match(A, B, u"&NAME=", u"&PATH="));
  EXPECT_FALSE(Match(A, C, u"GUID=", u"&NAME="));   // one digit more
  EXPECT_FALSE(Match(A, C, u"&NAME=", u"&PATH="));  // no stop pattern in the second
  // Neither string contains the start pattern, and two missing segments do not count as equal.
  EXPECT_FALSE(Match(A, B, u"&ALTCFG=", u"&PATH="));
}

TEST_F(HiiLibTest, RoutedStoreIsFilledOrRefusedByItsSize) {
  std::u16string Fits = std::u16string(HII_PLACEHOLDER_CONFIG_HEADER) + u"&OFFSET=1&WIDTH=1&VALUE=5a";
  // Offset 3 plus width 2 ends at byte 5, one past the 4-byte store used below.
  std::u16string Past = std::u16string(HII_PLACEHOLDER_CONFIG_HEADER) + u"&OFFSET=3&WIDTH=2&VALUE=1234";
  struct Case {
    std::u16string *Configuration;
    BOOLEAN RejectLarger;
    EFI_STATUS Status;
    std::vector<uint8_t> Store;
  } Cases[] = {
      {&Fits, TRUE, EFI_SUCCESS, {0, 0x5A, 0, 0}},
      {&Fits, FALSE, EFI_SUCCESS, {0, 0x5A, 0, 0}},
      // Refused before a byte of the store is written.
      {&Past, TRUE, EFI_INVALID_PARAMETER, {0xAA, 0xAA, 0xAA, 0xAA}},
      // The routing protocol's own answer, over the zeroed store.
      {&Past, FALSE, EFI_BUFFER_TOO_SMALL, {0, 0, 0, 0}},
  };
  for (const Case &C : Cases) {
    // The 0xAA fill tells a store that was left alone from one that was zeroed first. Each case
    // needs a fresh store, or the bytes of the case before would show through.
    std::vector<uint8_t> Store(4, 0xAA);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(RouteBufferStore(C.Configuration->data(), Store.data(), Store.size(), C.RejectLarger, &Progress),
              C.Status) << hostfw::ToUtf8(*C.Configuration) << " " << int(C.RejectLarger);
    EXPECT_EQ(Store, C.Store) << hostfw::ToUtf8(*C.Configuration) << " " << int(C.RejectLarger);
  }
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, FormHandleCarriesTheVendorPathAndGoesWithNothingLeft) {
  // The path passed in is nothing but an end node, so whatever precedes the end node in the
  // installed path was added by the call.
  const uint8_t End[] = {0x7F, 0xFF, 0x04, 0x00};
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access = {};
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(HiiInstallFormHandle(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(End), &kPlatformSetupGuid,
                                 &Access, &Path, &Handle),
            EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  VOID *Installed = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, &Installed), EFI_SUCCESS);
  EXPECT_EQ(Installed, &Access);
  // The path digits equal those of the vendor node built by hand in the device path test, with the
  // GUID in memory order and the end node last.
  EXPECT_EQ(Take(BuildConfigHeader(nullptr, nullptr, Handle)),
            u"GUID=&NAME=&PATH=01041400719903934585044bb45e32eb8326040e7fff0400");

  // No package list was registered here, so the removal also has to cope with a null package
  // handle.
  EFI_HII_HANDLE Packages = nullptr;
  HiiRemoveFormHandle(&Handle, &Path, &Access, &Packages);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Path, nullptr);
  // The installed path came from the pool, so the count returns to zero only if the removal frees
  // it as well as clearing the pointer.
  EXPECT_EQ(PoolHeld(), 0u);
}

}  // namespace
