// The HOB list as the stand-in DXE IPL prints it: each HOB decoded on a
// line of its own, then the whole list as hexadecimal lines between
// "HOBLIST-BEGIN" and "HOBLIST-END" so that tools outside the firmware can
// decode it on their own, and the status-code memory log. It is not part
// of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Guid/StatusCodeLogHob.h>

namespace {

// Walks the HOB list twice, first to decode each entry through PrintHob, then to find the end of
// the list and dump its raw bytes; after that it replays the status-code log. PrintHobList drives
// these steps in that order. Both walks advance by HobLength and stop at the end HOB or at a zero
// length, which would otherwise hold them in place for ever.
constexpr UINTN  kHexBytesPerLine = 32;

VOID
PrintHob (
  EFI_PEI_HOB_POINTERS  Hob
  )
{
  const UINT8  *Raw = Hob.Raw;
  // Offsets count from the start of the HOB, its 8-byte generic header included, and the reads do
  // not depend on alignment.
  auto         U64  = [Raw](UINTN Offset) { return ReadUnaligned64 ((const UINT64 *) (Raw + Offset)); };
  auto         U32  = [Raw](UINTN Offset) { return ReadUnaligned32 ((const UINT32 *) (Raw + Offset)); };

  switch (Hob.Header->HobType) {
    case EFI_HOB_TYPE_HANDOFF:
      // The 4-byte version at offset 8 is skipped, which puts the boot mode at 12 and the five
      // addresses from 16 on, 8 bytes apart.
      DEBUG ((DEBUG_INFO, "HOB PHIT BootMode=0x%x MemoryTop=0x%Lx MemoryBottom=0x%Lx FreeTop=0x%Lx FreeBottom=0x%Lx End=0x%Lx\n",
              U32 (12), U64 (16), U64 (24), U64 (32), U64 (40), U64 (48)));
      break;
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      DEBUG ((DEBUG_INFO, "HOB MemoryAllocation Name=%g Base=0x%Lx Length=0x%Lx Type=%u\n",
              (const EFI_GUID *) (Raw + 8), U64 (24), U64 (32), U32 (40)));
      break;
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      // The owner GUID fills offsets 8 to 23 and is not printed, so the type starts at 24.
      DEBUG ((DEBUG_INFO, "HOB Resource Type=%u Attributes=0x%x Start=0x%Lx Length=0x%Lx\n",
              U32 (24), U32 (28), U64 (32), U64 (40)));
      break;
    case EFI_HOB_TYPE_GUID_EXTENSION:
      // 24 is the 8-byte header plus the 16-byte GUID: a HobLength of 48 is shown as 24 data
      // bytes, any padding at the end counted in.
      DEBUG ((DEBUG_INFO, "HOB Guid Name=%g DataLength=%u\n", (const EFI_GUID *) (Raw + 8), Hob.Header->HobLength - 24));
      break;
    case EFI_HOB_TYPE_FV:
      DEBUG ((DEBUG_INFO, "HOB Fv Base=0x%Lx Length=0x%Lx\n", U64 (8), U64 (16)));
      break;
    case EFI_HOB_TYPE_FV2:
      DEBUG ((DEBUG_INFO, "HOB Fv2 Base=0x%Lx Length=0x%Lx FvName=%g FileName=%g\n",
              U64 (8), U64 (16), (const EFI_GUID *) (Raw + 24), (const EFI_GUID *) (Raw + 40)));
      break;
    case EFI_HOB_TYPE_CPU:
      DEBUG ((DEBUG_INFO, "HOB Cpu MemorySpace=%u IoSpace=%u\n", Raw[8], Raw[9]));
      break;
    case EFI_HOB_TYPE_MEMORY_POOL:
      DEBUG ((DEBUG_INFO, "HOB MemoryPool Length=%u\n", Hob.Header->HobLength));
      break;
    case EFI_HOB_TYPE_END_OF_HOB_LIST:
      DEBUG ((DEBUG_INFO, "HOB End\n"));
      break;
    default:
      DEBUG ((DEBUG_INFO, "HOB Type=0x%x Length=%u\n", Hob.Header->HobType, Hob.Header->HobLength));
      break;
  }
}

// The whole list, up to and with the end HOB, as hexadecimal lines.
VOID
PrintHobListHex (
  EFI_PEI_HOB_POINTERS  HobList
  )
{
  const UINT8  *Start = HobList.Raw;
  const UINT8  *End   = Start;

  for (EFI_PEI_HOB_POINTERS Hob = HobList; ; Hob.Raw += Hob.Header->HobLength) {
    if ((Hob.Header->HobLength == 0) || (Hob.Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST)) {
      // End lies just past the generic header of the last HOB, so the terminator is part of the
      // dump. A HOB of zero length is cut off in the same way.
      End = Hob.Raw + sizeof (EFI_HOB_GENERIC_HEADER);
      break;
    }
  }

  DEBUG ((DEBUG_INFO, "HOBLIST-BEGIN\n"));
  // With the address of the first byte, a reader can turn absolute addresses held in the HOBs,
  // such as the PHIT's end of list, into offsets within the dump.
  DEBUG ((DEBUG_INFO, "BASE %016Lx\n", (UINT64) (UINTN) Start));
  for (const UINT8 *Line = Start; Line < End; Line += kHexBytesPerLine) {
    // 64 digits and the terminator need 65 of the 66 characters.
    CHAR8  Text[2 * kHexBytesPerLine + 2];
    UINTN  Length = 0;

    // The last line may be shorter: a list of 40 bytes gives one line of 64 digits and one of 16.
    for (const UINT8 *Byte = Line; Byte < End && Byte < Line + kHexBytesPerLine; Byte++) {
      static const CHAR8  kDigits[] = "0123456789abcdef";

      Text[Length++] = kDigits[*Byte >> 4];
      Text[Length++] = kDigits[*Byte & 0xF];
    }

    Text[Length] = '\0';
    DEBUG ((DEBUG_INFO, "%a\n", Text));
  }

  DEBUG ((DEBUG_INFO, "HOBLIST-END\n"));
}

VOID
PrintStatusCodeLog (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "STATUSCODES-BEGIN\n"));
  // The log is looked up through the HOB library, not through the list passed to PrintHobList.
  // Without a log the BEGIN and END lines still appear, with nothing between them.
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *) GetFirstGuidHob (&StatusCodeLogHobGuid);

  if (GuidHob != nullptr) {
    const STATUS_CODE_LOG_HEADER  *Log     = (const STATUS_CODE_LOG_HEADER *) (GuidHob + 1);
    const STATUS_CODE_LOG_RECORD  *Records = (const STATUS_CODE_LOG_RECORD *) (Log + 1);
    // The log is a ring. A nonzero PacketIndex means it has wrapped, so every slot is in use and
    // the oldest record is at RecordIndex. With 4 slots and RecordIndex 1, a wrapped log is read
    // as 1, 2, 3, 0; one that has not wrapped yields only record 0.
    UINTN                         Count    = Log->PacketIndex != 0 ? Log->MaxRecordsNumber : Log->RecordIndex;
    UINTN                         First    = Log->PacketIndex != 0 ? Log->RecordIndex : 0;

    // The test of MaxRecordsNumber keeps the remainder below from dividing by zero.
    for (UINTN Index = 0; Index < Count && Log->MaxRecordsNumber != 0; Index++) {
      const STATUS_CODE_LOG_RECORD  &Record = Records[(First + Index) % Log->MaxRecordsNumber];

      DEBUG ((DEBUG_INFO, "STATUS Type=0x%08x Value=0x%08x Instance=%u\n", Record.CodeType, Record.Value, Record.Instance));
    }
  }

  DEBUG ((DEBUG_INFO, "STATUSCODES-END\n"));
}

}  // namespace

VOID
PrintHobList (
  EFI_PEI_HOB_POINTERS  HobList
  )
{
  for (EFI_PEI_HOB_POINTERS Hob = HobList; Hob.Header->HobLength != 0; Hob.Raw += Hob.Header->HobLength) {
    PrintHob (Hob);
    // Tested after PrintHob, so the end HOB gets its own line too.
    if (Hob.Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
  }

  PrintHobListHex (HobList);
  PrintStatusCodeLog ();
}
