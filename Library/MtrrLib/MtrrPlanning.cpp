/** @file
  Planning variable MTRRs: merging a new range with the programmed ones and
  counting the power-of-two MTRRs it needs.
**/
#include <Library/BaseLib.h>

#include "MtrrLibInternal.h"

namespace {

UINT64
LastAddress (UINT64 Base, UINT64 Length)
{
  return Base + Length - 1;
}

/// Whether two different types may overlap: UC wins over anything, and WT
/// over WB, so the new range's type is defined wherever both apply.
BOOLEAN
TypesMayOverlap (UINT64 Type1, UINT64 Type2)
{
  return (BOOLEAN)((Type1 == MTRR_TYPE_UC) || (Type2 == MTRR_TYPE_UC) ||
                   ((Type1 == MTRR_TYPE_WT) && (Type2 == MTRR_TYPE_WB)) ||
                   ((Type1 == MTRR_TYPE_WB) && (Type2 == MTRR_TYPE_WT)));
}

VOID
DropRange (MTRR_RANGE_SHADOW *Shadow, UINT32 *Used)
{
  Shadow->Valid = FALSE;
  *Used -= 1;
}

/// The number of powers of two that add up to Length.
UINT32
PowerOfTwoPieces (UINT64 Length)
{
  UINT32  Pieces = 0;

  while (Length != 0) {
    Length -= MtrrPowerOfTwoFloor (Length);
    Pieces++;
  }

  return Pieces;
}

} // namespace

UINT64
MtrrPowerOfTwoFloor (UINT64 Length)
{
  if ((Length >> 32) != 0) {
    return (UINT64)PowerOfTwoFloor32 ((UINT32)(Length >> 32)) << 32;
  }

  return PowerOfTwoFloor32 ((UINT32)Length);
}

BOOLEAN
MtrrRangesOverlap (CONST MTRR_RANGE_SHADOW *Shadow, UINT64 Base, UINT64 Length)
{
  return (BOOLEAN)((Shadow->BaseAddress <= LastAddress (Base, Length)) &&
                   (LastAddress (Shadow->BaseAddress, Shadow->Length) >= Base));
}

RETURN_STATUS
MtrrMergeRanges (UINT64 Type, UINT64 *Base, UINT64 *Length, MTRR_RANGE_SHADOW *Shadows, UINT32 Count, UINT32 *Used, BOOLEAN *Overwrite)
{
  BOOLEAN  Covered = FALSE;

  *Overwrite = FALSE;
  for (UINT32 Index = 0; Index < Count; Index++) {
    MTRR_RANGE_SHADOW  *Shadow = &Shadows[Index];

    if (!Shadow->Valid || !MtrrRangesOverlap (Shadow, *Base, *Length)) {
      continue;
    }

    if (Shadow->Type == Type) {
      if ((Shadow->BaseAddress <= *Base) &&
          (LastAddress (Shadow->BaseAddress, Shadow->Length) >= LastAddress (*Base, *Length)))
      {
        Covered = TRUE;
        continue;
      }

      // Take the union in place of the old range. The wider range may now
      // overlap ranges already looked at (one that seemed to cover the
      // smaller range, among them), so every range is looked at again.
      UINT64  First = MIN (Shadow->BaseAddress, *Base);
      UINT64  Last = MAX (LastAddress (Shadow->BaseAddress, Shadow->Length), LastAddress (*Base, *Length));

      DropRange (Shadow, Used);
      *Base = First;
      *Length = Last - First + 1;
      *Overwrite = TRUE;
      Covered = FALSE;
      Index = (UINT32)-1;
      continue;
    }

    if ((Shadow->BaseAddress == *Base) && (Shadow->Length == *Length)) {
      DropRange (Shadow, Used);
      continue;
    }

    if (!TypesMayOverlap (Type, Shadow->Type)) {
      return RETURN_ACCESS_DENIED;
    }

    *Overwrite = TRUE;
  }

  if (Covered) {
    *Length = 0;
  }

  return RETURN_SUCCESS;
}

UINT32
MtrrAlignedSteps (UINT64 *Base, UINT64 *Length)
{
  UINT32  Steps = 0;

  while ((*Base != 0) && (MtrrAlignmentOf (*Base) <= *Length)) {
    UINT64  Size = MtrrAlignmentOf (*Base);

    *Length -= Size;
    *Base += Size;
    Steps++;
  }

  return Steps;
}

UINT32
MtrrCountRangesNeeded (UINT64 Base, UINT64 Length, BOOLEAN SubtractiveAllowed, BOOLEAN *Positive)
{
  UINT32  Needed;
  UINT32  PositiveCount;
  UINT32  SubtractiveCount;

  Needed = MtrrAlignedSteps (&Base, &Length);
  *Positive = TRUE;
  if (Length == 0) {
    return Needed;
  }

  PositiveCount = PowerOfTwoPieces (Length);
  SubtractiveCount = 1 + PowerOfTwoPieces (MtrrPowerOfTwoFloor (2 * Length) - Length);
  if (SubtractiveAllowed && (SubtractiveCount < PositiveCount)) {
    *Positive = FALSE;
    return Needed + SubtractiveCount;
  }

  return Needed + PositiveCount;
}
