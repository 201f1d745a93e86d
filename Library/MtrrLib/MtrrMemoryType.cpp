/** @file
  The effective cache type of an address: the fixed MTRRs below 1 MB, else
  the variable ranges that contain it combined by precedence, else the
  default type.
**/
#include <Library/BaseLib.h>

#include "MtrrLibInternal.h"

namespace {

// Finds the cache type of an address from a given record or, when Settings is NULL, from the live
// registers. MtrrTypeAtAddress checks the global enable bit, then the fixed type bytes, and
// otherwise folds the types of the matching variable pairs together with MtrrTypePrecedence.
// MTRR_TYPE_NONE marks the lack of a usable type on the way, and MtrrCacheTypeFromMtrrType finally
// turns it into the default type.
CONST CHAR8 *CONST  mMtrrTypeShortNames[8] = { "UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*" };

UINT64
FixedTypeAt (UINT64 Address, CONST MTRR_SETTINGS *Settings)
{
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    CONST FIXED_MTRR_ENTRY  *Entry = &mMtrrFixedTable[Index];
    // Wraps to a huge value when Address lies below the row; the first comparison below rules that
    // case out.
    UINT64                  Offset = Address - Entry->BaseAddress;

    if ((Address >= Entry->BaseAddress) && (Offset < 8ULL * Entry->UnitSize)) {
      // Address 0xA5000 has Offset 0x5000 in the row at 0xA0000; divided by 0x4000 that is byte 1,
      // bits 8-15.
      return (Settings->Fixed.Mtrr[Index] >> (8 * (Offset / Entry->UnitSize))) & 0xFF;
    }
  }

  return MTRR_TYPE_NONE;
}

BOOLEAN
PairContains (CONST MTRR_VARIABLE_SETTING *Pair, UINT64 Address, UINT64 AddressMask)
{
  UINT64  Mask = Pair->Mask & AddressMask;

  // Only the bits set in the mask are compared. A 1 GB pair at 0x80000000 has its mask set from
  // bit 30 up, so 0x9FFFF000 reduces to 0x80000000 and matches.
  return (BOOLEAN)(((Pair->Mask & MTRR_PHYSMASK_VALID) != 0) &&
                   ((Address & Mask) == (Pair->Base & Mask)));
}

} // namespace

CONST CHAR8 *
MtrrTypeShortName (UINT64 Type)
{
  // Types above 7 would index past the table, so they share the name of MTRR_TYPE_NONE.
  return mMtrrTypeShortNames[(Type < 8) ? Type : MTRR_TYPE_NONE];
}

UINT64
MtrrTypePrecedence (UINT64 Type1, UINT64 Type2)
{
  // No type on one side yields the other side, which lets the fold in MtrrTypeAtAddress start from
  // MTRR_TYPE_NONE.
  if (Type2 == MTRR_TYPE_NONE) {
    return Type1;
  }

  if ((Type1 == MTRR_TYPE_NONE) || (Type1 == Type2)) {
    return Type2;
  }

  if ((Type1 == MTRR_TYPE_UC) || (Type2 == MTRR_TYPE_UC)) {
    return MTRR_TYPE_UC;
  }

  // Write-through wins over write-back; every other mix has no defined type.
  if (((Type1 == MTRR_TYPE_WT) && (Type2 == MTRR_TYPE_WB)) ||
      ((Type1 == MTRR_TYPE_WB) && (Type2 == MTRR_TYPE_WT)))
  {
    return MTRR_TYPE_WT;
  }

  return MTRR_TYPE_NONE;
}

MTRR_MEMORY_CACHE_TYPE
MtrrCacheTypeFromMtrrType (UINT64 Type, UINT64 DefaultType)
{
  switch (Type) {
    case MTRR_TYPE_UC:
    case MTRR_TYPE_WC:
    case MTRR_TYPE_WT:
    case MTRR_TYPE_WP:
    case MTRR_TYPE_WB:
      return (MTRR_MEMORY_CACHE_TYPE)Type;
    default:
      return (MTRR_MEMORY_CACHE_TYPE)DefaultType;
  }
}

extern "C" MTRR_MEMORY_CACHE_TYPE EFIAPI
MtrrTypeAtAddress (PHYSICAL_ADDRESS Address, CONST MTRR_SETTINGS *Settings)
{
  // Must live as long as the function, since Settings points to it once the live registers are
  // read.
  MTRR_SETTINGS  Live;
  UINT64         ValidBits;
  UINT64         AddressMask;
  UINT64         DefaultType;
  UINT64         Type;
  UINT32         Count;

  if (Settings == NULL) {
    if (!IsMtrrSupported ()) {
      return CacheUncacheable;
    }

    Settings = MtrrGetAllMtrrs (&Live);
  }

  // With MTRRs disabled the processor treats all memory as uncacheable, whatever the default type
  // field says.
  if ((Settings->MtrrDefType & MTRR_DEF_TYPE_ENABLE) == 0) {
    return CacheUncacheable;
  }

  DefaultType = Settings->MtrrDefType & MTRR_DEF_TYPE_TYPE_MASK;
  if ((Address < BASE_1MB) && ((Settings->MtrrDefType & MTRR_DEF_TYPE_FIXED_ENABLE) != 0)) {
    return MtrrCacheTypeFromMtrrType (FixedTypeAt (Address, Settings), DefaultType);
  }

  MtrrAddressMasks (&ValidBits, &AddressMask);
  Count = MtrrVariableCountIfSupported ();
  Type = MTRR_TYPE_NONE;
  for (UINT32 Pair = 0; Pair < Count; Pair++) {
    if (PairContains (&Settings->Variables.Mtrr[Pair], Address, AddressMask)) {
      Type = MtrrTypePrecedence (Type, Settings->Variables.Mtrr[Pair].Base & MTRR_PHYSBASE_TYPE_MASK);
    }
  }

  return MtrrCacheTypeFromMtrrType (Type, DefaultType);
}
