// The HII string stand-in over the database's string tables.
//
// Language choice: a language is found by its exact tag (case-insensitive),
// else by its primary tag ("fr" finds "fr-FR"). A string id that the package
// list reserved but that a language lacks falls back to the first language's
// text, as a form shows its first language rather than nothing.
#include "Internal.h"

#include <algorithm>
#include <cctype>

namespace hiisvc {
namespace {

// Serves the string protocol from the per-language tables of a registered package list, and
// supplies font and image protocols whose calls all answer "unsupported". Each string call
// resolves the handle to its list first and then picks a table. Reading may settle for a related
// language, while adding and changing need the exact tag, so a write never lands in another
// language's table. String ids are shared by all languages of a list, which is why the highest id
// of the whole list bounds them.
bool SameTag(const std::string &A, const std::string &B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return std::tolower(X) == std::tolower(Y); });
}

// The returned pointer goes into the list's table vector and is good only until a table is added.
StringTable *FindTable(PackageList &List, const std::string &Language) {
  for (auto &T : List.Tables)
    if (SameTag(T.Language, Language)) return &T;
  // A second pass, so that an exact tag later in the list wins over a primary match earlier in it.
  // The '-' test lets "en" find "en-US" but not "eng", and "en-GB" does not fall back to "en".
  for (auto &T : List.Tables)
    if (T.Language.size() > Language.size() && T.Language[Language.size()] == '-' &&
        SameTag(T.Language.substr(0, Language.size()), Language))
      return &T;
  return nullptr;
}

EFI_STATUS EFIAPI NewString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                            CONST CHAR8 *Language, CONST CHAR16 *, CONST EFI_STRING String, CONST EFI_FONT_INFO *) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  // The parameter has the same name as the type and hides it, so the struct keyword is needed here
  // and in the calls below.
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // One above the highest id of any language, so the new id is free in all of them. The id is 16
  // bits wide: after 0xFFFF the cast gives 0, which is not a valid id and is reported as out of
  // resources.
  EFI_STRING_ID Id = static_cast<EFI_STRING_ID>(HighestStringId(*List) + 1);
  if (Id == 0) return EFI_OUT_OF_RESOURCES;
  StringTable *Table = nullptr;
  // Compares exact tags and does not use FindTable: adding an "en" string to a list that has only
  // "en-US" must create a table, not write into the other one.
  for (auto &T : List->Tables)
    if (SameTag(T.Language, Language)) Table = &T;
  if (Table == nullptr) {
    // A new language gets a string package of its own.
    List->Tables.push_back({Language, 0, {}});
    // Taken after the insertion, which may move the whole vector.
    Table = &List->Tables.back();
  }
  Table->Strings[Id] = String;
  *StringId = Id;
  return EFI_SUCCESS;
}

// Reads with the usual two-step size protocol: a buffer that is too small, or size zero with no
// buffer, yields the size needed. Language and string are resolved first, so an unknown one is
// reported whatever the size.
EFI_STATUS EFIAPI GetString(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  if (Language == nullptr || StringId == 0 || StringSize == nullptr || (*StringSize > 0 && String == nullptr))
    return EFI_INVALID_PARAMETER;
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  StringTable *Table = FindTable(*List, Language);
  if (Table == nullptr) return EFI_INVALID_LANGUAGE;
  const std::u16string *Text = nullptr;
  // The chosen language's own text comes first. The fallback looks into the first table only, so
  // an id that is missing there too is not found.
  if (Table->Strings.count(StringId)) Text = &Table->Strings.at(StringId);
  else if (StringId <= HighestStringId(*List) && List->Tables[0].Strings.count(StringId)) Text = &List->Tables[0].Strings.at(StringId);
  if (Text == nullptr) return EFI_NOT_FOUND;
  // Sizes are in bytes and include the terminator: "Hi" needs (2 + 1) * 2 = 6.
  UINTN Needed = (Text->size() + 1) * sizeof(char16_t);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Text->c_str(), Needed);
  *StringSize = Needed;
  // No font is stored with a string, so a caller that asks for one gets null.
  if (FontInfo != nullptr) *FontInfo = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            CONST CHAR8 *Language, CONST EFI_STRING String, CONST EFI_FONT_INFO *) {
  if (Language == nullptr || String == nullptr || StringId == 0) return EFI_INVALID_PARAMETER;
  struct PackageList *List = FindList(PackageList);
  // An id up to the highest one is enough, even if this language has no text for it yet; the
  // assignment below then adds it. New ids come only from NewString.
  if (List == nullptr || StringId > HighestStringId(*List)) return EFI_NOT_FOUND;
  for (auto &T : List->Tables) {
    if (SameTag(T.Language, Language)) {
      T.Strings[StringId] = String;
      return EFI_SUCCESS;
    }
  }
  // A language without a table is refused here, where NewString would create one.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                               UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (*LanguagesSize > 0 && Languages == nullptr)) return EFI_INVALID_PARAMETER;
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  std::string Joined;
  // Tags are joined with ';' in table order. For "en-US" and "fr-FR" that is 11 characters, so 12
  // bytes with the terminator.
  for (const auto &T : List->Tables) Joined += (Joined.empty() ? "" : ";") + T.Language;
  if (*LanguagesSize < Joined.size() + 1) {
    *LanguagesSize = Joined.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Joined.c_str(), Joined.size() + 1);
  *LanguagesSize = Joined.size() + 1;
  return EFI_SUCCESS;
}

// Secondary languages are not kept on this platform.
EFI_STATUS EFIAPI GetSecondaryLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList, CONST CHAR8 *PrimaryLanguage,
                                        CHAR8 *, UINTN *Size) {
  if (PrimaryLanguage == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  // The list is checked first, so an unknown handle can be told from a known list, which gives the
  // same answer for every primary language.
  return FindList(PackageList) == nullptr ? EFI_NOT_FOUND : EFI_INVALID_LANGUAGE;
}

// Positional like the other protocol tables: the order must match the members of the protocol
// structure.
EFI_HII_STRING_PROTOCOL mStringProtocol = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};

//
// Font and image: located only; nothing in the system draws with them.
//
EFI_STATUS EFIAPI StringToImage(CONST EFI_HII_FONT_PROTOCOL *, EFI_HII_OUT_FLAGS, CONST EFI_STRING, CONST EFI_FONT_DISPLAY_INFO *,
                                EFI_IMAGE_OUTPUT **, UINTN, UINTN, EFI_HII_ROW_INFO **, UINTN *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StringIdToImage(CONST EFI_HII_FONT_PROTOCOL *, EFI_HII_OUT_FLAGS, EFI_HII_HANDLE, EFI_STRING_ID, CONST CHAR8 *,
                                  CONST EFI_FONT_DISPLAY_INFO *, EFI_IMAGE_OUTPUT **, UINTN, UINTN, EFI_HII_ROW_INFO **, UINTN *,
                                  UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetGlyph(CONST EFI_HII_FONT_PROTOCOL *, CONST CHAR16, CONST EFI_FONT_DISPLAY_INFO *, EFI_IMAGE_OUTPUT **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetFontInfo(CONST EFI_HII_FONT_PROTOCOL *, EFI_FONT_HANDLE *, CONST EFI_FONT_DISPLAY_INFO *, EFI_FONT_DISPLAY_INFO **,
                              CONST EFI_STRING) {
  return EFI_UNSUPPORTED;
}
// Every member is filled in, so a caller that does use the protocol gets a status back and does
// not jump through a null pointer.
EFI_HII_FONT_PROTOCOL mFontProtocol = {StringToImage, StringIdToImage, GetGlyph, GetFontInfo};

EFI_STATUS EFIAPI NewImage(CONST EFI_HII_IMAGE_PROTOCOL *, EFI_HII_HANDLE, EFI_IMAGE_ID *, CONST EFI_IMAGE_INPUT *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetImage(CONST EFI_HII_IMAGE_PROTOCOL *, EFI_HII_HANDLE, EFI_IMAGE_ID, EFI_IMAGE_INPUT *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetImage(CONST EFI_HII_IMAGE_PROTOCOL *, EFI_HII_HANDLE, EFI_IMAGE_ID, CONST EFI_IMAGE_INPUT *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DrawImage(CONST EFI_HII_IMAGE_PROTOCOL *, EFI_HII_DRAW_FLAGS, CONST EFI_IMAGE_INPUT *, EFI_IMAGE_OUTPUT **, UINTN, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DrawImageId(CONST EFI_HII_IMAGE_PROTOCOL *, EFI_HII_DRAW_FLAGS, EFI_HII_HANDLE, EFI_IMAGE_ID, EFI_IMAGE_OUTPUT **, UINTN,
                              UINTN) {
  return EFI_UNSUPPORTED;
}
// Here too each slot has a function, and the order is that of the image protocol's members.
EFI_HII_IMAGE_PROTOCOL mImageProtocol = {NewImage, GetImage, SetImage, DrawImage, DrawImageId};

}  // namespace

// Hands out the one static instance, which callers must not free.
EFI_HII_STRING_PROTOCOL *StringProtocol() { return &mStringProtocol; }

// Looks into the tables directly, without the fallbacks of GetString, so it names only languages
// that hold the text themselves. An unknown handle gives an empty list.
std::vector<std::string> LanguagesWithString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  std::vector<std::string> Languages;
  if (struct PackageList *List = FindList(Handle))
    for (const auto &T : List->Tables)
      if (T.Strings.count(Id)) Languages.push_back(T.Language);
  return Languages;
}
EFI_HII_FONT_PROTOCOL *FontProtocol() { return &mFontProtocol; }
EFI_HII_IMAGE_PROTOCOL *ImageProtocol() { return &mImageProtocol; }

}  // namespace hiisvc
