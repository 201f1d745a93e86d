/** @file
  The front page's language question: one option per language of
  "PlatformLangCodes", each named by the language's own name for itself
  (string 1 of the application's strings in that language, or the code
  when the package has no such language), the current "PlatformLang"
  chosen; a change is written to "PlatformLang" at once.

  Both variables come from outside the application: their values are read
  as ASCII texts whatever their size, and a value without its terminating
  NUL gets one.
**/
#include "Frontdesk.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr CHAR8  mDefaultLanguageCodes[] = "en;fr;en-US;fr-FR";

/// The language options need a UINT8 value each.
constexpr UINTN  MAX_LANGUAGE_OPTIONS = 0x100;

/// The languages offered ("PlatformLangCodes" or the default list).
CHAR8  *gLanguageString = nullptr;

/// The string naming each language of gLanguageString in the front page's
/// package list, then a 0.
EFI_STRING_ID  *gLanguageToken = nullptr;

/// A global variable as a terminated ASCII pool string.
EFI_STATUS
ReadAsciiVariable (
  IN  CONST CHAR16  *Name,
  OUT CHAR8         **Text
  )
{
  VOID        *Value;
  UINTN       Size;
  EFI_STATUS  Status;

  *Text  = nullptr;
  Status = GetGlobalVariableAllocated (Name, &Value, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Size > 0) && (((CHAR8 *)Value)[Size - 1] == '\0')) {
    *Text = (CHAR8 *)Value;
    return EFI_SUCCESS;
  }

  *Text = (CHAR8 *)AllocateZeroPool (Size + 1);
  if (*Text != nullptr) {
    CopyMem (*Text, Value, Size);
  }

  FreePool (Value);
  return *Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// Copies the code at *Position (up to ';' or the end) to Code and moves past it.
VOID
NextLanguageCode (
  IN OUT CONST CHAR8  **Position,
  OUT    CHAR8        *Code
  )
{
  CONST CHAR8  *At = *Position;
  UINTN        Length;

  for (Length = 0; At[Length] != '\0' && At[Length] != ';'; Length++) {
    Code[Length] = At[Length];
  }

  Code[Length] = '\0';
  *Position    = At + Length + (At[Length] == ';' ? 1 : 0);
}

/// The language's name for itself in the front page's package list, or the code as UCS-2.
CHAR16 *
LanguageName (
  IN EFI_HII_HANDLE  HiiHandle,
  IN CONST CHAR8     *Code
  )
{
  CHAR16      *Name;
  UINTN       Size;
  EFI_STATUS  Status;

  Size   = 0;
  Status = gHiiString->GetString (gHiiString, Code, HiiHandle, STR_LANGUAGE_NAME, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Name = (CHAR16 *)AllocateZeroPool (Size);
    if (Name == nullptr) {
      return nullptr;
    }

    Status = gHiiString->GetString (gHiiString, Code, HiiHandle, STR_LANGUAGE_NAME, Name, &Size, nullptr);
    if (!EFI_ERROR (Status)) {
      return Name;
    }

    FreePool (Name);
  }

  Size = AsciiStrSize (Code) * sizeof (CHAR16);
  Name = (CHAR16 *)AllocatePool (Size);
  if (Name != nullptr) {
    SafeAsciiStrToStr (Name, Size / sizeof (CHAR16), Code);
  }

  return Name;
}

/// Names every language of gLanguageString with a new string of HiiHandle.
EFI_STATUS
NameLanguages (
  IN EFI_HII_HANDLE  HiiHandle,
  IN CHAR8           *Code
  )
{
  CONST CHAR8  *Position;
  UINTN        Count;

  Count = 0;
  for (Position = gLanguageString; *Position != '\0' && Count < MAX_LANGUAGE_OPTIONS; Count++) {
    NextLanguageCode (&Position, Code);
  }

  gLanguageToken = (EFI_STRING_ID *)AllocateZeroPool ((Count + 1) * sizeof (EFI_STRING_ID));
  if (gLanguageToken == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Position = gLanguageString;
  for (UINTN Index = 0; Index < Count; Index++) {
    NextLanguageCode (&Position, Code);
    CHAR16  *Name = LanguageName (HiiHandle, Code);
    if (Name != nullptr) {
      gLanguageToken[Index] = HiiSetString (HiiHandle, 0, Name, nullptr);
      FreePool (Name);
    }

    if (gLanguageToken[Index] == 0) {
      // Named again in full at the next build.
      FreePool (gLanguageToken);
      gLanguageToken = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
  }

  return EFI_SUCCESS;
}

/// The options of the language question, the current language chosen.
EFI_STATUS
AddLanguageOptions (
  IN VOID         *OptionsOpCodeHandle,
  IN CONST CHAR8  *Current,
  IN CHAR8        *Code
  )
{
  CONST CHAR8  *Position = gLanguageString;

  for (UINTN Index = 0; gLanguageToken[Index] != 0; Index++) {
    NextLanguageCode (&Position, Code);
    UINT8  Flags = 0;
    if ((Current != nullptr) && (AsciiStrCmp (Current, Code) == 0)) {
      Flags                = EFI_IFR_OPTION_DEFAULT;
      CurrentLanguageIndex = (UINT8)Index;
    }

    if (CreateOneOfOptionOpCode (OptionsOpCodeHandle, gLanguageToken[Index], Flags, EFI_IFR_TYPE_NUM_SIZE_8, Index) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  return EFI_SUCCESS;
}

}  // namespace

UINT8  CurrentLanguageIndex = 0;

EFI_STATUS
AddLanguageQuestion (
  IN EFI_HII_HANDLE  HiiHandle,
  IN VOID            *StartOpCodeHandle
  )
{
  CHAR8       *Current;
  CHAR8       *Code;
  VOID        *Options;
  EFI_STATUS  Status;

  Status = ReadAsciiVariable (u"PlatformLang", &Current);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }

  if (gLanguageString != nullptr) {
    FreePool (gLanguageString);
  }

  Status = ReadAsciiVariable (u"PlatformLangCodes", &gLanguageString);
  if (Status == EFI_NOT_FOUND) {
    gLanguageString = (CHAR8 *)AllocateCopyPool (sizeof (mDefaultLanguageCodes), mDefaultLanguageCodes);
  }

  Code    = (gLanguageString == nullptr) ? nullptr : (CHAR8 *)AllocatePool (AsciiStrSize (gLanguageString));
  Options = AllocateOpCodeHandle ();
  Status  = EFI_OUT_OF_RESOURCES;
  if ((Code != nullptr) && (Options != nullptr)) {
    Status = (gLanguageToken == nullptr) ? NameLanguages (HiiHandle, Code) : EFI_SUCCESS;
  }

  if (!EFI_ERROR (Status)) {
    Status = AddLanguageOptions (Options, Current, Code);
  }

  if (!EFI_ERROR (Status) &&
      (CreateOneOfOpCode (
         StartOpCodeHandle,
         QUESTION_LANGUAGE,
         0,
         0,
         STR_LANGUAGE_SELECT,
         STR_LANGUAGE_SELECT_HELP,
         EFI_IFR_FLAG_CALLBACK,
         EFI_IFR_NUMERIC_SIZE_1,
         Options,
         nullptr
         ) == nullptr))
  {
    Status = EFI_OUT_OF_RESOURCES;
  }

  if (Options != nullptr) {
    FreeOpCodeHandle (Options);
  }

  if (Code != nullptr) {
    FreePool (Code);
  }

  if (Current != nullptr) {
    FreePool (Current);
  }

  return Status;
}

EFI_STATUS
ApplyLanguageChoice (
  IN CONST EFI_IFR_TYPE_VALUE  *Value
  )
{
  CONST CHAR8  *Position;
  CHAR8        *Code;
  EFI_STATUS   Status;

  if (gLanguageString == nullptr) {
    return EFI_SUCCESS;
  }

  Code = (CHAR8 *)AllocatePool (AsciiStrSize (gLanguageString));
  if (Code == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status   = EFI_SUCCESS;
  Position = gLanguageString;
  for (UINTN Index = 0; *Position != '\0'; Index++) {
    NextLanguageCode (&Position, Code);
    if (Index == Value->u8) {
      CurrentLanguageIndex = (UINT8)Index;
      if (EFI_ERROR (
            gRT->SetVariable (
                   (CHAR16 *)u"PlatformLang",
                   &gEfiGlobalVariableGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                   AsciiStrSize (Code),
                   Code
                   )
            ))
      {
        Status = EFI_DEVICE_ERROR;
      }

      break;
    }
  }

  FreePool (Code);
  return Status;
}

VOID
FreeLanguageOptions (
  VOID
  )
{
  if (gLanguageString != nullptr) {
    FreePool (gLanguageString);
    gLanguageString = nullptr;
  }

  if (gLanguageToken != nullptr) {
    FreePool (gLanguageToken);
    gLanguageToken = nullptr;
  }
}
