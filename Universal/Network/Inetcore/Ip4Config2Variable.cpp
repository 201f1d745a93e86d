/** @file
  The stored configuration of a controller: one variable named by its MAC
  string, holding the non-volatile items behind a checksum.

  Layout: UINT16 checksum, UINT16 record count, then per record {UINT16
  offset of the data, 2 reserved bytes, UINT32 size, UINT32 data type};
  the data are packed from the end of the variable towards the records.
  The variable comes from storage other code can write: the record count,
  every offset and every size are checked against the variable's size
  before data are read; a record of a type the driver does not have is
  passed over, and a variable that fails its sum, cannot hold its records
  or stores a policy that does not exist is deleted (the defaults are then
  written in its place).
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

/// TRUE for the items the variable holds.
static BOOLEAN
Ip4Config2ItemIsStored (
  Ip4Config2DataItem  *Item
  )
{
  return ((Item->Attribute & IP4_CONFIG2_ITEM_VOLATILE) == 0) && !EFI_ERROR (Item->Status);
}

/// Where the data area of a variable begins: behind its records.
static UINTN
Ip4Config2DataStart (
  CONST Ip4Config2Variable  *Variable
  )
{
  return OFFSET_OF (Ip4Config2Variable, DataRecord) + (UINTN) Variable->DataItemCount * sizeof (Ip4Config2DataRecord);
}

/// TRUE when a record names an item this driver has and its data lie
/// inside the data area.
static BOOLEAN
Ip4Config2RecordIsInside (
  CONST Ip4Config2DataRecord  &Record,
  UINTN                       DataStart,
  UINTN                       VarSize
  )
{
  return (Record.DataType < Ip4Config2DataTypeMaximum) && (Record.Offset >= DataStart) && (Record.Offset <= VarSize) &&
         (Record.DataSize <= VarSize - Record.Offset);
}

/// A variable the reader may take records from: its sum holds, its records
/// fit, and a policy it stores is one the protocol knows. Anything else is
/// as bad as a failed sum.
static BOOLEAN
Ip4Config2VariableIsSound (
  CONST Ip4Config2Variable  *Variable,
  UINTN                     VarSize
  )
{
  if ((VarSize < OFFSET_OF (Ip4Config2Variable, DataRecord)) || (VarSize > MAX_UINT16) ||
      (NetSumBlock (reinterpret_cast<CONST UINT8 *>(Variable), (UINT32) VarSize) != 0xFFFF) ||
      (Ip4Config2DataStart (Variable) > VarSize))
  {
    return FALSE;
  }

  UINTN  DataStart = Ip4Config2DataStart (Variable);
  for (UINT16 Index = 0; Index < Variable->DataItemCount; Index++) {
    Ip4Config2DataRecord  Record;
    CopyMem (&Record, &Variable->DataRecord[Index], sizeof (Record));
    if ((Record.DataType == Ip4Config2DataTypePolicy) && (Record.DataSize == sizeof (UINT32)) &&
        Ip4Config2RecordIsInside (Record, DataStart, VarSize) &&
        (ReadUnaligned32 (reinterpret_cast<CONST UINT32 *>(reinterpret_cast<CONST UINT8 *>(Variable) + Record.Offset)) >=
         Ip4Config2PolicyMax))
    {
      return FALSE;
    }
  }

  return TRUE;
}

EFI_STATUS
Ip4Config2WriteVariable (
  CHAR16              *MacString,
  Ip4Config2Instance  *Instance
  )
{
  UINTN   VarSize = OFFSET_OF (Ip4Config2Variable, DataRecord);
  UINT16  Count   = 0;
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    Ip4Config2DataItem  *Item = &Instance->DataItem[Type];
    if (Ip4Config2ItemIsStored (Item)) {
      VarSize += sizeof (Ip4Config2DataRecord) + Item->DataSize;
      Count++;
    }
  }

  // The records hold 16-bit offsets: a larger variable could not be read back.
  if (VarSize > MAX_UINT16) {
    return EFI_BAD_BUFFER_SIZE;
  }

  Ip4Config2Variable  *Variable = static_cast<Ip4Config2Variable *>(AllocateZeroPool (VarSize));
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Variable->DataItemCount = Count;
  UINT8   *Heap   = reinterpret_cast<UINT8 *>(Variable) + VarSize;
  UINT16  Written = 0;
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    Ip4Config2DataItem  *Item = &Instance->DataItem[Type];
    if (!Ip4Config2ItemIsStored (Item)) {
      continue;
    }

    Heap -= Item->DataSize;
    CopyMem (Heap, Item->Data, Item->DataSize);
    Ip4Config2DataRecord  *Record = &Variable->DataRecord[Written++];
    Record->Offset   = (UINT16) (Heap - reinterpret_cast<UINT8 *>(Variable));
    Record->DataSize = (UINT32) Item->DataSize;
    Record->DataType = Type;
  }

  Variable->Checksum = (UINT16) ~NetSumBlock (reinterpret_cast<UINT8 *>(Variable), (UINT32) VarSize);
  EFI_STATUS  Status = gRT->SetVariable (MacString, &gEfiIp4Config2ProtocolGuid, IP4_CONFIG2_VARIABLE_ATTRIBUTES,
                                         VarSize, Variable);
  FreePool (Variable);
  return Status;
}

EFI_STATUS
Ip4Config2ReadVariable (
  CHAR16              *MacString,
  Ip4Config2Instance  *Instance
  )
{
  UINTN       VarSize = 0;
  EFI_STATUS  Status  = gRT->GetVariable (MacString, &gEfiIp4Config2ProtocolGuid, nullptr, &VarSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }

  Ip4Config2Variable  *Variable = static_cast<Ip4Config2Variable *>(AllocatePool (VarSize));
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gRT->GetVariable (MacString, &gEfiIp4Config2ProtocolGuid, nullptr, &VarSize, Variable);
  if (EFI_ERROR (Status) || !Ip4Config2VariableIsSound (Variable, VarSize)) {
    gRT->SetVariable (MacString, &gEfiIp4Config2ProtocolGuid, IP4_CONFIG2_VARIABLE_ATTRIBUTES, 0, nullptr);
    FreePool (Variable);
    return EFI_NOT_FOUND;
  }

  UINTN  DataStart = Ip4Config2DataStart (Variable);
  for (UINT16 Index = 0; Index < Variable->DataItemCount; Index++) {
    Ip4Config2DataRecord  Record;
    CopyMem (&Record, &Variable->DataRecord[Index], sizeof (Record));
    if (!Ip4Config2RecordIsInside (Record, DataStart, VarSize)) {
      continue;
    }

    // Volatile items are never stored; a record of one is not taken.
    Ip4Config2DataItem  *Item = &Instance->DataItem[Record.DataType];
    if ((Item->Attribute & IP4_CONFIG2_ITEM_VOLATILE) != 0) {
      continue;
    }

    UINT8  *Data = reinterpret_cast<UINT8 *>(Variable) + Record.Offset;
    if ((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) != 0) {
      if (Record.DataSize != Item->DataSize) {
        continue;
      }

      CopyMem (Item->Data, Data, Record.DataSize);
    } else {
      VOID  *Copy = (Record.DataSize == 0) ? nullptr : AllocateCopyPool (Record.DataSize, Data);
      if (Copy == nullptr) {
        continue;
      }

      // A second read (Start reads again) replaces what the first one took.
      if (Item->Data != nullptr) {
        FreePool (Item->Data);
      }

      Item->Data     = Copy;
      Item->DataSize = Record.DataSize;
    }

    Item->Status = EFI_SUCCESS;
  }

  FreePool (Variable);
  return EFI_SUCCESS;
}

}
