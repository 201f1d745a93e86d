/** @file
  The MTRR dump: every register, then the memory map they make, at the cache
  debug level.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "MtrrLibInternal.h"

namespace {

/// The stretch being gathered by the walk.
typedef struct {
  MTRR_RANGE_VISITOR    Visitor;
  VOID                  *Context;
  UINT64                Type;
  UINT64                Start;
  // Inclusive, so a following piece adjoins when it starts at End + 1.
  UINT64                End;
  // FALSE until the first piece arrives; before that there is no stretch to extend or report.
  BOOLEAN               Open;
} RANGE_GATHERER;

// Extends the open stretch when the new piece has the same type and starts right behind it;
// otherwise reports the open stretch and begins another. Pieces must therefore come in ascending
// order to be joined. Two pieces of type 6, 0x00000-0x0FFFF and 0x10000-0x1FFFF, become
// 0x00000-0x1FFFF. The last stretch stays open, and the caller has to report it.
VOID
AddPiece (RANGE_GATHERER *Gatherer, UINT64 Type, UINT64 Start, UINT64 End)
{
  if (Gatherer->Open && (Gatherer->Type == Type) && (Gatherer->End + 1 == Start)) {
    Gatherer->End = End;
    return;
  }

  if (Gatherer->Open) {
    Gatherer->Visitor (Gatherer->Context, Gatherer->Type, Gatherer->Start, Gatherer->End);
  }

  Gatherer->Type = Type;
  Gatherer->Start = Start;
  Gatherer->End = End;
  Gatherer->Open = TRUE;
}

/// The nearest start or end of an enabled variable range above Address, or
/// the first address past the address space.
UINT64
NextBoundary (CONST MTRR_SETTINGS *Settings, UINT32 Count, UINT64 Address, UINT64 ValidBits, UINT64 AddressMask)
{
  // Already above any Address the walk passes in, and only replaced by smaller values still above
  // Address, so the walk moves forward on each step.
  UINT64  Next = ValidBits + 1;

  for (UINT32 Pair = 0; Pair < Count; Pair++) {
    CONST MTRR_VARIABLE_SETTING  *Setting = &Settings->Variables.Mtrr[Pair];
    UINT64                       Start;
    UINT64                       End;

    if ((Setting->Mask & MTRR_PHYSMASK_VALID) == 0) {
      continue;
    }

    Start = Setting->Base & AddressMask;
    // Exclusive end: a 1 GB range at 0x80000000 ends at 0xC0000000, the first address where the
    // type may differ. With Address at 0x80000000 itself the start no longer counts, and this end
    // is the candidate.
    End = Start + MtrrVariableRangeLength (Setting->Mask, ValidBits, AddressMask);
    if ((Start > Address) && (Start < Next)) {
      Next = Start;
    }

    if ((End > Address) && (End < Next)) {
      Next = End;
    }
  }

  return Next;
}

VOID
PrintRange (VOID *Context, UINT64 Type, UINT64 Start, UINT64 End)
{
  (VOID)Context;
  DEBUG ((DEBUG_CACHE, "%a:%016lx-", MtrrTypeShortName (Type), Start));
  DEBUG ((DEBUG_CACHE, "%016lx\n", End));
}

} // namespace

// Feeds AddPiece from two sources in address order: the type bytes of the fixed MTRRs, then the
// space from 1 MB up, cut at the boundaries of the variable ranges.
VOID
MtrrWalkRanges (CONST MTRR_SETTINGS *Settings, MTRR_RANGE_VISITOR Visitor, VOID *Context)
{
  RANGE_GATHERER  Gatherer = { Visitor, Context, 0, 0, 0, FALSE };
  UINT64          ValidBits;
  UINT64          AddressMask;
  UINT32          Count;

  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    CONST FIXED_MTRR_ENTRY  *Entry = &mMtrrFixedTable[Index];

    for (UINT32 Byte = 0; Byte < 8; Byte++) {
      UINT64  Start = Entry->BaseAddress + (UINT64)Byte * Entry->UnitSize;

      // Byte 3 of the row at 0xC0000 is bits 24-31 of its MSR and stands for 0xC3000-0xC3FFF.
      AddPiece (&Gatherer, (Settings->Fixed.Mtrr[Index] >> (8 * Byte)) & 0xFF, Start, Start + Entry->UnitSize - 1);
    }
  }

  MtrrAddressMasks (&ValidBits, &AddressMask);
  Count = MtrrVariableCountIfSupported ();
  for (UINT64 Address = BASE_1MB; Address <= ValidBits;) {
    UINT64  Next = NextBoundary (Settings, Count, Address, ValidBits, AddressMask);

    // No enabled range starts or ends between Address and Next, so the type looked up at Address
    // holds for the whole piece.
    AddPiece (&Gatherer, MtrrTypeAtAddress (Address, Settings), Address, Next - 1);
    Address = Next;
  }

  if (Gatherer.Open) {
    // No further piece comes to push out the last stretch, so it is reported here.
    Visitor (Context, Gatherer.Type, Gatherer.Start, Gatherer.End);
  }
}

VOID
MtrrDumpIfEnabled (VOID)
{
  // The walk costs a pass per range boundary; skip it when nothing would show.
  if (IsDebugPrintEnabled () && IsDebugLevelEnabled (DEBUG_CACHE) && ((DebugRuntimeLevel () & DEBUG_CACHE) != 0)) {
    MtrrDebugPrintAllMtrrs ();
  }
}

extern "C" VOID EFIAPI MtrrDebugPrintAllMtrrs (VOID)
{
  MTRR_SETTINGS  Settings;
  UINT32         Count;

  if (!IsMtrrSupported ()) {
    return;
  }

  // The register list and the range walk both use this one snapshot, so the two halves of the dump
  // agree.
  MtrrGetAllMtrrs (&Settings);
  DEBUG ((DEBUG_CACHE, "MTRR Settings\n"));
  DEBUG ((DEBUG_CACHE, "=============\n"));
  DEBUG ((DEBUG_CACHE, "MTRR Default Type: %016lx\n", Settings.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG ((DEBUG_CACHE, "Fixed MTRR[%02d]   : %016lx\n", Index, Settings.Fixed.Mtrr[Index]));
  }

  Count = MtrrVariableCount ();
  for (UINT32 Pair = 0; Pair < Count; Pair++) {
    DEBUG ((DEBUG_CACHE, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Pair, Settings.Variables.Mtrr[Pair].Base, Settings.Variables.Mtrr[Pair].Mask));
  }

  DEBUG ((DEBUG_CACHE, "\n"));
  DEBUG ((DEBUG_CACHE, "MTRR Ranges\n"));
  DEBUG ((DEBUG_CACHE, "====================================\n"));
  MtrrWalkRanges (&Settings, PrintRange, NULL);
  DEBUG ((DEBUG_CACHE, "\n"));
}
