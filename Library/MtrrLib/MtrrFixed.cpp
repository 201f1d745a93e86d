/** @file
  The fixed MTRRs below 1 MB: eight type bytes per MSR, each byte standing
  for 64 KB, 16 KB or 4 KB.
**/
#include "MtrrLibInternal.h"

// Maps the fixed MTRRs to addresses and works out which type bytes of one of them a range covers.
// The rows ascend without gaps from 0 to 0xFFFFF, so MtrrFixedRangeMasks can search forward from
// the caller's index. It accesses no MSR: it returns masks and takes the handled part off the
// caller's range, so a longer range needs repeated calls, each starting at the next index.
CONST FIXED_MTRR_ENTRY  mMtrrFixedTable[MTRR_NUMBER_OF_FIXED_MTRR] = {
  { MSR_IA32_MTRR_FIX64K_00000,    0x00000, 0x10000 },
  { MSR_IA32_MTRR_FIX16K_80000,    0x80000, 0x04000 },
  { MSR_IA32_MTRR_FIX16K_A0000,    0xA0000, 0x04000 },
  { MSR_IA32_MTRR_FIX4K_C0000,     0xC0000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 1, 0xC8000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 2, 0xD0000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 3, 0xD8000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 4, 0xE0000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 5, 0xE8000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 6, 0xF0000, 0x01000 },
  { MSR_IA32_MTRR_FIX4K_C0000 + 7, 0xF8000, 0x01000 },
};

namespace {

constexpr UINT32 kTypeBytesPerMsr = 8;

UINT64
FixedMtrrEnd (CONST FIXED_MTRR_ENTRY *Entry)
{
  return (UINT64)Entry->BaseAddress + kTypeBytesPerMsr * Entry->UnitSize;
}

} // namespace

// The outputs and the range change only on success; a refused call leaves them all as they were.
RETURN_STATUS
MtrrFixedRangeMasks (UINT64 Type, UINTN *Index, UINT64 *Base, UINT64 *Length, UINT64 *OrMask, UINT64 *AndMask)
{
  CONST FIXED_MTRR_ENTRY  *Entry;
  UINTN                   Found;
  UINT64                  FirstByte;
  UINT64                  EndByte;
  UINT64                  Covered;

  for (Found = *Index; Found < MTRR_NUMBER_OF_FIXED_MTRR; Found++) {
    Entry = &mMtrrFixedTable[Found];
    if ((*Base >= Entry->BaseAddress) && (*Base < FixedMtrrEnd (Entry))) {
      break;
    }
  }

  if (Found == MTRR_NUMBER_OF_FIXED_MTRR) {
    return RETURN_UNSUPPORTED;
  }

  Entry = &mMtrrFixedTable[Found];
  // A start inside a unit counts from the unit it is in.
  FirstByte = (*Base - Entry->BaseAddress) / Entry->UnitSize;
  if (FirstByte >= kTypeBytesPerMsr) {
    return RETURN_UNSUPPORTED;
  }

  if (*Length >= FixedMtrrEnd (Entry) - *Base) {
    EndByte = kTypeBytesPerMsr;
    Covered = FixedMtrrEnd (Entry) - *Base;
  } else {
    // The range ends inside this MTRR, so the end must fall on a unit boundary: from 0xC0000,
    // Length 0x3000 gives EndByte 3, but 0x2800 is refused.
    if (((*Base + *Length - Entry->BaseAddress) % Entry->UnitSize) != 0) {
      return RETURN_UNSUPPORTED;
    }

    EndByte = (*Base + *Length - Entry->BaseAddress) / Entry->UnitSize;
    Covered = *Length;
  }

  *OrMask = 0;
  *AndMask = MAX_UINT64;
  // Base 0xC1000, Length 0x2000 and Type 6 select bytes 1 and 2: OrMask becomes 0x060600 and
  // AndMask loses bits 8-23.
  for (UINT64 Byte = FirstByte; Byte < EndByte; Byte++) {
    *OrMask |= Type << (8 * Byte);
    *AndMask &= ~(0xFFULL << (8 * Byte));
  }

  *Index = Found;
  *Base += Covered;
  *Length -= Covered;
  return RETURN_SUCCESS;
}
