// The HII services the browser uses, and string access in the platform
// language: the language PlatformLang names when the package list has it,
// else the list's first language.
#include "Internal.h"

namespace formbrowser {
namespace {

constexpr EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Asks twice: the call with Size 0 fails with EFI_BUFFER_TOO_SMALL and reports the bytes needed,
// and the second call fills the list. Any other status on the first call, or an error on the
// second, gives an empty vector.
std::vector<std::string> Languages(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  std::vector<std::string> Out;
  char Probe = 0;
  if (Hii().Strings->GetLanguages(Hii().Strings, Handle, &Probe, &Size) != EFI_BUFFER_TOO_SMALL) return Out;
  std::string List(Size, '\0');
  if (EFI_ERROR(Hii().Strings->GetLanguages(Hii().Strings, Handle, List.data(), &Size))) return Out;
  // Size covers the terminator as well, so the list is cut at its first zero before splitting.
  // "en-US;fr-FR" then breaks at index 5 into "en-US" and, from index 6, "fr-FR"; empty tags are
  // dropped.
  List.resize(std::strlen(List.c_str()));
  size_t Start = 0;
  while (Start <= List.size()) {
    size_t End = List.find(';', Start);
    std::string Tag = List.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Tag.empty()) Out.push_back(Tag);
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Out;
}

std::string PlatformLanguage() {
  char Value[64] = {};
  // One byte is held back, so Value stays terminated even when the variable is stored without a
  // zero. A value longer than 63 bytes makes GetVariable fail, which reads as no platform
  // language.
  UINTN Size = sizeof Value - 1;
  EFI_GUID Guid = kGlobalVariableGuid;
  if (EFI_ERROR(Hii().SystemTable->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &Guid, nullptr,
                                                               &Size, Value)))
    return {};
  return std::string(Value, strnlen(Value, Size));
}

// Size counts bytes, hence the division before allocating. Out is written only on success, so a
// caller can try one language after another with the same variable.
bool TryGet(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language, std::u16string *Out) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  if (Hii().Strings->GetString(Hii().Strings, Language.c_str(), Handle, Id, &Probe, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return false;
  std::u16string Text(Size / sizeof(char16_t), u'\0');
  if (EFI_ERROR(Hii().Strings->GetString(Hii().Strings, Language.c_str(), Handle, Id, Text.data(), &Size, nullptr)))
    return false;
  Text.resize(std::char_traits<char16_t>::length(Text.c_str()));
  *Out = Text;
  return true;
}

}  // namespace

Services &Hii() {
  // One instance shared by the whole browser, built at first use. SystemTable must be filled in
  // before Bs() or PlatformLanguage() is called, as both go through it.
  static Services S;
  return S;
}

EFI_BOOT_SERVICES *Bs() { return Hii().SystemTable->BootServices; }

std::u16string GetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  if (Id == 0 || Handle == nullptr) return {};
  std::u16string Text;
  std::string Platform = PlatformLanguage();
  if (!Platform.empty() && TryGet(Handle, Id, Platform, &Text)) return Text;
  // Goes on to later languages when an earlier one lacks this string, so the result is the first
  // hit in list order, and empty if there is none.
  for (const std::string &Language : Languages(Handle))
    if (TryGet(Handle, Id, Language, &Text)) return Text;
  return {};
}

EFI_STRING_ID SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::u16string &Text) {
  auto All = Languages(Handle);
  if (All.empty()) All.push_back("en-US");
  for (const std::string &Language : All) {
    // Id 0 means a new string. NewString stores the new identifier in Id, so the remaining
    // languages take the other branch and attach their text to that same identifier: with en-US
    // and fr-FR, one NewString and then one SetString.
    if (Id == 0) {
      if (EFI_ERROR(Hii().Strings->NewString(Hii().Strings, Handle, &Id, Language.c_str(), nullptr,
                                             const_cast<CHAR16 *>(Text.c_str()), nullptr)))
        return 0;
    } else {
      Hii().Strings->SetString(Hii().Strings, Handle, Id, Language.c_str(), const_cast<CHAR16 *>(Text.c_str()), nullptr);
    }
  }
  return Id;
}

}  // namespace formbrowser
