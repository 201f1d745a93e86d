/** @file
  Soundness of a PCD database image read from a firmware volume: every table,
  head and value cell the services will touch must lie inside the image (or
  its zero tail, for values), so that no later read or write leaves it; no
  cell a set writes, and not the SKU in use that a SKU selection writes, may
  lie over a table, head or name the services read to find things (or over
  another cell), so that no set can redirect later reads and writes; UCS-2 names lie on even offsets; and the whole database
  fits the GUID HOB that carries it.
**/
#include "PcdDatabase.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

class DatabaseCheck {
 public:
  DatabaseCheck (CONST PCD_DATABASE_HEADER *Db)
    : mDb (Db), mLength (Db->Length), mTotal ((UINT64)Db->Length + Db->UninitDataBaseSize) {}

  BOOLEAN InImage (UINT64 Offset, UINT64 Bytes) CONST { return Offset <= mLength && Bytes <= mLength - Offset; }
  BOOLEAN InDatabase (UINT64 Offset, UINT64 Bytes) CONST { return Offset <= mTotal && Bytes <= mTotal - Offset; }

  /// A UINT32 of the loaded database: bytes past the image are its zero tail.
  UINT32
  Read32 (UINT64 Offset) CONST
  {
    UINT32  Value = 0;

    if (Offset < mLength) {
      CopyMem (&Value, PcdDatabaseAt (mDb, (UINTN)Offset), (UINTN)(mLength - Offset < sizeof (Value) ? mLength - Offset : sizeof (Value)));
    }

    return Value;
  }

  UINT64 Read64 (UINT64 Offset) CONST { return ReadUnaligned64 ((CONST UINT64 *)PcdDatabaseAt (mDb, (UINTN)Offset)); }

  /// A SKU id table: its count and its ids inside the image, at least
  /// MinCount of them.
  BOOLEAN
  SkuTable (UINT64 Offset, UINT64 MinCount = 1) CONST
  {
    if (!InImage (Offset, sizeof (UINT64))) {
      return FALSE;
    }

    UINT64  Count = Read64 (Offset);

    return Count >= MinCount && Count <= mLength / sizeof (UINT64) && InImage (Offset, (Count + 1) * sizeof (UINT64));
  }

  /// A NUL-terminated string of CharSize-byte characters inside the image.
  BOOLEAN
  String (UINT64 StringIndex, UINTN CharSize) CONST
  {
    UINT64  At = (UINT64)mDb->StringTableOffset + StringIndex;

    for ( ; InImage (At, CharSize); At += CharSize) {
      UINT16  Char = 0;

      CopyMem (&Char, PcdDatabaseAt (mDb, (UINTN)At), CharSize);
      if (Char == 0) {
        return TRUE;
      }
    }

    return FALSE;
  }

  /// A string-table value of Size bytes reserved, named by the UINT32 at Offset.
  BOOLEAN
  StringValue (UINT64 Offset, UINT64 Size) CONST
  {
    return InDatabase (Offset, sizeof (UINT32)) &&
           InDatabase ((UINT64)mDb->StringTableOffset + Read32 (Offset), Size);
  }

  BOOLEAN
  VariableHead (UINT64 Offset, BOOLEAN StringDefault, UINT64 Size) CONST
  {
    if (!InImage (Offset, sizeof (VARIABLE_HEAD))) {
      return FALSE;
    }

    VARIABLE_HEAD  Head;

    CopyMem (&Head, PcdDatabaseAt (mDb, (UINTN)Offset), sizeof (Head));
    if (Head.GuidTableIndex >= mDb->GuidTableCount ||
        (((UINT64)mDb->StringTableOffset + Head.StringIndex) % sizeof (CHAR16)) != 0 ||
        !String (Head.StringIndex, sizeof (CHAR16)))
    {
      return FALSE;
    }

    return StringDefault ? StringValue (Head.DefaultValueOffset, Size) : InDatabase (Head.DefaultValueOffset, Size);
  }

  /// The value cell of one SKU (or of a token without SKUs).
  BOOLEAN
  Cell (UINT64 Offset, UINT32 Kind, UINT64 Size) CONST
  {
    switch (Kind) {
      case PCD_TYPE_DATA:
        return InDatabase (Offset, Size);
      case PCD_TYPE_STRING:
        return StringValue (Offset, Size);
      case PCD_TYPE_VPD:
        return InDatabase (Offset, sizeof (UINT32));
      case PCD_TYPE_HII:
        return VariableHead (Offset, FALSE, Size);
      case PCD_TYPE_HII | PCD_TYPE_STRING:
        return VariableHead (Offset, TRUE, Size);
      default:
        return FALSE;
    }
  }

  BOOLEAN
  SkuCells (UINT64 HeadOffset, UINT32 Kind, UINT64 Size) CONST
  {
    if (!InImage (HeadOffset, sizeof (SKU_HEAD))) {
      return FALSE;
    }

    SKU_HEAD  Head;

    CopyMem (&Head, PcdDatabaseAt (mDb, (UINTN)HeadOffset), sizeof (Head));
    if (!SkuTable (Head.SkuIdTableOffset)) {
      return FALSE;
    }

    //
    // SKU resolution falls back to SKU 0: without it the token has no value
    // in a SKU its table does not list.
    //
    UINT64   Count  = Read64 (Head.SkuIdTableOffset);
    BOOLEAN  SkuZero = FALSE;

    for (UINT64 Index = 1; Index <= Count && !SkuZero; Index++) {
      SkuZero = (BOOLEAN)(Read64 (Head.SkuIdTableOffset + Index * sizeof (UINT64)) == 0);
    }

    if (!SkuZero) {
      return FALSE;
    }

    UINT64  Stride = (Kind == PCD_TYPE_DATA) ? Size : ((Kind & PCD_TYPE_HII) != 0 ? sizeof (VARIABLE_HEAD) : sizeof (UINT32));

    for (UINT64 Index = 0; Index < Count; Index++) {
      if (!Cell ((UINT64)Head.SkuDataStartOffset + Index * Stride, Kind, Size)) {
        return FALSE;
      }
    }

    return TRUE;
  }

  /// Entries of the size table the pointer token Entry has (2, or one per SKU plus one).
  UINT64
  SizeEntries (UINT32 Entry) CONST
  {
    if ((Entry & PCD_TYPE_SKU_ENABLED) == 0 || (Entry & PCD_TYPE_VPD) != 0) {
      return 2;
    }

    return Read64 (ReadUnaligned32 ((CONST UINT32 *)PcdDatabaseAt (mDb, (Entry & PCD_DATABASE_OFFSET_MASK) + OFFSET_OF (SKU_HEAD, SkuIdTableOffset)))) + 1;
  }

  /// A pointer token's sizes: in the image, each current size within the maximum.
  BOOLEAN
  PointerSizes (UINT64 SizeIndex, UINT64 Entries, UINT64 *MaxSize) CONST
  {
    UINT64  Offset = (UINT64)mDb->SizeTableOffset + SizeIndex * sizeof (UINT16);

    if (!InImage (Offset, Entries * sizeof (UINT16))) {
      return FALSE;
    }

    *MaxSize = ReadUnaligned16 ((CONST UINT16 *)PcdDatabaseAt (mDb, (UINTN)Offset));
    for (UINT64 Index = 1; Index < Entries; Index++) {
      if (ReadUnaligned16 ((CONST UINT16 *)PcdDatabaseAt (mDb, (UINTN)(Offset + Index * sizeof (UINT16)))) > *MaxSize) {
        return FALSE;
      }
    }

    return TRUE;
  }

  BOOLEAN
  Tokens (VOID) CONST
  {
    UINT64  SizeIndex = 0;

    for (UINTN Index = 0; Index < mDb->LocalTokenCount; Index++) {
      UINT32   Entry   = PcdTokenTableEntry (mDb, Index);
      UINTN    Datum   = PcdDatumSize (Entry);
      UINT32   Kind    = Entry & PCD_TYPE_ALL_SET & ~PCD_TYPE_SKU_ENABLED;
      BOOLEAN  Sku     = (Entry & PCD_TYPE_SKU_ENABLED) != 0;
      UINT64   Size    = Datum;

      if (Datum != 0 && Datum != 1 && Datum != 2 && Datum != 4 && Datum != 8) {
        return FALSE;
      }

      if (Sku && (!InImage (Entry & PCD_DATABASE_OFFSET_MASK, sizeof (SKU_HEAD)) ||
                  !SkuTable (Read32 ((Entry & PCD_DATABASE_OFFSET_MASK) + OFFSET_OF (SKU_HEAD, SkuIdTableOffset)))))
      {
        return FALSE;
      }

      if (Datum == 0) {
        UINT64  Entries = SizeEntries (Entry);

        if (!PointerSizes (SizeIndex, Entries, &Size)) {
          return FALSE;
        }

        SizeIndex += Entries;
      } else if (Kind == PCD_TYPE_STRING || Kind == (PCD_TYPE_HII | PCD_TYPE_STRING)) {
        return FALSE;   // string values are pointer tokens
      }

      if (Sku ? !SkuCells (Entry & PCD_DATABASE_OFFSET_MASK, Kind, Size) : !Cell (Entry & PCD_DATABASE_OFFSET_MASK, Kind, Size)) {
        return FALSE;
      }
    }

    return TRUE;
  }

  BOOLEAN
  ExMap (UINTN FirstTokenNumber) CONST
  {
    for (UINTN Index = 0; Index < mDb->ExTokenCount; Index++) {
      DYNAMICEX_MAPPING  Entry = GetExMapEntry (mDb, Index);

      if (Entry.ExGuidIndex >= mDb->GuidTableCount || Entry.TokenNumber < FirstTokenNumber ||
          Entry.TokenNumber >= FirstTokenNumber + mDb->LocalTokenCount)
      {
        return FALSE;
      }
    }

    return TRUE;
  }

  BOOLEAN
  Names (VOID) CONST
  {
    if (mDb->PcdNameTableOffset == 0) {
      return TRUE;
    }

    if (!InImage (mDb->PcdNameTableOffset, (UINT64)mDb->LocalTokenCount * sizeof (PCD_NAME_INDEX))) {
      return FALSE;
    }

    for (UINTN Index = 0; Index < mDb->LocalTokenCount; Index++) {
      UINT64  At = (UINT64)mDb->PcdNameTableOffset + Index * sizeof (PCD_NAME_INDEX);

      if (!String (Read32 (At), sizeof (CHAR8)) || !String (Read32 (At + sizeof (UINT32)), sizeof (CHAR8))) {
        return FALSE;
      }
    }

    return TRUE;
  }

  /// Bytes of the NUL-terminated string at StringIndex, its terminator
  /// included (the string is known to end inside the image).
  UINT64
  StringBytes (UINT64 StringIndex, UINTN CharSize) CONST
  {
    UINT64  Start = (UINT64)mDb->StringTableOffset + StringIndex;
    UINT64  At    = Start;

    for (UINT16 Char = 1; Char != 0; At += CharSize) {
      Char = 0;
      CopyMem (&Char, PcdDatabaseAt (mDb, (UINTN)At), CharSize);
    }

    return At - Start;
  }

  /// The regions of one value cell (or SKU slot); see Regions.
  template <typename Visitor>
  BOOLEAN
  CellRegions (UINT64 Offset, UINT32 Kind, UINT64 Size, Visitor &Visit) CONST
  {
    UINT64  Strings = mDb->StringTableOffset;

    switch (Kind) {
      case PCD_TYPE_DATA:
        return Visit (Offset, Size, TRUE);
      case PCD_TYPE_STRING:
        return Visit (Offset, sizeof (UINT32), FALSE) && Visit (Strings + Read32 (Offset), Size, TRUE);
      case PCD_TYPE_VPD:
        return Visit (Offset, sizeof (UINT32), FALSE);
      default: {
        VARIABLE_HEAD  Head;

        CopyMem (&Head, PcdDatabaseAt (mDb, (UINTN)Offset), sizeof (Head));
        if (!Visit (Offset, sizeof (VARIABLE_HEAD), FALSE) ||
            !Visit (Strings + Head.StringIndex, StringBytes (Head.StringIndex, sizeof (CHAR16)), FALSE))
        {
          return FALSE;
        }

        if (Kind == PCD_TYPE_HII) {
          return Visit (Head.DefaultValueOffset, Size, TRUE);
        }

        return Visit (Head.DefaultValueOffset, sizeof (UINT32), FALSE) &&
               Visit (Strings + Read32 (Head.DefaultValueOffset), Size, TRUE);
      }
    }
  }

  /// Every region of the database the services touch, as Visit (Offset,
  /// Bytes, Written): Written for what a set, a SKU selection or an HII read
  /// writes (values, defaults, current sizes, the SKU in use), not for what
  /// is read to find things
  /// (header, tables, heads, names, string offsets). Stops at the first
  /// region Visit refuses. Only for a database whose bounds were checked.
  template <typename Visitor>
  BOOLEAN
  Regions (Visitor &Visit) CONST
  {
    //
    // The SKU in use is the one header field the services write (a SKU
    // selection sets it): a table read from it would change under them.
    //
    constexpr UINT64  SkuInUse    = OFFSET_OF (PCD_DATABASE_HEADER, SystemSkuId);
    constexpr UINT64  AfterSkuUse = SkuInUse + sizeof (UINT64);

    if (!Visit (0, SkuInUse, FALSE) || !Visit (SkuInUse, sizeof (UINT64), TRUE) ||
        !Visit (AfterSkuUse, sizeof (PCD_DATABASE_HEADER) - AfterSkuUse, FALSE) ||
        !Visit (mDb->LocalTokenNumberTableOffset, (UINT64)mDb->LocalTokenCount * sizeof (UINT32), FALSE) ||
        !Visit (mDb->ExMapTableOffset, (UINT64)mDb->ExTokenCount * sizeof (DYNAMICEX_MAPPING), FALSE) ||
        !Visit (mDb->GuidTableOffset, (UINT64)mDb->GuidTableCount * sizeof (EFI_GUID), FALSE) ||
        !Visit (mDb->SkuIdTableOffset, (Read64 (mDb->SkuIdTableOffset) + 1) * sizeof (UINT64), FALSE))
    {
      return FALSE;
    }

    UINT64  SizeIndex = 0;

    for (UINTN Index = 0; Index < mDb->LocalTokenCount; Index++) {
      UINT32  Entry  = PcdTokenTableEntry (mDb, Index);
      UINT32  Kind   = Entry & PCD_TYPE_ALL_SET & ~PCD_TYPE_SKU_ENABLED;
      UINT64  Offset = Entry & PCD_DATABASE_OFFSET_MASK;
      UINT64  Size   = PcdDatumSize (Entry);
      UINT64  Count  = 1;
      UINT64  Stride = 0;

      if (Size == 0) {
        UINT64  Entries = SizeEntries (Entry);
        UINT64  At      = (UINT64)mDb->SizeTableOffset + SizeIndex * sizeof (UINT16);

        Size = ReadUnaligned16 ((CONST UINT16 *)PcdDatabaseAt (mDb, (UINTN)At));
        if (!Visit (At, sizeof (UINT16), FALSE) || !Visit (At + sizeof (UINT16), (Entries - 1) * sizeof (UINT16), TRUE)) {
          return FALSE;
        }

        SizeIndex += Entries;
      }

      if ((Entry & PCD_TYPE_SKU_ENABLED) != 0) {
        SKU_HEAD  Head;

        CopyMem (&Head, PcdDatabaseAt (mDb, (UINTN)Offset), sizeof (Head));
        Count = Read64 (Head.SkuIdTableOffset);
        if (!Visit (Offset, sizeof (SKU_HEAD), FALSE) || !Visit (Head.SkuIdTableOffset, (Count + 1) * sizeof (UINT64), FALSE)) {
          return FALSE;
        }

        Stride = (Kind == PCD_TYPE_DATA) ? Size : ((Kind & PCD_TYPE_HII) != 0 ? sizeof (VARIABLE_HEAD) : sizeof (UINT32));
        Offset = Head.SkuDataStartOffset;
      }

      for (UINT64 Sku = 0; Sku < Count; Sku++) {
        if (!CellRegions (Offset + Sku * Stride, Kind, Size, Visit)) {
          return FALSE;
        }
      }
    }

    if (mDb->PcdNameTableOffset == 0) {
      return TRUE;
    }

    if (!Visit (mDb->PcdNameTableOffset, (UINT64)mDb->LocalTokenCount * sizeof (PCD_NAME_INDEX), FALSE)) {
      return FALSE;
    }

    for (UINTN Index = 0; Index < mDb->LocalTokenCount; Index++) {
      UINT64  At        = (UINT64)mDb->PcdNameTableOffset + Index * sizeof (PCD_NAME_INDEX);
      UINT64  SpaceName = Read32 (At);
      UINT64  PcdName   = Read32 (At + sizeof (UINT32));

      if (!Visit ((UINT64)mDb->StringTableOffset + SpaceName, StringBytes (SpaceName, sizeof (CHAR8)), FALSE) ||
          !Visit ((UINT64)mDb->StringTableOffset + PcdName, StringBytes (PcdName, sizeof (CHAR8)), FALSE))
      {
        return FALSE;
      }
    }

    return TRUE;
  }

  /// No written cell lies over another one or over anything read to find
  /// things. Written has a bit per byte of the database, all clear.
  BOOLEAN
  Layout (UINT8 *Written) CONST
  {
    auto  Marked = [Written](UINT64 Byte) { return (Written[Byte / 8] & (1u << (Byte % 8))) != 0; };
    auto  Mark   = [&](UINT64 Offset, UINT64 Bytes, BOOLEAN IsWritten) {
      if (!InDatabase (Offset, Bytes)) {
        return FALSE;
      }

      for (UINT64 Byte = Offset; IsWritten && Byte < Offset + Bytes; Byte++) {
        if (Marked (Byte)) {
          return FALSE;
        }

        Written[Byte / 8] |= (UINT8)(1u << (Byte % 8));
      }

      return TRUE;
    };
    auto  Probe = [&](UINT64 Offset, UINT64 Bytes, BOOLEAN IsWritten) {
      for (UINT64 Byte = Offset; !IsWritten && Byte < Offset + Bytes; Byte++) {
        if (Marked (Byte)) {
          return FALSE;
        }
      }

      return TRUE;
    };

    return Regions (Mark) && Regions (Probe);
  }

  BOOLEAN
  Tables (VOID) CONST
  {
    return mDb->ExTokenCount <= mDb->LocalTokenCount &&
           InImage (mDb->LocalTokenNumberTableOffset, (UINT64)mDb->LocalTokenCount * sizeof (UINT32)) &&
           InImage (mDb->ExMapTableOffset, (UINT64)mDb->ExTokenCount * sizeof (DYNAMICEX_MAPPING)) &&
           InImage (mDb->GuidTableOffset, (UINT64)mDb->GuidTableCount * sizeof (EFI_GUID)) &&
           InImage (mDb->StringTableOffset, 0) && InImage (mDb->SizeTableOffset, 0) &&
           SkuTable (mDb->SkuIdTableOffset, 0);
  }

 private:
  CONST PCD_DATABASE_HEADER  *mDb;
  UINT64                     mLength;
  UINT64                     mTotal;
};

} // namespace

BOOLEAN
PcdIsDatabaseImage (
  CONST VOID  *Image,
  UINTN       Bytes
  )
{
  CONST PCD_DATABASE_HEADER  *Header = (CONST PCD_DATABASE_HEADER *)Image;

  return Bytes >= sizeof (PCD_DATABASE_HEADER) && CompareGuid (&Header->Signature, &PcdImageSignatureGuid) &&
         Header->BuildVersion == PCD_SERVICE_DXE_VERSION;
}

BOOLEAN
PcdDatabaseIsSound (
  CONST VOID  *Image,
  UINTN       ImageBytes,
  UINTN       FirstTokenNumber
  )
{
  CONST PCD_DATABASE_HEADER  *Db = (CONST PCD_DATABASE_HEADER *)Image;

  if (ImageBytes < sizeof (PCD_DATABASE_HEADER) || Db->Length < sizeof (PCD_DATABASE_HEADER) || Db->Length > ImageBytes ||
      (UINT64)Db->Length + Db->UninitDataBaseSize > PCD_LARGEST_DATABASE_BYTES)
  {
    return FALSE;
  }

  DatabaseCheck  Check (Db);
  UINT8          Written[(PCD_LARGEST_DATABASE_BYTES + 7) / 8];

  if (!Check.Tables () || !Check.ExMap (FirstTokenNumber) || !Check.Tokens () || !Check.Names ()) {
    return FALSE;
  }

  ZeroMem (Written, (PcdDatabaseBytes (Db) + 7) / 8);
  return Check.Layout (Written);
}
