/** @file
  Giving a physical range a cache type: fixed MTRRs below 1 MB, then a small
  set of variable MTRRs merged with those already programmed. Everything is
  planned on working copies first; the MSRs are written only when the whole
  range could be planned, in one change with caches off.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "MtrrLibInternal.h"

namespace {

/// The fixed MTRRs as planned: each MSR read at most once.
typedef struct {
  UINT64     Value[MTRR_NUMBER_OF_FIXED_MTRR];
  BOOLEAN    Loaded[MTRR_NUMBER_OF_FIXED_MTRR];
  BOOLEAN    Modified[MTRR_NUMBER_OF_FIXED_MTRR];
} FIXED_PLAN;

/// The variable pairs the firmware may use, as found and as planned.
typedef struct {
  MTRR_VARIABLE_SETTING    Saved[MTRR_NUMBER_OF_VARIABLE_MTRR];
  MTRR_VARIABLE_SETTING    Working[MTRR_NUMBER_OF_VARIABLE_MTRR];
  MTRR_RANGE_SHADOW        Shadows[MTRR_NUMBER_OF_VARIABLE_MTRR];
  UINT32                   FirmwareCount;   ///< 0 while nothing was planned
  UINT32                   Used;
  UINT32                   NextPair;
  UINT64                   ValidBits;
  UINT64                   AddressMask;
  UINT64                   DefaultType;
} VARIABLE_PLAN;

BOOLEAN
IsCacheType (UINT64 Type)
{
  return (BOOLEAN)((Type == MTRR_TYPE_UC) || (Type == MTRR_TYPE_WC) || (Type == MTRR_TYPE_WT) ||
                   (Type == MTRR_TYPE_WP) || (Type == MTRR_TYPE_WB));
}

//
// Below 1 MB.
//

RETURN_STATUS
PlanFixedRanges (FIXED_PLAN *Plan, UINT64 *Base, UINT64 *Length, UINT64 Type)
{
  UINTN          Next = 0;
  UINTN          Index;
  UINT64         OrMask;
  UINT64         AndMask;
  UINT64         Changed;
  RETURN_STATUS  Status;

  while ((*Base < BASE_1MB) && (*Length > 0)) {
    Index = Next;
    Status = MtrrFixedRangeMasks (Type, &Index, Base, Length, &OrMask, &AndMask);
    if (RETURN_ERROR (Status)) {
      return Status;
    }

    if (!Plan->Loaded[Index]) {
      Plan->Value[Index] = ReadMsr64 (mMtrrFixedTable[Index].Msr);
      Plan->Loaded[Index] = TRUE;
    }

    Changed = (Plan->Value[Index] & AndMask) | OrMask;
    if (Changed != Plan->Value[Index]) {
      Plan->Value[Index] = Changed;
      Plan->Modified[Index] = TRUE;
    }

    Next = Index + 1;
  }

  return RETURN_SUCCESS;
}

//
// Above 1 MB.
//

VOID
LoadVariablePlan (VARIABLE_PLAN *Plan, UINT64 ValidBits, UINT64 AddressMask)
{
  Plan->FirmwareCount = MtrrFirmwareVariableCount ();
  Plan->Used = 0;
  Plan->NextPair = 0;
  Plan->ValidBits = ValidBits;
  Plan->AddressMask = AddressMask;
  Plan->DefaultType = ReadMsr64 (MSR_IA32_MTRR_DEF_TYPE) & MTRR_DEF_TYPE_TYPE_MASK;
  for (UINT32 Pair = 0; Pair < Plan->FirmwareCount; Pair++) {
    MTRR_VARIABLE_SETTING  *Setting = &Plan->Working[Pair];
    MTRR_RANGE_SHADOW      *Shadow = &Plan->Shadows[Pair];

    Setting->Base = ReadMsr64 (MtrrVariableBaseMsr (Pair));
    Setting->Mask = ReadMsr64 (MtrrVariableBaseMsr (Pair) + 1);
    Plan->Saved[Pair] = *Setting;
    *Shadow = {};
    Shadow->Msr = MtrrVariableBaseMsr (Pair);
    if ((Setting->Mask & MTRR_PHYSMASK_VALID) == 0) {
      continue;
    }

    Shadow->BaseAddress = Setting->Base & AddressMask;
    Shadow->Length = MtrrVariableRangeLength (Setting->Mask, ValidBits, AddressMask);
    Shadow->Type = Setting->Base & MTRR_PHYSBASE_TYPE_MASK;
    Shadow->Valid = TRUE;
    Shadow->Used = TRUE;
    Plan->Used++;
  }
}

VOID
ClearDroppedRanges (VARIABLE_PLAN *Plan)
{
  for (UINT32 Pair = 0; Pair < Plan->FirmwareCount; Pair++) {
    if (Plan->Shadows[Pair].Used && !Plan->Shadows[Pair].Valid) {
      Plan->Working[Pair].Base = 0;
      Plan->Working[Pair].Mask = 0;
    }
  }
}

///
/// The cut form programs one power-of-two range larger than asked and UC
/// pieces over the excess. That is right only where the excess is UC
/// already: the default type UC and no other type programmed over it.
/// Otherwise memory beside the range would silently become uncacheable.
///
BOOLEAN
ExcessIsUncacheable (CONST VARIABLE_PLAN *Plan, UINT64 Base, UINT64 Length)
{
  UINT64  ExcessBase;
  UINT64  ExcessLength;

  MtrrAlignedSteps (&Base, &Length);
  if (Length == 0) {
    return TRUE;
  }

  if (Plan->DefaultType != MTRR_TYPE_UC) {
    return FALSE;
  }

  ExcessBase = Base + Length;
  ExcessLength = MtrrPowerOfTwoFloor (2 * Length) - Length;
  for (UINT32 Pair = 0; Pair < Plan->FirmwareCount; Pair++) {
    CONST MTRR_RANGE_SHADOW  *Shadow = &Plan->Shadows[Pair];

    if (Shadow->Valid && (Shadow->Type != MTRR_TYPE_UC) && MtrrRangesOverlap (Shadow, ExcessBase, ExcessLength)) {
      return FALSE;
    }
  }

  return TRUE;
}

VOID
ProgramPair (VARIABLE_PLAN *Plan, UINT64 Base, UINT64 Size, UINT64 Type)
{
  while ((Plan->NextPair < Plan->FirmwareCount) &&
         ((Plan->Working[Plan->NextPair].Mask & MTRR_PHYSMASK_VALID) != 0))
  {
    Plan->NextPair++;
  }

  // The count was checked against the free pairs before programming began.
  ASSERT (Plan->NextPair < Plan->FirmwareCount);
  if (Plan->NextPair >= Plan->FirmwareCount) {
    return;
  }

  Plan->Working[Plan->NextPair].Base = (Base & Plan->AddressMask) | Type;
  Plan->Working[Plan->NextPair].Mask = (~(Size - 1) & Plan->AddressMask) | MTRR_PHYSMASK_VALID;
}

VOID
ProgramRangeMtrrs (VARIABLE_PLAN *Plan, UINT64 Base, UINT64 Length, UINT64 Type, BOOLEAN Positive)
{
  while ((Base != 0) && (MtrrAlignmentOf (Base) <= Length)) {
    UINT64  Size = MtrrAlignmentOf (Base);

    ProgramPair (Plan, Base, Size, Type);
    Base += Size;
    Length -= Size;
  }

  if (Length == 0) {
    return;
  }

  if (Positive) {
    while (Length != 0) {
      UINT64  Size = MtrrPowerOfTwoFloor (Length);

      ProgramPair (Plan, Base, Size, Type);
      Base += Size;
      Length -= Size;
    }

    return;
  }

  UINT64  Block = MtrrPowerOfTwoFloor (2 * Length);
  UINT64  Excess = Block - Length;
  UINT64  CutEnd = Base + Block;

  ProgramPair (Plan, Base, Block, Type);
  while (Excess != 0) {
    UINT64  Size = MtrrPowerOfTwoFloor (Excess);

    CutEnd -= Size;
    ProgramPair (Plan, CutEnd, Size, MTRR_TYPE_UC);
    Excess -= Size;
  }
}

RETURN_STATUS
PlanVariableRanges (VARIABLE_PLAN *Plan, UINT64 Base, UINT64 Length, UINT64 Type, UINT64 ValidBits, UINT64 AddressMask)
{
  BOOLEAN        Overwrite;
  BOOLEAN        Positive;
  UINT32         Needed;
  RETURN_STATUS  Status;

  // The fixed MTRRs decide the low megabyte anyway, and a range from 0 is
  // aligned better and needs fewer MTRRs.
  if (Base == BASE_1MB) {
    Base = 0;
    Length += BASE_1MB;
  }

  LoadVariablePlan (Plan, ValidBits, AddressMask);
  Status = MtrrMergeRanges (Type, &Base, &Length, Plan->Shadows, Plan->FirmwareCount, &Plan->Used, &Overwrite);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  if ((Length == 0) || (!Overwrite && (Type == Plan->DefaultType))) {
    ClearDroppedRanges (Plan);
    return RETURN_SUCCESS;
  }

  Needed = MtrrCountRangesNeeded (Base, Length, ExcessIsUncacheable (Plan, Base, Length), &Positive);
  if (Plan->Used + Needed > Plan->FirmwareCount) {
    return RETURN_OUT_OF_RESOURCES;
  }

  ClearDroppedRanges (Plan);
  ProgramRangeMtrrs (Plan, Base, Length, Type, Positive);
  return RETURN_SUCCESS;
}

//
// Writing the plan.
//

VOID
OpenChange (MTRR_CONTEXT *Context, BOOLEAN *Opened)
{
  if (!*Opened) {
    MtrrBeginChange (Context);
    *Opened = TRUE;
  }
}

VOID
WritePlans (CONST FIXED_PLAN *Fixed, CONST VARIABLE_PLAN *Variable)
{
  MTRR_CONTEXT  Context;
  BOOLEAN       Opened = FALSE;

  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    if (Fixed->Modified[Index]) {
      OpenChange (&Context, &Opened);
      WriteMsr64 (mMtrrFixedTable[Index].Msr, Fixed->Value[Index]);
    }
  }

  for (UINT32 Pair = 0; Pair < Variable->FirmwareCount; Pair++) {
    CONST MTRR_VARIABLE_SETTING  *Now = &Variable->Working[Pair];
    CONST MTRR_VARIABLE_SETTING  *Before = &Variable->Saved[Pair];

    if ((Now->Base != Before->Base) || (Now->Mask != Before->Mask)) {
      OpenChange (&Context, &Opened);
      WriteMsr64 (MtrrVariableBaseMsr (Pair), Now->Base);
      WriteMsr64 (MtrrVariableBaseMsr (Pair) + 1, Now->Mask);
    }
  }

  if (Opened) {
    MtrrEndChange (&Context);
  }
}

///
/// Plans the range on the live MTRRs and writes the plan when all of it
/// could be planned: a failing call leaves every MTRR as it was.
///
RETURN_STATUS
MtrrProgramRange (UINT64 Base, UINT64 Length, UINT64 Type)
{
  FIXED_PLAN     Fixed = {};
  VARIABLE_PLAN  Variable;
  UINT64         ValidBits;
  UINT64         AddressMask;
  RETURN_STATUS  Status;

  if (!IsMtrrSupported ()) {
    return RETURN_UNSUPPORTED;
  }

  if ((Length == 0) || !IsCacheType (Type)) {
    return RETURN_INVALID_PARAMETER;
  }

  MtrrAddressMasks (&ValidBits, &AddressMask);
  if (((Base & ~AddressMask) != 0) || ((Length & ~AddressMask) != 0)) {
    return RETURN_UNSUPPORTED;
  }

  // A range running past the top of the address space would wrap into
  // MTRRs over low memory.
  if (Length > ValidBits + 1 - Base) {
    return RETURN_UNSUPPORTED;
  }

  Status = PlanFixedRanges (&Fixed, &Base, &Length, Type);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  Variable.FirmwareCount = 0;
  if (Length != 0) {
    Status = PlanVariableRanges (&Variable, Base, Length, Type, ValidBits, AddressMask);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }

  WritePlans (&Fixed, &Variable);
  return RETURN_SUCCESS;
}

} // namespace

extern "C" RETURN_STATUS EFIAPI
MtrrSetMemoryAttribute (PHYSICAL_ADDRESS BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Attribute)
{
  RETURN_STATUS  Status;

  DEBUG ((DEBUG_CACHE, "MtrrSetMemoryAttribute() %a:%016lx-%016lx\n", MtrrTypeShortName ((UINT64)Attribute), BaseAddress, Length));
  Status = MtrrProgramRange (BaseAddress, Length, (UINT64)Attribute);
  DEBUG ((DEBUG_CACHE, "  Status = %r\n", Status));
  if (!RETURN_ERROR (Status)) {
    MtrrDumpIfEnabled ();
  }

  return Status;
}
