/** @file
  The stored configuration of a controller: one variable named by its MAC
  string, holding the non-volatile items behind a checksum.

  Layout: UINT16 checksum, UINT16 record count, then per record {UINT16
  offset of the data, 2 reserved bytes, UINT32 size, UINT32 data type};
  the data are packed from the end of the variable towards the records.
  The variable comes from storage other code can write: every record is
  checked against the variable's size before its data are read.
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
  // A variable that cannot hold its own records is as bad as one whose
  // sum fails.
  UINTN  Header = OFFSET_OF (Ip4Config2Variable, DataRecord);
  if (EFI_ERROR (Status) || (VarSize < Header) || (VarSize > MAX_UINT32) ||
      (NetSumBlock (reinterpret_cast<UINT8 *>(Variable), (UINT32) VarSize) != 0xFFFF) ||
      ((UINTN) Variable->DataItemCount * sizeof (Ip4Config2DataRecord) > VarSize - Header))
  {
    gRT->SetVariable (MacString, &gEfiIp4Config2ProtocolGuid, IP4_CONFIG2_VARIABLE_ATTRIBUTES, 0, nullptr);
    FreePool (Variable);
    return EFI_NOT_FOUND;
  }

  for (UINT16 Index = 0; Index < Variable->DataItemCount; Index++) {
    Ip4Config2DataRecord  Record;
    CopyMem (&Record, &Variable->DataRecord[Index], sizeof (Record));
    if ((Record.DataType >= Ip4Config2DataTypeMaximum) || (Record.Offset > VarSize) ||
        (Record.DataSize > VarSize - Record.Offset))
    {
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

      // A stored policy the protocol would refuse is not taken either.
      if ((Record.DataType == Ip4Config2DataTypePolicy) && (ReadUnaligned32 (reinterpret_cast<UINT32 *>(Data)) >=
                                                             Ip4Config2PolicyMax))
      {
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
