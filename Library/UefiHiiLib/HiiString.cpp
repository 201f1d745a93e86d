/** @file
  Strings of a package list: its languages, and setting and getting a string
  with the best language for the platform.
**/
#include "HiiLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

namespace {

//
// Languages of this prefix are the platform's own (not for users): a string
// set for "every language of the package list" skips them.
//
constexpr CHAR8  mPlatformLanguagePrefix[] = "x-UEFI";

BOOLEAN
IsPlatformOnlyLanguage (
  CONST CHAR8  *Language
  )
{
  return AsciiStrnCmp (Language, mPlatformLanguagePrefix, sizeof (mPlatformLanguagePrefix) - 1) == 0;
}

///
/// Ends the ';'-separated tag at *Cursor with a terminator and moves the
/// cursor behind it; returns the tag, or NULL at the end of the list.
///
CHAR8 *
NextLanguage (
  CHAR8  **Cursor
  )
{
  CHAR8  *Tag = *Cursor;

  while (*Tag == ';') {
    Tag++;
  }

  if (*Tag == '\0') {
    return nullptr;
  }

  CHAR8  *End = Tag;
  while ((*End != '\0') && (*End != ';')) {
    End++;
  }

  if (*End == ';') {
    *End++ = '\0';
  }

  *Cursor = End;
  return Tag;
}

///
/// The "PlatformLang" value as a terminated pool string in *Language (NULL
/// when the variable is absent). A stored value need not carry its
/// terminator (variables outlive the firmware that wrote them), so the text
/// is bounded by the variable's size. Fails only when memory runs out.
///
EFI_STATUS
GetPlatformLanguage (
  CHAR8  **Language
  )
{
  CHAR8       *Value  = nullptr;
  UINTN       Size    = 0;
  EFI_STATUS  Status  = GetGlobalVariableAllocated (u"PlatformLang", reinterpret_cast<VOID **>(&Value), &Size);

  *Language = nullptr;
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }

  if (EFI_ERROR (Status) || (Value == nullptr)) {
    return EFI_SUCCESS;
  }

  *Language = static_cast<CHAR8 *>(AllocateZeroPool (Size + 1));
  if (*Language != nullptr) {
    CopyMem (*Language, Value, Size);
  }

  FreePool (Value);
  return (*Language == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

extern "C" CHAR8 * EFIAPI
HiiGetSupportedLanguages (
  EFI_HII_HANDLE  HiiHandle
  )
{
  UINTN       Size   = 0;
  CHAR8       Probe  = 0;
  EFI_STATUS  Status = gHiiString->GetLanguages (gHiiString, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }

  CHAR8  *Languages = static_cast<CHAR8 *>(AllocateZeroPool (Size));
  if (Languages == nullptr) {
    return nullptr;
  }

  Status = gHiiString->GetLanguages (gHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR (Status)) {
    FreePool (Languages);
    return nullptr;
  }

  return Languages;
}

extern "C" EFI_STRING_ID EFIAPI
HiiSetString (
  EFI_HII_HANDLE    HiiHandle,
  EFI_STRING_ID     StringId,
  CONST EFI_STRING  String,
  CONST CHAR8       *SupportedLanguages
  )
{
  ASSERT (HiiHandle != NULL);
  ASSERT (String != NULL);

  CHAR8  *Languages = (SupportedLanguages != nullptr)
                      ? static_cast<CHAR8 *>(AllocateCopyPool (AsciiStrSize (SupportedLanguages), SupportedLanguages))
                      : HiiGetSupportedLanguages (HiiHandle);
  if (Languages == nullptr) {
    return 0;
  }

  EFI_STATUS  Status = EFI_NOT_FOUND;
  CHAR8       *Cursor = Languages;
  for (CHAR8 *Language = NextLanguage (&Cursor); Language != nullptr; Language = NextLanguage (&Cursor)) {
    if ((SupportedLanguages == nullptr) && IsPlatformOnlyLanguage (Language)) {
      continue;
    }

    if (StringId == 0) {
      Status = gHiiString->NewString (gHiiString, HiiHandle, &StringId, Language, nullptr, String, nullptr);
    } else {
      Status = gHiiString->SetString (gHiiString, HiiHandle, StringId, Language, String, nullptr);
    }

    if (EFI_ERROR (Status)) {
      break;
    }
  }

  FreePool (Languages);
  return EFI_ERROR (Status) ? 0 : StringId;
}

extern "C" EFI_STRING EFIAPI
HiiGetString (
  EFI_HII_HANDLE  HiiHandle,
  EFI_STRING_ID   StringId,
  CONST CHAR8     *Language
  )
{
  ASSERT (HiiHandle != NULL);
  ASSERT (StringId != 0);

  CHAR8  *SupportedLanguages = HiiGetSupportedLanguages (HiiHandle);
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }

  CHAR8  *Platform = nullptr;
  if (EFI_ERROR (GetPlatformLanguage (&Platform))) {
    FreePool (SupportedLanguages);
    return nullptr;
  }

  //
  // Candidates in order: the caller's language, the platform's, then the
  // package list's first language (its list's first tag is what counts).
  //
  CHAR8  *BestLanguage = SelectBestLanguage (
                           SupportedLanguages,
                           FALSE,
                           (Language == nullptr) ? "" : Language,
                           (Platform == nullptr) ? "" : Platform,
                           SupportedLanguages,
                           NULL
                           );
  EFI_STRING  String = nullptr;
  if (BestLanguage != nullptr) {
    UINTN       Size   = 0;
    CHAR16      Probe  = 0;
    EFI_STATUS  Status = gHiiString->GetString (gHiiString, BestLanguage, HiiHandle, StringId, &Probe, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = static_cast<EFI_STRING>(AllocateZeroPool (Size));
      if (String != nullptr) {
        Status = gHiiString->GetString (gHiiString, BestLanguage, HiiHandle, StringId, String, &Size, nullptr);
        if (EFI_ERROR (Status)) {
          FreePool (String);
          String = nullptr;
        }
      }
    }

    FreePool (BestLanguage);
  }

  FreePool (SupportedLanguages);
  if (Platform != nullptr) {
    FreePool (Platform);
  }

  return String;
}
