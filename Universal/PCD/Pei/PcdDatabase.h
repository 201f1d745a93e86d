/** @file
  Reading the packed PCD database: token table entries, SKU resolution,
  pointer sizes, value cells, the ex map and names. The PEI and the DXE
  service share these routines; each passes the SKU in use and works with
  local token indexes (0 for a database's first token).
**/
#ifndef QUIL_PCD_DATABASE_H_
#define QUIL_PCD_DATABASE_H_

#include <Uefi/UefiBaseType.h>
#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Ppi/PcdInfoTypes.h>

/// A GUID index that is not in the GUID table.
#define PCD_NO_GUID_INDEX  MAX_UINTN

/// The most data a GUID HOB holds (its 16-bit length, 8-byte multiple,
/// less its header).
#define PCD_LARGEST_GUID_HOB_DATA  0xFFE0

/// The largest database (image and zero tail): the PEI database travels in
/// a GUID HOB.
#define PCD_LARGEST_DATABASE_BYTES  PCD_LARGEST_GUID_HOB_DATA

/// Bytes of the database in memory: the image and its zero tail.
inline UINTN
PcdDatabaseBytes (
  CONST PCD_DATABASE_HEADER  *Db
  )
{
  return (UINTN)Db->Length + Db->UninitDataBaseSize;
}

inline UINT8 *
PcdDatabaseAt (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      Offset
  )
{
  return (UINT8 *)Db + Offset;
}

/// The count of tokens reachable by token number alone.
inline UINTN
PcdNonExTokenCount (
  CONST PCD_DATABASE_HEADER  *Db
  )
{
  return (UINTN)Db->LocalTokenCount - Db->ExTokenCount;
}

/// True when Image (Bytes long) starts with a database header of the
/// signature and build version these services read.
BOOLEAN
PcdIsDatabaseImage (
  CONST VOID  *Image,
  UINTN       Bytes
  );

/// True when Image is a database of the format these services read: at
/// most PCD_LARGEST_DATABASE_BYTES with its zero tail, every table and value
/// of it inside its Length (and zero tail), no value cell over another one
/// or over a table, head or name, UCS-2 names at even offsets, and its ex
/// map naming token numbers FirstTokenNumber .. + LocalTokenCount - 1.
BOOLEAN
PcdDatabaseIsSound (
  CONST VOID  *Image,
  UINTN       ImageBytes,
  UINTN       FirstTokenNumber
  );

UINT32
PcdTokenTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  );

/// 1, 2, 4, 8 for values, 0 for pointers.
UINTN
PcdDatumSize (
  UINT32  LocalTokenNumber
  );

/// The local token number of the value of SkuId (of SKU 0 when the token
/// has none for SkuId); LocalTokenNumber carries no SKU bit.
UINT32
GetSkuEnabledTokenNumber (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINT32                     LocalTokenNumber,
  UINTN                      Size
  );

/// The token's table entry with its SKU resolved.
UINT32
GetResolvedLocalToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  );

UINTN
GetSizeTableIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  );

UINTN
GetPtrTypeMaxSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  );

UINTN
GetPtrTypeSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  );

BOOLEAN
SetPtrTypeSize (
  PCD_DATABASE_HEADER  *Db,
  UINT64               SkuId,
  UINTN                LocalIndex,
  UINTN                *CurrentSize
  );

/// The datum size, or the current size of a pointer token.
UINTN
GetPcdTokenSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex
  );

EFI_PCD_TYPE
GetPcdType (
  UINT32  LocalTokenNumber
  );

/// Pool string "TokenSpace.Pcd" (or the token space alone), NULL without a
/// name table. The caller frees it.
CHAR8 *
GetPcdName (
  CONST PCD_DATABASE_HEADER  *Db,
  BOOLEAN                    OnlyTokenSpaceName,
  UINTN                      LocalIndex
  );

/// The information of no single token (token number 0, or a token space
/// before its name is found): 8-bit, size 0, no name.
VOID
ClearPcdInfo (
  EFI_PCD_INFO  *PcdInfo
  );

/// Type, size and name of the token at LocalIndex.
VOID
GetPcdInfoOfToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  EFI_PCD_INFO               *PcdInfo
  );

/// The information of (Guid, ExTokenNumber) from Db's ex map (ex token 0:
/// the token space's name alone); EFI_NOT_FOUND when Db has no such pair.
/// FirstTokenNumber is the token number of Db's first token.
EFI_STATUS
GetPcdInfoOfExToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      FirstTokenNumber,
  CONST EFI_GUID             *Guid,
  UINTN                      ExTokenNumber,
  EFI_PCD_INFO               *PcdInfo
  );

/// Where the value of a data, string or VPD kind token is (Resolved has its
/// SKU resolved); NULL for the HII kinds.
VOID *
GetPcdValueAddress (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     Resolved
  );

inline CONST VARIABLE_HEAD *
GetPcdVariableHead (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     Resolved
  )
{
  return (CONST VARIABLE_HEAD *)PcdDatabaseAt (Db, Resolved & PCD_DATABASE_OFFSET_MASK);
}

/// The default value cell of an HII-kind token (for HII + string the
/// string-table entry).
VOID *
GetPcdVariableDefault (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT32                     Resolved
  );

CONST CHAR16 *
GetPcdVariableName (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST VARIABLE_HEAD        *Head
  );

EFI_GUID *
GetPcdGuidTableEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      GuidIndex
  );

/// The index of Guid in the GUID table, or PCD_NO_GUID_INDEX.
UINTN
FindPcdGuidIndex (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             *Guid
  );

DYNAMICEX_MAPPING
GetExMapEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      Index
  );

/// The token number of (GuidIndex, ExTokenNumber), 0 when the pair is not
/// in the ex map.
UINTN
FindExMapToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      GuidIndex,
  UINTN                      ExTokenNumber
  );

/// The ex token after *ExTokenNumber in the token space Guid (the first one
/// for 0). EFI_NOT_FOUND with *ExTokenNumber = 0 after the last one, and
/// with *ExTokenNumber unchanged when Guid or *ExTokenNumber is not there.
EFI_STATUS
GetNextExMapToken (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             *Guid,
  UINTN                      *ExTokenNumber
  );

/// The token space after *Guid in order of first appearance in the ex map
/// (the first one for NULL); NULL and EFI_NOT_FOUND after the last one.
EFI_STATUS
GetNextExMapTokenSpace (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             **Guid
  );

/// True when SkuId is in the SKU id table at TableOffset.
BOOLEAN
PcdSkuTableHas (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      TableOffset,
  UINT64                     SkuId
  );

/// True when the token at LocalIndex holds a pointer (string or buffer).
BOOLEAN
PcdIsPointerToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      LocalIndex
  );

/// The size check of a set, made before any callback runs: a value must
/// have the token's size; a pointer value may not exceed the largest size
/// allowed, which *Size learns when it does. EFI_INVALID_PARAMETER on a
/// wrong size.
EFI_STATUS
CheckPcdSetSize (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  UINTN                      *Size
  );

/// Writes a string or pointer value: its current size first, then the bytes.
EFI_STATUS
SetPcdPointerValue (
  PCD_DATABASE_HEADER  *Db,
  UINT64               SkuId,
  UINTN                LocalIndex,
  VOID                 *Cell,
  CONST VOID           *Data,
  UINTN                *Size
  );

/// Writes a 1, 2, 4 or 8 byte value; EFI_NOT_FOUND for any other size.
EFI_STATUS
SetPcdDatumValue (
  VOID        *Cell,
  CONST VOID  *Data,
  UINTN       Size
  );

/// Copies an HII-kind token's bytes (at its head's Offset) out of the
/// variable Data into its default cell, when the variable holds GetSize
/// bytes there (GetSize 0: the pointer's current size, cut to what the
/// variable holds).
VOID
CopyPcdHiiValue (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  UINT32                     Resolved,
  CONST UINT8                *Data,
  UINTN                      DataSize,
  UINTN                      GetSize
  );

#endif // QUIL_PCD_DATABASE_H_
