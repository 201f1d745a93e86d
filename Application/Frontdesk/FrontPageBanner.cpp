/** @file
  The front page's banner: five lines of a left and a right text, filled
  from the SMBIOS structures (product name, processor and its speed, BIOS
  version, installed memory) before the page is shown. Every banner string
  passes a hook that may replace it: line 5 warns when a test key is in use.

  SMBIOS records come from the platform; a field is read only when the
  record's formatted area holds it, and a string number that names no
  string of the record shows "Missing String".
**/
#include "Frontdesk.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

namespace {

/// A version text of the firmware that replaces the SMBIOS BIOS version
/// when it is not empty.
constexpr CHAR16  mFirmwareVersionString[] = u"";

/// Bytes of the speed and memory texts' buffers.
constexpr UINTN  PROCESSOR_SPEED_TEXT_SIZE = 32;
constexpr UINTN  MEMORY_SIZE_TEXT_SIZE     = 36;

///
/// The banner string Id of the front page: Text (taken; NULL: the string's
/// current text) through the hook, written back for every language.
///
EFI_STATUS
SetBannerString (
  IN EFI_STRING_ID  Id,
  IN UINT16         LineNumber,
  IN BOOLEAN        IsLeft,
  IN CHAR16         *Text
  )
{
  EFI_HII_HANDLE  HiiHandle = gFrontPagePrivate.HiiHandle;
  EFI_STRING_ID   Written;

  if (Text == nullptr) {
    Text = HiiGetString (HiiHandle, Id, nullptr);
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  BannerLineHook (LineNumber, IsLeft, &Text);
  Written = HiiSetString (HiiHandle, Id, Text, nullptr);
  FreePool (Text);
  return Written == 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// The string set of a record: right after its formatted area.
CONST CHAR8 *
StringSetOf (
  IN CONST SMBIOS_STRUCTURE  *Record
  )
{
  return (CONST CHAR8 *)Record + Record->Length;
}

/// TRUE when the record's formatted area holds the field at Offset of Size bytes.
BOOLEAN
RecordHolds (
  IN CONST SMBIOS_STRUCTURE  *Record,
  IN UINTN                   Offset,
  IN UINTN                   Size
  )
{
  return Offset + Size <= Record->Length;
}

#define RECORD_HOLDS(Record, Type, Field)  RecordHolds ((Record), OFFSET_OF (Type, Field), sizeof (((Type *)0)->Field))

/// Megabytes of a memory range record (0 when the record lacks the fields).
UINT32
RangeMegabytes (
  IN CONST SMBIOS_TABLE_TYPE19  *Range
  )
{
  if (!RECORD_HOLDS (&Range->Hdr, SMBIOS_TABLE_TYPE19, EndingAddress)) {
    return 0;
  }

  if (Range->StartingAddress == SMBIOS_MEMORY_RANGE_EXTENDED) {
    if (!RECORD_HOLDS (&Range->Hdr, SMBIOS_TABLE_TYPE19, ExtendedEndingAddress)) {
      return 0;
    }

    // Bytes in the extended fields.
    return (UINT32)RShiftU64 (Range->ExtendedEndingAddress + 1 - Range->ExtendedStartingAddress, 20);
  }

  // Kilobytes in the 32-bit fields, counted in 32 bits.
  return (UINT32)(Range->EndingAddress + 1 - Range->StartingAddress) >> 10;
}

/// What the SMBIOS walk found for the banner; NULL texts were not found.
struct BannerTexts {
  CHAR16     *BiosVersion;
  CHAR16     *ProductName;
  CHAR16     *ProcessorVersion;
  CHAR16     *ProcessorSpeed;
  UINT32     MemoryMegabytes;
  BOOLEAN    OutOfResources;
};

/// Replaces *Slot by Text (an earlier record's text is freed); notes a text that could not be made.
VOID
Keep (
  IN OUT BannerTexts  *Texts,
  IN OUT CHAR16       **Slot,
  IN     CHAR16       *Text
  )
{
  if (*Slot != nullptr) {
    FreePool (*Slot);
  }

  *Slot = Text;
  if (Text == nullptr) {
    Texts->OutOfResources = TRUE;
  }
}

VOID
ReadBannerTexts (
  IN  EFI_SMBIOS_PROTOCOL  *Smbios,
  OUT BannerTexts          *Texts
  )
{
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  BOOLEAN                  ProcessorShown;

  *Texts         = {};
  ProcessorShown = FALSE;
  Handle         = SMBIOS_HANDLE_PI_RESERVED;
  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Handle, nullptr, &Record, nullptr))) {
    switch (Record->Type) {
      case SMBIOS_TYPE_BIOS_INFORMATION: {
        CONST SMBIOS_TABLE_TYPE0  *Bios = (CONST SMBIOS_TABLE_TYPE0 *)Record;
        if (mFirmwareVersionString[0] != u'\0') {
          Keep (Texts, &Texts->BiosVersion, (CHAR16 *)AllocateCopyPool (sizeof (mFirmwareVersionString), mFirmwareVersionString));
        } else if (RECORD_HOLDS (Record, SMBIOS_TABLE_TYPE0, BiosVersion)) {
          Keep (Texts, &Texts->BiosVersion, SmbiosStringToText (StringSetOf (Record), Bios->BiosVersion));
        }

        break;
      }
      case SMBIOS_TYPE_SYSTEM_INFORMATION: {
        CONST SMBIOS_TABLE_TYPE1  *System = (CONST SMBIOS_TABLE_TYPE1 *)Record;
        if (RECORD_HOLDS (Record, SMBIOS_TABLE_TYPE1, ProductName)) {
          Keep (Texts, &Texts->ProductName, SmbiosStringToText (StringSetOf (Record), System->ProductName));
        }

        break;
      }
      case SMBIOS_TYPE_PROCESSOR_INFORMATION: {
        CONST SMBIOS_TABLE_TYPE4  *Processor = (CONST SMBIOS_TABLE_TYPE4 *)Record;
        // Only the first socket with a processor in it is shown.
        if (!ProcessorShown && RECORD_HOLDS (Record, SMBIOS_TABLE_TYPE4, Status) &&
            ((Processor->Status & SMBIOS_PROCESSOR_STATUS_POPULATED) != 0))
        {
          ProcessorShown = TRUE;
          Keep (Texts, &Texts->ProcessorVersion, SmbiosStringToText (StringSetOf (Record), Processor->ProcessorVersion));
          Keep (Texts, &Texts->ProcessorSpeed, FormatProcessorSpeed (Processor->CurrentSpeed));
        }

        break;
      }
      case SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS:
        Texts->MemoryMegabytes += RangeMegabytes ((CONST SMBIOS_TABLE_TYPE19 *)Record);
        break;
      default:
        break;
    }
  }
}

}  // namespace

EFI_STATUS
UpdateFrontPageBanner (
  VOID
  )
{
  EFI_SMBIOS_PROTOCOL  *Smbios;
  EFI_STATUS           Status;

  Status = EFI_SUCCESS;
  struct {
    EFI_STRING_ID    Id;
    UINT16           Line;
    BOOLEAN          IsLeft;
  } CONST  HookOnly[] = {
    { STR_BANNER_LINE4_LEFT,  4, TRUE  },
    { STR_BANNER_LINE4_RIGHT, 4, FALSE },
    { STR_BANNER_LINE5_LEFT,  5, TRUE  },
    { STR_BANNER_LINE5_RIGHT, 5, FALSE },
  };
  for (CONST auto &Line : HookOnly) {
    if (EFI_ERROR (SetBannerString (Line.Id, Line.Line, Line.IsLeft, nullptr))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, nullptr, (VOID **)&Smbios))) {
    Smbios = nullptr;
  }

  BannerTexts  Texts = {};
  if (Smbios != nullptr) {
    ReadBannerTexts (Smbios, &Texts);
  }

  // Without SMBIOS every line keeps its stored text, through the hook all the same.
  CHAR16  *MemorySize = (Smbios == nullptr) ? nullptr : FormatMemorySize (Texts.MemoryMegabytes);
  struct {
    EFI_STRING_ID    Id;
    UINT16           Line;
    BOOLEAN          IsLeft;
    CHAR16           *Text;
    BOOLEAN          Found;
  } CONST  FromSmbios[] = {
    { STR_BANNER_PRODUCT,      1, TRUE,  Texts.ProductName,      Texts.ProductName != nullptr      },
    { STR_BANNER_PROCESSOR,    2, TRUE,  Texts.ProcessorVersion, Texts.ProcessorVersion != nullptr },
    { STR_BANNER_SPEED,        2, FALSE, Texts.ProcessorSpeed,   Texts.ProcessorSpeed != nullptr   },
    { STR_BANNER_BIOS_VERSION, 3, TRUE,  Texts.BiosVersion,      Texts.BiosVersion != nullptr      },
    { STR_BANNER_MEMORY,       3, FALSE, MemorySize,             MemorySize != nullptr             },
  };
  if ((Smbios != nullptr) && (Texts.OutOfResources || (MemorySize == nullptr))) {
    Status = EFI_OUT_OF_RESOURCES;
  }

  for (CONST auto &Line : FromSmbios) {
    // A line SMBIOS has nothing for keeps its text without passing the hook.
    if ((Smbios != nullptr) && !Line.Found) {
      continue;
    }

    if (EFI_ERROR (SetBannerString (Line.Id, Line.Line, Line.IsLeft, Line.Text))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  return Status;
}

VOID
BannerLineHook (
  IN     UINT16   LineNumber,
  IN     BOOLEAN  IsLeft,
  IN OUT CHAR16   **String
  )
{
  CHAR16  *Warning;

  if ((LineNumber != 5) || !IsLeft || !PcdGetBool (TestKeyWarning)) {
    return;
  }

  Warning = AppString (STR_TEST_KEY_WARNING);
  if (Warning != nullptr) {
    FreePool (*String);
    *String = Warning;
  }
}

CHAR16 *
SmbiosStringToText (
  IN CONST CHAR8  *StringSet,
  IN UINT8        Index
  )
{
  CONST CHAR8  *String;
  CHAR16       *Text;
  UINTN        Length;

  if (Index == 0) {
    return (CHAR16 *)AllocateZeroPool (sizeof (CHAR16));
  }

  // Each string ends in a NUL; an empty string ends the set.
  String = StringSet;
  for (UINT8 Number = 1; Number < Index && *String != '\0'; Number++) {
    String += AsciiStrLen (String) + 1;
  }

  if (*String == '\0') {
    return AppString (STR_MISSING_STRING);
  }

  Length = AsciiStrLen (String);
  Text   = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
  if (Text != nullptr) {
    for (UINTN At = 0; At <= Length; At++) {
      Text[At] = (CHAR16)(UINT8)String[At];
    }
  }

  return Text;
}

CHAR16 *
FormatProcessorSpeed (
  IN UINT16  SpeedMhz
  )
{
  CHAR16  *Text = (CHAR16 *)AllocateZeroPool (PROCESSOR_SPEED_TEXT_SIZE);

  if (Text != nullptr) {
    UnicodeBufferPrint (Text, PROCESSOR_SPEED_TEXT_SIZE, u"%u.%02u GHz", SpeedMhz / 1000, (SpeedMhz % 1000) / 10);
  }

  return Text;
}

CHAR16 *
FormatMemorySize (
  IN UINT32  Megabytes
  )
{
  CHAR16  *Text = (CHAR16 *)AllocateZeroPool (MEMORY_SIZE_TEXT_SIZE);

  if (Text != nullptr) {
    UnicodeBufferPrint (Text, MEMORY_SIZE_TEXT_SIZE, u"%u MB RAM", Megabytes);
  }

  return Text;
}
