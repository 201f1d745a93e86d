/** @file
  The boot performance table that the S3 resume module reads: timings of
  the images of this boot, written at the address held in
  "PerfDataMemAddr". It is written only when performance measurement is
  on, which it is not in this system's images.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace {

// Turns the measurements collected during this boot into fixed-size records behind a header in
// memory set aside earlier. BmWriteBootPerformanceTable has the signature of an event handler: it
// reads the counter's properties, finds the table's address, walks the measurements, and fills in
// the header once the record count is known. BmImageNameOfHandle supplies the names of records
// tied to a handle. The table address is kept between calls.
EFI_GUID              S3PerfDataVariableGuid = { 0x76B6BDFA, 0x2ACD, 0x4462, { 0x9E, 0x3F, 0xCB, 0x58, 0xC9, 0x69, 0xD9, 0x37 } };
// Zero means the address has not been read yet; a failed read puts it back to zero, so the next
// call tries again.
EFI_PHYSICAL_ADDRESS  mBmPerformanceTable       = 0;

// The table's fixed part; the S3 resume module writes the fields before
// FrequencyKhz, the boot path those from it on.
#pragma pack(1)
typedef struct {
  UINT64    Reserved;
  UINT64    S3ResumeTicks;
  UINT32    S3RecordCount;
  UINT8     S3Records[50 * 32];
  UINT32    Padding;
  UINT64    FrequencyKhz;
  UINT64    ElapsedTicks;
  UINT32    RecordCount;
  UINT32    Signature;
} BootPerformanceTable;
#pragma pack()

// The packed fields before FrequencyKhz take 8 + 8 + 4 + 1600 + 4 = 1624 bytes; the four from it
// on add 24, giving 1648.
static_assert (OFFSET_OF (BootPerformanceTable, FrequencyKhz) == 1624, "layout shared with S3 resume");
static_assert (sizeof (BootPerformanceTable) == 1648, "layout shared with S3 resume");

// A record is a 28-byte name followed by a 4-byte duration.
constexpr UINTN   mBmPerfRecordSize      = 32;
constexpr UINTN   mBmPerfTokenLength     = 28;
// With 460 records the table ends at 1648 + 460 * 32 = 16368 bytes, just under 16 KiB.
constexpr UINTN   mBmPerfRecordLimit     = 460;
constexpr UINT32  mBmPerfSignature       = 0x66726550;  // "Perf"

// The short name of an image's debug path: between the last backslash or
// slash and the last dot, at most 27 characters; " " without a path.
VOID
BmImageNameOfHandle (
  EFI_HANDLE  Handle,
  CHAR8       Name[mBmPerfTokenLength]
  )
{
  EFI_LOADED_IMAGE_PROTOCOL    *Loaded  = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL  *Binding = nullptr;
  ZeroMem (Name, mBmPerfTokenLength);
  Name[0] = ' ';
  // A handle without a loaded image may belong to a driver binding; the name then comes from the
  // image that installed the binding.
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) &&
      !EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding)))
  {
    gBS->HandleProtocol (Binding->ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  }

  if ((Loaded == nullptr) || (Loaded->FilePath == nullptr)) {
    return;
  }

  CHAR16  *Text = ConvertDevicePathToText (Loaded->FilePath, TRUE, FALSE);
  if (Text == nullptr) {
    return;
  }

  // For "\Tools\Shell.efi" Start becomes 7 and End 12, which gives "Shell". Without a dot, End
  // stays at the end of the text.
  UINTN  Start = 0;
  UINTN  End   = StrLen (Text);
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    if ((Text[Index] == u'\\') || (Text[Index] == u'/')) {
      Start = Index + 1;
    } else if (Text[Index] == u'.') {
      End = Index;
    }
  }

  UINTN  Length = 0;
  // Stopping at 27 characters leaves the last zero byte from ZeroMem as terminator.
  for (UINTN Index = Start; (Index < End) && (Length < mBmPerfTokenLength - 1); Index++) {
    Name[Length++] = (CHAR8)Text[Index];
  }

  if (Length == 0) {
    Name[Length++] = ' ';
  }

  FreePool (Text);
}

} // namespace

extern "C" VOID
EFIAPI
BmWriteBootPerformanceTable (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (!PerfMeasurementEnabled ()) {
    return;
  }

  // Closed before the walk below, so that this phase has an end time and can appear among the
  // records.
  PERF_END (nullptr, "BDS", nullptr, 0);
  UINT64  StartValue = 0;
  UINT64  EndValue   = 0;
  // Hertz divided by 1000 gives ticks per millisecond, the divisor for the durations. A counter
  // slower than 1000 Hz yields zero and must not reach that division.
  UINT64  Frequency  = PerformanceCounterProperties (&StartValue, &EndValue) / 1000;
  UINT64  Now        = ReadPerformanceCounter ();
  // The counter may run downwards, in which case the difference is taken the other way round.
  UINT64  Ticks      = (EndValue >= StartValue) ? Now - StartValue : StartValue - Now;
  if (Frequency == 0) {
    return;
  }

  if (mBmPerformanceTable == 0) {
    UINTN  Size = sizeof (mBmPerformanceTable);
    if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"PerfDataMemAddr", &S3PerfDataVariableGuid, nullptr, &Size,
                                     &mBmPerformanceTable)) || (Size != sizeof (mBmPerformanceTable)))
    {
      mBmPerformanceTable = 0;
      return;
    }
  }

  UINT8   *Table   = (UINT8 *)(UINTN)mBmPerformanceTable;
  UINT32  Records  = 0;
  UINTN   Key      = 0;
  do {
    CONST VOID   *Handle = nullptr;
    CONST CHAR8  *Token  = nullptr;
    CONST CHAR8  *Module = nullptr;
    UINT64       Begin   = 0;
    UINT64       Finish  = 0;
    Key = PerfGetMeasurement (Key, &Handle, &Token, &Module, &Begin, &Finish);
    // The continue jumps to the loop condition: a zero Key ends the walk, while a zero Finish
    // skips a measurement still open.
    if ((Key == 0) || (Finish == 0)) {
      continue;
    }

    // A stamp of 1 stands for the counter's start value.
    Begin  = (Begin == 1) ? StartValue : Begin;
    Finish = (Finish == 1) ? StartValue : Finish;
    // At 2,400,000 kHz, 12,000,000 ticks make 5 ms. Anything under one millisecond rounds to zero
    // and is left out.
    UINT64  Duration = ((EndValue >= StartValue) ? Finish - Begin : Begin - Finish) / Frequency;
    if (Duration == 0) {
      continue;
    }

    UINT8  *Record = Table + sizeof (BootPerformanceTable) + Records * mBmPerfRecordSize;
    CHAR8  Name[mBmPerfTokenLength];
    if (Handle != nullptr) {
      BmImageNameOfHandle ((EFI_HANDLE)Handle, Name);
    } else {
      ZeroMem (Name, sizeof (Name));
      CONST CHAR8  *Text = (Token == nullptr) ? " " : Token;
      for (UINTN Index = 0; (Index < sizeof (Name) - 1) && (Text[Index] != 0); Index++) {
        Name[Index] = Text[Index];
      }
    }

    CopyMem (Record, Name, sizeof (Name));
    WriteUnaligned32 ((UINT32 *)(Record + mBmPerfTokenLength), (UINT32)Duration);
    Records++;
  } while ((Key != 0) && (Records < mBmPerfRecordLimit));

  // The header comes last, when Records is final; the fields owned by S3 resume are not touched.
  BootPerformanceTable  *Header = (BootPerformanceTable *)Table;
  WriteUnaligned64 (&Header->FrequencyKhz, Frequency);
  WriteUnaligned64 (&Header->ElapsedTicks, Ticks);
  WriteUnaligned32 (&Header->RecordCount, Records);
  WriteUnaligned32 (&Header->Signature, mBmPerfSignature);
}
