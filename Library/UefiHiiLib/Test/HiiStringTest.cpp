// Strings through the library: the x-UEFI rule of HiiSetString and the
// language order of HiiGetString (given language, PlatformLang, first).
#include "HiiLibTestFixture.h"

#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr EFI_GUID kListGuid = {0x2D3C0C4E, 0x11AA, 0x4B5C, {0x9E, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

EFI_HII_HANDLE AddLanguages(const std::vector<std::pair<std::string, std::u16string>> &Languages) {
  std::vector<std::vector<uint8_t>> Blobs;
  for (const auto &[Language, Text] : Languages) Blobs.push_back(StringBlob(Language, {Text}));
  while (Blobs.size() < 3) Blobs.push_back(Blob(EFI_HII_PACKAGE_TYPE_GUID, std::vector<uint8_t>(16, 0)));
  return HiiAddPackages(&kListGuid, nullptr, Blobs[0].data(), Blobs[1].data(), Blobs[2].data(), NULL);
}

void SetPlatformLanguage(const char *Language) {
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, Attributes,
                             Language == nullptr ? 0 : std::strlen(Language) + 1, const_cast<char *>(Language)),
            Language == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS);
}

std::u16string Take(EFI_STRING Text) {
  std::u16string Copy = Text == nullptr ? u"<null>" : Text;
  if (Text != nullptr) FreePool(Text);
  return Copy;
}

TEST_F(HiiLibTest, NewStringSkipsPlatformOnlyLanguagesUnlessNamed) {
  EFI_HII_HANDLE Handle = AddLanguages({{"en-US", u"one"}, {"x-UEFI-ns", u"ns"}, {"fr", u"un"}});
  ASSERT_NE(Handle, nullptr);
  CHAR8 *Languages = HiiGetSupportedLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;x-UEFI-ns;fr");
  FreePool(Languages);
  EXPECT_EQ(HiiGetSupportedLanguages(nullptr), nullptr);  // the database refuses it; no assertion

  EFI_STRING_ID Id = HiiSetString(Handle, 0, const_cast<CHAR16 *>(u"Hello"), nullptr);
  EXPECT_EQ(Id, 2);
  EXPECT_EQ(hiisvc::LanguagesWithString(Handle, Id), (std::vector<std::string>{"en-US", "fr"}));

  // A list given by the caller is taken as it is, platform languages too.
  EXPECT_EQ(HiiSetString(Handle, Id, const_cast<CHAR16 *>(u"Bonjour"), "fr;x-UEFI-ns"), Id);
  EXPECT_EQ(hiisvc::LanguagesWithString(Handle, Id), (std::vector<std::string>{"en-US", "x-UEFI-ns", "fr"}));
  EXPECT_EQ(Take(HiiGetString(Handle, Id, "fr")), u"Bonjour");
  // A language the list lacks fails the write.
  EXPECT_EQ(HiiSetString(Handle, Id, const_cast<CHAR16 *>(u"Hallo"), "de"), 0);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, GetStringChoosesGivenThenPlatformThenFirstLanguage) {
  EFI_HII_HANDLE Handle = AddLanguages({{"en-US", u"English"}, {"fr-FR", u"Français"}});
  ASSERT_NE(Handle, nullptr);
  struct Case {
    const char *Given;
    const char *Platform;
    std::u16string Expected;
  } Cases[] = {
      {"fr", nullptr, u"Français"},      // fr -> fr-FR
      {"fr-FR", "en-US", u"Français"},   // the given language first
      {nullptr, "fr-FR", u"Français"},   // then PlatformLang
      {"de", "fr", u"Français"},
      {"de", "es-ES", u"English"},       // then the list's first language
      {nullptr, nullptr, u"English"},
  };
  for (const Case &C : Cases) {
    SetPlatformLanguage(C.Platform);
    EXPECT_EQ(Take(HiiGetString(Handle, 1, C.Given)), C.Expected) << (C.Given ? C.Given : "-") << " " << (C.Platform ? C.Platform : "-");
    if (C.Platform != nullptr) {
      UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
      gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, Attributes, 0, nullptr);
    }
  }
  EXPECT_EQ(HiiGetString(Handle, 7, "en-US"), nullptr);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, PlatformLanguageWithoutTerminatorIsReadWithinItsSize) {
  // Variables outlive the firmware that wrote them; a value stored without
  // its terminator must not be read past its end.
  EFI_HII_HANDLE Handle = AddLanguages({{"en-US", u"English"}, {"fr-FR", u"Français"}});
  ASSERT_NE(Handle, nullptr);
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  char Unterminated[] = {'f', 'r', '-', 'F', 'R'};
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, Attributes,
                             sizeof Unterminated, Unterminated),
            EFI_SUCCESS);
  EXPECT_EQ(Take(HiiGetString(Handle, 1, nullptr)), u"Français");
  EXPECT_EQ(PoolHeld(), 0u);
}

}  // namespace
