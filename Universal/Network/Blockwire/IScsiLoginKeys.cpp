/** @file
  Login text keys: appending key=value to a request and splitting a
  response's text into pairs that can be taken one key at a time.
**/
#include "IScsiChapContext.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

UINT32
ReadDataSegmentLength (CONST ISCSI_LOGIN_REQUEST *Header)
{
  return ((UINT32) Header->DataSegmentLength[0] << 16) | ((UINT32) Header->DataSegmentLength[1] << 8) |
         Header->DataSegmentLength[2];
}

VOID
WriteDataSegmentLength (ISCSI_LOGIN_REQUEST *Header, UINT32 Length)
{
  Header->DataSegmentLength[0] = (UINT8) (Length >> 16);
  Header->DataSegmentLength[1] = (UINT8) (Length >> 8);
  Header->DataSegmentLength[2] = (UINT8) Length;
}

/// The length of a string that must end inside Length bytes, or Length when it does not.
UINT32
BoundedLength (CONST CHAR8 *Text, UINT32 Length)
{
  UINT32  Index = 0;
  while ((Index < Length) && (Text[Index] != '\0')) {
    Index++;
  }

  return Index;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiAppendKey (
  NetBuf       *Pdu,
  CONST CHAR8  *Key,
  CONST CHAR8  *Value
  )
{
  ISCSI_LOGIN_REQUEST  *Header = (ISCSI_LOGIN_REQUEST *) NbufByteAt (Pdu, 0, nullptr);
  if (Header == NULL) {
    return EFI_PROTOCOL_ERROR;
  }

  UINTN  KeyLength   = AsciiStrLen (Key);
  UINTN  ValueLength = AsciiStrLen (Value);
  UINTN  PairLength  = KeyLength + ValueLength + 2;
  CHAR8  *Pair       = (CHAR8 *) NbufClaimSpace (Pdu, (UINT32) PairLength, FALSE);
  if (Pair == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Pair, Key, KeyLength);
  Pair[KeyLength] = '=';
  CopyMem (Pair + KeyLength + 1, Value, ValueLength);
  Pair[PairLength - 1] = '\0';
  WriteDataSegmentLength (Header, ReadDataSegmentLength (Header) + (UINT32) PairLength);
  return EFI_SUCCESS;
}

extern "C" LIST_ENTRY * EFIAPI
IScsiSplitKeys (
  CHAR8   *Data,
  UINT32  Length
  )
{
  LIST_ENTRY  *List = (LIST_ENTRY *) AllocatePool (sizeof (LIST_ENTRY));
  if (List == nullptr) {
    return nullptr;
  }

  InitListHead (List);
  while (Length > 0) {
    CHAR8   *Key      = Data;
    UINT32  KeyLength = 0;
    while ((KeyLength < Length) && (Key[KeyLength] != '=')) {
      KeyLength++;
    }

    if (KeyLength == Length) {
      IScsiFreeKeyList (List);
      return nullptr;
    }

    Key[KeyLength] = '\0';
    CHAR8   *Value       = Key + KeyLength + 1;
    UINT32  Remaining    = Length - KeyLength - 1;
    UINT32  ValueLength  = BoundedLength (Value, Remaining);
    if (ValueLength == Remaining) {
      IScsiFreeKeyList (List);
      return nullptr;
    }

    IScsiLoginKey  *Pair = (IScsiLoginKey *) AllocatePool (sizeof (IScsiLoginKey));
    if (Pair == nullptr) {
      IScsiFreeKeyList (List);
      return nullptr;
    }

    Pair->Key   = Key;
    Pair->Value = Value;
    ListInsertTail (List, &Pair->Link);
    Data   = Value + ValueLength + 1;
    Length = Remaining - ValueLength - 1;
  }

  return List;
}

extern "C" CHAR8 * EFIAPI
IScsiTakeKeyValue (
  LIST_ENTRY   *KeyValueList,
  CONST CHAR8  *Key
  )
{
  for (LIST_ENTRY *Entry = ListFirstNode (KeyValueList); !IsListEnd (KeyValueList, Entry);
       Entry = ListNextNode (KeyValueList, Entry))
  {
    IScsiLoginKey  *Pair = BASE_CR (Entry, IScsiLoginKey, Link);
    if (AsciiStrCmp (Pair->Key, Key) == 0) {
      CHAR8  *Value = Pair->Value;
      ListRemoveEntry (Entry);
      FreePool (Pair);
      return Value;
    }
  }

  return nullptr;
}

extern "C" VOID EFIAPI
IScsiFreeKeyList (
  LIST_ENTRY  *KeyValueList
  )
{
  while (!IsListEmpty (KeyValueList)) {
    LIST_ENTRY  *Entry = ListFirstNode (KeyValueList);
    ListRemoveEntry (Entry);
    FreePool (BASE_CR (Entry, IScsiLoginKey, Link));
  }

  FreePool (KeyValueList);
}
