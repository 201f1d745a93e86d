/** @file
  Whether a file that a load option leads to is a PE/COFF image of the
  subsystem the option's type needs (drivers for Driver options,
  applications for the others). The file's bytes are outside input.
**/
#include "InternalBootManagerLib.h"

#include <IndustryStandard/PeImage.h>
#include <Library/ByteView.h>

namespace {

// Fields that lie at the same places in the PE32 and PE32+ headers.
constexpr UINTN  mBmMachineAt   = OFFSET_OF (EFI_IMAGE_NT_HEADERS64, FileHeader.Machine);
constexpr UINTN  mBmMagicAt     = OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.Magic);
constexpr UINTN  mBmSubsystemAt = OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.Subsystem);
static_assert (mBmSubsystemAt == OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.Subsystem), "PE/COFF layout");

BOOLEAN
BmSubsystemFitsType (
  LoadOptionType  OptionType,
  UINT16          Subsystem
  )
{
  if (OptionType == LoadOptionTypeDriver) {
    return (Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) ||
           (Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER);
  }

  return Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
}

} // namespace

BOOLEAN
BmIsPeHeaderValidForType (
  IN LoadOptionType  OptionType,
  IN CONST VOID      *FileBuffer,
  IN UINTN           FileSize
  )
{
  if ((FileBuffer == nullptr) || (OptionType >= LoadOptionTypeMax)) {
    return FALSE;
  }

  // The whole DOS header, then PE headers as long as the PE32+ ones.
  ByteView  File (FileBuffer, FileSize);
  if (!File.Holds (0, sizeof (EFI_IMAGE_DOS_HEADER)) || (File.Read16 (0) != EFI_IMAGE_DOS_SIGNATURE)) {
    return FALSE;
  }

  UINTN  PeAt = File.Read32 (OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew));
  if (!File.Holds (PeAt, sizeof (EFI_IMAGE_NT_HEADERS64))) {
    return FALSE;
  }

  UINT16  Magic   = File.Read16 (PeAt + mBmMagicAt);
  UINT16  Machine = File.Read16 (PeAt + mBmMachineAt);
  return (File.Read32 (PeAt) == EFI_IMAGE_NT_SIGNATURE) &&
         ((Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) || (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC)) &&
         ((Machine == IMAGE_FILE_MACHINE_X64) || (Machine == IMAGE_FILE_MACHINE_EBC)) &&
         BmSubsystemFitsType (OptionType, File.Read16 (PeAt + mBmSubsystemAt));
}
