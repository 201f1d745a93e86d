// The DXE volumes the PEI phase announced, as the DXE core would find them:
// every firmware-volume HOB, read within the smaller of the HOB's and the
// volume header's length, and each file by its name, type and the text of
// its user-interface section. Printed as "DXEFV ..." and "DXEFV-FILE ..."
// lines for the boot checks. It is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

namespace {

constexpr UINTN  kMaxUiCharacters = 64;

// Bytes [Base, Base + Size) of the volume, read only through bounds checks.
struct VolumeView {
  const UINT8  *Base;
  UINT64       Size;

  BOOLEAN
  Holds (
    UINT64  Offset,
    UINT64  Length
    ) const
  {
    return (BOOLEAN) (Offset <= Size && Length <= Size - Offset);
  }
};

UINT32
Size24 (
  const UINT8  Size[3]
  )
{
  return Size[0] | (Size[1] << 8) | (Size[2] << 16);
}

// The user-interface text of the file at [Offset, Offset + Length), into
// Text (at most kMaxUiCharacters, always terminated).
VOID
FileUiText (
  const VolumeView  &Fv,
  UINT64            Offset,
  UINT64            Length,
  CHAR16            *Text
  )
{
  Text[0] = u'\0';
  for (UINT64 At = sizeof (EFI_FFS_FILE_HEADER); At + sizeof (EFI_COMMON_SECTION_HEADER) <= Length; ) {
    const EFI_COMMON_SECTION_HEADER  *Section = (const EFI_COMMON_SECTION_HEADER *) (Fv.Base + Offset + At);
    UINT32                           SectionSize = Size24 (Section->Size);

    if ((SectionSize < sizeof (EFI_COMMON_SECTION_HEADER)) || (SectionSize > Length - At)) {
      return;
    }

    if (Section->Type == EFI_SECTION_USER_INTERFACE) {
      const UINT8  *Chars = (const UINT8 *) (Section + 1);
      UINTN        Count  = (SectionSize - sizeof (EFI_COMMON_SECTION_HEADER)) / sizeof (CHAR16);
      UINTN        Index  = 0;

      for ( ; Index < Count && Index < kMaxUiCharacters; Index++) {
        Text[Index] = (CHAR16) (Chars[2 * Index] | (Chars[2 * Index + 1] << 8));
        if (Text[Index] == u'\0') {
          return;
        }
      }

      Text[Index] = u'\0';
      return;
    }

    At += ALIGN_VALUE (SectionSize, 4);
  }
}

VOID
ListVolume (
  EFI_PHYSICAL_ADDRESS  Base,
  UINT64                HobLength
  )
{
  const EFI_FIRMWARE_VOLUME_HEADER  *Header = (const EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) Base;

  if ((HobLength < sizeof (EFI_FIRMWARE_VOLUME_HEADER)) || (Header->Signature != EFI_FVH_SIGNATURE)) {
    DEBUG ((DEBUG_INFO, "DXEFV Base=0x%Lx Length=0x%Lx no volume\n", Base, HobLength));
    return;
  }

  VolumeView  Fv = { (const UINT8 *) Header, Header->FvLength < HobLength ? Header->FvLength : HobLength };

  DEBUG ((DEBUG_INFO, "DXEFV Base=0x%Lx Length=0x%Lx FvLength=0x%Lx\n", Base, HobLength, Header->FvLength));
  UINT64  Offset = Header->HeaderLength;

  if (Header->ExtHeaderOffset != 0) {
    const EFI_FIRMWARE_VOLUME_EXT_HEADER  *Ext = (const EFI_FIRMWARE_VOLUME_EXT_HEADER *) (Fv.Base + Header->ExtHeaderOffset);

    if (!Fv.Holds (Header->ExtHeaderOffset, sizeof (*Ext))) {
      return;
    }

    Offset = Header->ExtHeaderOffset + Ext->ExtHeaderSize;
  }

  for (Offset = ALIGN_VALUE (Offset, 8); Fv.Holds (Offset, sizeof (EFI_FFS_FILE_HEADER)); ) {
    const EFI_FFS_FILE_HEADER  *File = (const EFI_FFS_FILE_HEADER *) (Fv.Base + Offset);
    UINT32                     Size  = Size24 (File->Size);

    // Erased space (all ones with polarity 1) ends the files.
    if ((Size == 0xFFFFFF) || (Size < sizeof (EFI_FFS_FILE_HEADER)) || !Fv.Holds (Offset, Size)) {
      break;
    }

    if (File->Type != EFI_FV_FILETYPE_FFS_PAD) {
      CHAR16  Ui[kMaxUiCharacters + 1];

      FileUiText (Fv, Offset, Size, Ui);
      DEBUG ((DEBUG_INFO, "DXEFV-FILE Name=%g Type=0x%02x Size=%u Ui=%s\n", &File->Name, File->Type, Size, Ui));
    }

    Offset = ALIGN_VALUE (Offset + Size, 8);
  }
}

}  // namespace

VOID
ListDxeVolumes (
  EFI_PEI_HOB_POINTERS  HobList
  )
{
  for (EFI_PEI_HOB_POINTERS Hob = HobList; (Hob.Raw = (UINT8 *) GetNextHob (EFI_HOB_TYPE_FV, Hob.Raw)) != nullptr; Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob)) {
    ListVolume (Hob.FirmwareVolume->BaseAddress, Hob.FirmwareVolume->Length);
  }
}
