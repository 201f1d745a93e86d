/** @file
  What the routines of the MTRR library share: the fixed-MTRR table, address
  masks, the change sequence, the planning records and the range walk.
**/
#ifndef QUIL_MTRR_LIB_INTERNAL_H_
#define QUIL_MTRR_LIB_INTERNAL_H_

#include <Library/MtrrLib.h>
#include <Register/Mtrr.h>

//
// CPUID: leaf 1 EDX bit 12 says the processor has MTRRs; leaf 0x80000008
// EAX bits 0-7 give the physical address width.
//
#define MTRR_CPUID_VERSION_INFO          0x00000001
#define MTRR_CPUID_EDX_MTRR              BIT12
#define MTRR_CPUID_EXTENDED_FUNCTION     0x80000000
#define MTRR_CPUID_ADDRESS_SIZES         0x80000008

/// One fixed MTRR: its MSR, the first address it covers and the bytes one of
/// its 8 type bytes stands for.
typedef struct {
  UINT32    Msr;
  UINT32    BaseAddress;
  UINT32    UnitSize;
} FIXED_MTRR_ENTRY;

extern CONST FIXED_MTRR_ENTRY  mMtrrFixedTable[MTRR_NUMBER_OF_FIXED_MTRR];

/// What MtrrBeginChange saved, for MtrrEndChange.
typedef struct {
  UINTN      Cr4;
  BOOLEAN    InterruptState;
} MTRR_CONTEXT;

///
/// A variable MTRR as the planner sees it. Valid: it stays programmed;
/// Used: it was programmed when planning began (a used range that is no
/// longer valid was dropped and is cleared before programming).
///
typedef struct {
  UINT64     BaseAddress;
  UINT64     Length;
  UINT64     Type;
  UINT32     Msr;
  BOOLEAN    Valid;
  BOOLEAN    Used;
} MTRR_RANGE_SHADOW;

/// The base MSR of variable pair Pair; its mask MSR follows it.
inline UINT32
MtrrVariableBaseMsr (UINT32 Pair)
{
  return MSR_IA32_MTRR_PHYSBASE0 + 2 * Pair;
}

/// The bytes a variable pair's mask covers.
inline UINT64
MtrrVariableRangeLength (UINT64 Mask, UINT64 ValidBits, UINT64 ValidAddressMask)
{
  return ((~(Mask & ValidAddressMask)) & ValidBits) + 1;
}

/// Every physical address bit, and the same without bits 0-11.
VOID MtrrAddressMasks (UINT64 *ValidBits, UINT64 *ValidAddressMask);

/// The number of variable pairs the processor has, capped at 32.
UINT32 MtrrVariableCount (VOID);

VOID MtrrBeginChange (MTRR_CONTEXT *Context);
/// Enables MTRRs and fixed MTRRs again, then restores caches and state.
VOID MtrrEndChange (MTRR_CONTEXT *Context);
/// Restores caches and state, leaving the default-type register as written.
VOID MtrrEndChangeRestoreCache (MTRR_CONTEXT *Context);

///
/// For the fixed MTRR at or after *Index whose units contain *Base: the masks
/// that give the covered type bytes Type, and the range advanced past them.
/// *Index receives the MTRR used.
///
RETURN_STATUS MtrrFixedRangeMasks (UINT64 Type, UINTN *Index, UINT64 *Base, UINT64 *Length, UINT64 *OrMask, UINT64 *AndMask);

/// Whether [Base, Base + Length) overlaps the shadow range.
BOOLEAN MtrrRangesOverlap (CONST MTRR_RANGE_SHADOW *Shadow, UINT64 Base, UINT64 Length);

///
/// Merges the new range with the valid shadow ranges it overlaps. Dropped
/// ranges lose Valid and are taken off *Used; a range already covered by one
/// of its own type gets *Length 0.
///
RETURN_STATUS MtrrMergeRanges (UINT64 Type, UINT64 *Base, UINT64 *Length, MTRR_RANGE_SHADOW *Shadows, UINT32 Count, UINT32 *Used, BOOLEAN *Overwrite);

///
/// The number of variable MTRRs [Base, Base + Length) needs, and whether they
/// add up (Positive) or cut UC pieces out of one larger range. The cut form is
/// considered only when SubtractiveAllowed.
///
UINT32 MtrrCountRangesNeeded (UINT64 Base, UINT64 Length, BOOLEAN SubtractiveAllowed, BOOLEAN *Positive);

UINT64 MtrrPowerOfTwoFloor (UINT64 Length);

/// The alignment of Base as a size: its lowest set bit (Base not 0).
inline UINT64
MtrrAlignmentOf (UINT64 Base)
{
  return Base & (~Base + 1);
}

///
/// Advances [*Base, *Base + *Length) past the leading MTRRs that Base's own
/// alignment allows (each of the size of that alignment, while it fits);
/// returns their number.
///
UINT32 MtrrAlignedSteps (UINT64 *Base, UINT64 *Length);

/// The type of an address covered by two variable ranges (7: no type).
UINT64 MtrrTypePrecedence (UINT64 Type1, UINT64 Type2);
/// A cache type from a combined type: anything but 0, 1, 4, 5, 6 is the default.
MTRR_MEMORY_CACHE_TYPE MtrrCacheTypeFromMtrrType (UINT64 Type, UINT64 DefaultType);

/// Short names for messages, by type 0-7.
CONST CHAR8 * MtrrTypeShortName (UINT64 Type);

/// One stretch of equal effective type, [Start, End] inclusive.
typedef VOID (*MTRR_RANGE_VISITOR)(VOID *Context, UINT64 Type, UINT64 Start, UINT64 End);

///
/// Walks the memory map that Settings make: per type byte below 1 MB, then per
/// stretch of equal MtrrTypeAtAddress up to the top of the physical address
/// space; adjacent pieces of one type are reported as one stretch.
///
VOID MtrrWalkRanges (CONST MTRR_SETTINGS *Settings, MTRR_RANGE_VISITOR Visitor, VOID *Context);

/// Prints all MTRRs when the cache debug level is printed at all.
VOID MtrrDumpIfEnabled (VOID);

#endif // QUIL_MTRR_LIB_INTERNAL_H_
