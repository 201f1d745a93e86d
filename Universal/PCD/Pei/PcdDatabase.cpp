/** @file
  Reading the packed PCD database: token encoding, SKU resolution, pointer
  sizes and value cells.
**/
#include "PcdDatabase.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

// Turns a token's 0-based index into the type, size and address of its value in a packed database.
// A token table entry packs an offset, kind bits and datum bits into 32 bits. For a SKU-enabled
// token the offset leads to a SKU head, and resolving gives a new entry of the same form for one
// SKU, which the address functions take. Pointer sizes stand in a separate table, found by walking
// the tokens before. Tables and offsets are followed as they stand, so the database must have been
// found sound first.
UINT64
ReadSkuTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      TableOffset,
  UINTN                      Index
  )
{
  return ReadUnaligned64 ((CONST UINT64 *)PcdDatabaseAt (Db, TableOffset + Index * sizeof (UINT64)));
}

/// Position of SkuId in the SKU id table at TableOffset, or the count.
UINTN
FindSkuIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      TableOffset,
  UINT64                     SkuId
  )
{
  // Entry 0 holds the count and the ids follow it. In the table 3, 0, 2, 3 the SKU 2 has position
  // 1, and the absent SKU 7 gives 3, the count.
  UINTN  Count = (UINTN)ReadSkuTableEntry (Db, TableOffset, 0);

  for (UINTN Index = 0; Index < Count; Index++) {
    if (ReadSkuTableEntry (Db, TableOffset, Index + 1) == SkuId) {
      return Index;
    }
  }

  return Count;
}

// The mask drops the kind and datum bits, so an entry may be passed with its SKU-enabled bit set
// or cleared.
CONST SKU_HEAD *
GetSkuHead (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     LocalTokenNumber
  )
{
  return (CONST SKU_HEAD *)PcdDatabaseAt (Db, LocalTokenNumber & PCD_DATABASE_OFFSET_MASK);
}

/// Stride of the SKU values and the kind bits of the resolved token, by kind.
struct SKU_KIND_LAYOUT {
  UINT32    Kind;
  UINT32    Stride;       // 0: the datum size
};

// Only data values lie in the SKU array themselves, hence the stride by datum size. The others
// keep a 4-byte offset or a whole variable head per SKU.
constexpr SKU_KIND_LAYOUT  mSkuKindLayouts[] = {
  { PCD_TYPE_DATA,                     0                      },
  { PCD_TYPE_STRING,                   sizeof (UINT32)        },
  { PCD_TYPE_VPD,                      sizeof (UINT32)        },
  { PCD_TYPE_HII,                      sizeof (VARIABLE_HEAD) },
  { PCD_TYPE_HII | PCD_TYPE_STRING,    sizeof (VARIABLE_HEAD) },
};

UINTN
SizeTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      Index
  )
{
  return ReadUnaligned16 ((CONST UINT16 *)PcdDatabaseAt (Db, Db->SizeTableOffset + Index * sizeof (UINT16)));
}

/// Position of the current size of a pointer token in the size table.
UINTN
CurrentSizeIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  )
{
  UINT32  Entry     = PcdTokenTableEntry (Db, LocalIndex);
  UINTN   SizeIndex = GetSizeTableIndex (Db, LocalIndex);

  // A pointer token's run in the size table is its maximum, then one current size per SKU. With
  // the run at 4 and the SKUs 0 and 2, SKU 2 uses entry 6; an unlisted SKU uses entry 5, the
  // first.
  if ((Entry & PCD_TYPE_SKU_ENABLED) != 0) {
    CONST SKU_HEAD  *Head  = GetSkuHead (Db, Entry);
    UINTN           Count  = (UINTN)ReadSkuTableEntry (Db, Head->SkuIdTableOffset, 0);
    UINTN           Index  = FindSkuIndex (Db, Head->SkuIdTableOffset, SkuId);

    return SizeIndex + 1 + (Index < Count ? Index : 0);
  }

  return SizeIndex + 1;
}

BOOLEAN
IsPointerDatum (
  UINT32  LocalTokenNumber
  )
{
  return (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER;
}

} // namespace

UINT32
PcdTokenTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  )
{
  return ReadUnaligned32 ((CONST UINT32 *)PcdDatabaseAt (Db, Db->LocalTokenNumberTableOffset + LocalIndex * sizeof (UINT32)));
}

UINTN
PcdDatumSize (
  UINT32  LocalTokenNumber
  )
{
  // The shifted datum bits are the width in bytes. Pointer tokens take their size from the size
  // table instead.
  return (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
}

BOOLEAN
PcdSkuTableHas (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      TableOffset,
  UINT64                     SkuId
  )
{
  // A missing id is reported as the count, so a smaller position means it was found.
  return FindSkuIndex (Db, TableOffset, SkuId) < ReadSkuTableEntry (Db, TableOffset, 0);
}

UINT32
GetSkuEnabledTokenNumber (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINT32                     LocalTokenNumber,
  UINTN                      Size
  )
{
  // The caller clears the bit first, as GetResolvedLocalToken does, so that the result is not
  // taken for an entry still to be resolved.
  ASSERT ((LocalTokenNumber & PCD_TYPE_SKU_ENABLED) == 0);

  CONST SKU_HEAD  *Head  = GetSkuHead (Db, LocalTokenNumber);
  UINTN           Count  = (UINTN)ReadSkuTableEntry (Db, Head->SkuIdTableOffset, 0);
  UINTN           Index  = FindSkuIndex (Db, Head->SkuIdTableOffset, SkuId);

  // A SKU without a value of its own uses the value of SKU 0.
  if (Index >= Count) {
    Index = FindSkuIndex (Db, Head->SkuIdTableOffset, 0);
  }

  ASSERT (Index < Count);
  if (Index >= Count) {
    Index = 0;
  }

  UINT32  Kind = LocalTokenNumber & PCD_TYPE_ALL_SET;

  for (CONST SKU_KIND_LAYOUT &Layout : mSkuKindLayouts) {
    if (Layout.Kind == Kind) {
      UINTN  Stride = Layout.Stride != 0 ? Layout.Stride : Size;
      // For a UINT32 token with data at 0x200 and the SKUs 0 and 2, SKU 2 has index 1 and stride
      // 4, so its value is at 0x204.
      UINTN  Offset = Head->SkuDataStartOffset + Index * Stride;
      // The value keeps the datum bits of the token; the offset and the
      // kind are the SKU's.
      return (UINT32)Offset | Kind | (LocalTokenNumber & (PCD_DATUM_TYPE_ALL_SET | PCD_DATUM_TYPE_BOOL));
    }
  }

  ASSERT (FALSE);
  return 0;
}

UINT32
GetResolvedLocalToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  )
{
  UINT32  Entry = PcdTokenTableEntry (Db, LocalIndex);

  if ((Entry & PCD_TYPE_SKU_ENABLED) == 0) {
    return Entry;
  }

  // Pointer values are spaced by their maximum size, not the current one, so a value can grow
  // without moving or overlapping the next SKU's.
  UINTN  Size = IsPointerDatum (Entry) ? GetPtrTypeMaxSize (Db, LocalIndex) : PcdDatumSize (Entry);

  return GetSkuEnabledTokenNumber (Db, SkuId, Entry & ~PCD_TYPE_SKU_ENABLED, Size);
}

// The position is not stored anywhere; it is the sum of the runs of all earlier pointer tokens.
// After a UINT32, a plain pointer and a pointer with 3 SKUs it is 0 + 2 + 4 = 6. The size table
// must therefore keep the order of the token table.
UINTN
GetSizeTableIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  )
{
  UINTN  SizeIndex = 0;

  for (UINTN Index = 0; Index < LocalIndex; Index++) {
    UINT32  Entry = PcdTokenTableEntry (Db, Index);

    if (!IsPointerDatum (Entry)) {
      continue;
    }

    // A VPD pointer takes two entries even when it is SKU-enabled.
    if ((Entry & PCD_TYPE_SKU_ENABLED) != 0 && (Entry & PCD_TYPE_VPD) == 0) {
      SizeIndex += (UINTN)ReadSkuTableEntry (Db, GetSkuHead (Db, Entry)->SkuIdTableOffset, 0) + 1;
    } else {
      SizeIndex += 2;
    }
  }

  return SizeIndex;
}

UINTN
GetPtrTypeMaxSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  )
{
  return SizeTableEntry (Db, GetSizeTableIndex (Db, LocalIndex));
}

UINTN
GetPtrTypeSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  )
{
  UINT32  Entry = PcdTokenTableEntry (Db, LocalIndex);

  ASSERT (IsPointerDatum (Entry));
  // A VPD size cannot be set, so the maximum stands for the current size.
  if ((Entry & PCD_TYPE_VPD) != 0) {
    return GetPtrTypeMaxSize (Db, LocalIndex);
  }

  return SizeTableEntry (Db, CurrentSizeIndex (Db, SkuId, LocalIndex));
}

BOOLEAN
SetPtrTypeSize (
  PCD_DATABASE_HEADER  *Db,
  UINT64               SkuId,
  UINTN                LocalIndex,
  UINTN                *CurrentSize
  )
{
  UINT32  Entry = PcdTokenTableEntry (Db, LocalIndex);

  ASSERT (IsPointerDatum (Entry));
  if ((Entry & PCD_TYPE_VPD) != 0) {
    ASSERT (FALSE);
    return FALSE;
  }

  UINTN  MaxSize = GetPtrTypeMaxSize (Db, LocalIndex);

  // A request that is too large changes nothing in the database and tells the caller the maximum;
  // passing MAX_UINTN is thus a way to ask for it.
  if (*CurrentSize == MAX_UINTN || *CurrentSize > MaxSize) {
    *CurrentSize = MaxSize;
    return FALSE;
  }

  UINTN  Index = CurrentSizeIndex (Db, SkuId, LocalIndex);

  // The cast loses nothing, since the size is at most MaxSize, itself read from a 16-bit entry.
  WriteUnaligned16 ((UINT16 *)PcdDatabaseAt (Db, Db->SizeTableOffset + Index * sizeof (UINT16)), (UINT16)*CurrentSize);
  return TRUE;
}

UINTN
GetPcdTokenSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  )
{
  UINT32  Entry = PcdTokenTableEntry (Db, LocalIndex);

  return IsPointerDatum (Entry) ? GetPtrTypeSize (Db, SkuId, LocalIndex) : PcdDatumSize (Entry);
}

EFI_PCD_TYPE
GetPcdType (
  UINT32  LocalTokenNumber
  )
{
  switch (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) {
    case PCD_DATUM_TYPE_UINT8:
      // Booleans share the one-byte width with UINT8, so only the extra bit tells them apart.
      return (LocalTokenNumber & PCD_DATUM_TYPE_BOOL) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case PCD_DATUM_TYPE_UINT16:
      return EFI_PCD_TYPE_16;
    case PCD_DATUM_TYPE_UINT32:
      return EFI_PCD_TYPE_32;
    case PCD_DATUM_TYPE_UINT64:
      return EFI_PCD_TYPE_64;
    case PCD_DATUM_TYPE_POINTER:
      return EFI_PCD_TYPE_PTR;
    default:
      ASSERT (FALSE);
      return EFI_PCD_TYPE_8;
  }
}

VOID *
GetPcdValueAddress (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     Resolved
  )
{
  UINTN  Offset = Resolved & PCD_DATABASE_OFFSET_MASK;

  switch (Resolved & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_VPD:
      // The cell holds an offset from PCD_VPD_BASE, so this address is not inside the database.
      return (VOID *)(UINTN)(PCD_VPD_BASE + ReadUnaligned32 ((CONST UINT32 *)PcdDatabaseAt (Db, Offset)));
    case PCD_TYPE_STRING:
      // The cell holds the text's offset in the string table, so there are two steps to the text.
      return PcdDatabaseAt (Db, Db->StringTableOffset + ReadUnaligned32 ((CONST UINT32 *)PcdDatabaseAt (Db, Offset)));
    case PCD_TYPE_DATA:
      return PcdDatabaseAt (Db, Offset);
    default:
      // HII kinds end here; their offset leads to a variable head, and GetPcdVariableDefault finds
      // the value.
      return NULL;
  }
}

VOID *
GetPcdVariableDefault (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     Resolved
  )
{
  CONST VARIABLE_HEAD  *Head = GetPcdVariableHead (Db, Resolved);
  UINT8                *Default = PcdDatabaseAt (Db, Head->DefaultValueOffset);

  // The default of an HII text is again a string table offset, not the text itself.
  if ((Resolved & PCD_TYPE_STRING) != 0) {
    return PcdDatabaseAt (Db, Db->StringTableOffset + ReadUnaligned32 ((CONST UINT32 *)Default));
  }

  return Default;
}

CONST CHAR16 *
GetPcdVariableName (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST VARIABLE_HEAD        *Head
  )
{
  // StringIndex is used as a byte offset into the string table, not as a count of strings or
  // characters.
  return (CONST CHAR16 *)PcdDatabaseAt (Db, Db->StringTableOffset + Head->StringIndex);
}

EFI_GUID *
GetPcdGuidTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      GuidIndex
  )
{
  return (EFI_GUID *)PcdDatabaseAt (Db, Db->GuidTableOffset + GuidIndex * sizeof (EFI_GUID));
}

UINTN
FindPcdGuidIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             *Guid
  )
{
  for (UINTN Index = 0; Index < Db->GuidTableCount; Index++) {
    if (CompareGuid (GetPcdGuidTableEntry (Db, Index), Guid)) {
      return Index;
    }
  }

  // This is no valid position, so callers must compare against it before reading the table.
  return PCD_NO_GUID_INDEX;
}
