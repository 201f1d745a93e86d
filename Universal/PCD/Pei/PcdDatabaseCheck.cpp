/** @file
  Soundness of a PCD database image read from a firmware volume: every table,
  head and value cell the services will touch must lie inside the image (or
  its zero tail, for values), so that no later read or write leaves it.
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

  UINT32 Read32 (UINT64 Offset) CONST { return ReadUnaligned32 ((CONST UINT32 *)PcdDatabaseAt (mDb, (UINTN)Offset)); }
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
    if (Head.GuidTableIndex >= mDb->GuidTableCount || (Head.StringIndex % sizeof (CHAR16)) != 0 ||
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

    UINT64  Count  = Read64 (Head.SkuIdTableOffset);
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

  return Bytes >= sizeof (PCD_DATABASE_HEADER) && CompareGuid (&Header->Signature, &gPcdImageSignatureGuid) &&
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

  if (ImageBytes < sizeof (PCD_DATABASE_HEADER) || Db->Length < sizeof (PCD_DATABASE_HEADER) || Db->Length > ImageBytes) {
    return FALSE;
  }

  DatabaseCheck  Check (Db);

  return Check.Tables () && Check.ExMap (FirstTokenNumber) && Check.Tokens () && Check.Names ();
}
