/** @file
  Login text keys: appending key=value to a request, gathering a response's
  text from the response queue, and splitting it into pairs that can be
  taken one key at a time.
**/
#include "IScsiSession.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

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

// Adds "key=value" and a NUL at the tail of the PDU and raises the header's data segment length by
// the same amount, so repeated calls build up the text. HeaderDigest with None takes 12 + 4 + 2 =
// 18 bytes.
extern "C" EFI_STATUS EFIAPI
IScsiAppendKey (
  NetBuf       *Pdu,
  CONST CHAR8  *Key,
  CONST CHAR8  *Value
  )
{
  UINT8  *Header = NbufByteAt (Pdu, 0, nullptr);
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
  IScsiSetDataSegmentLength (Header, IScsiDataSegmentLength (Header) + (UINT32) PairLength);
  return EFI_SUCCESS;
}

// Splits the text in place: each '=' becomes a NUL and the pairs point into Data, which must
// outlive the list. For "A=1", NUL, "B=2", NUL, Length goes from 8 to 4 to 0. Empty text gives an
// empty list; nullptr means failure, with the pairs made so far freed.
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
    // The value has no NUL inside the text. This also catches text that ends right after '=',
    // where both lengths are 0.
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

// Removes the first pair with this key, compared with case, and returns its value, which still
// lies in the text buffer and must not be freed alone. A repeated key stays in the list for
// another call, so whatever remains was not asked for.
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

// Frees the pairs and the list head, but not the strings, which belong to the text buffer.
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

extern "C" EFI_STATUS EFIAPI
IScsiQueueKeys (
  NetBufQueue  *Queue,
  CHAR8        **Text,
  LIST_ENTRY   **Keys
  )
{
  // The queue holds at most one login exchange; its size fits a pool block.
  UINT32  Bytes = Queue->BufBytes;
  *Keys = nullptr;
  *Text = (CHAR8 *) AllocatePool ((UINTN) Bytes + 1);
  if (*Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  NbufQueueCopyOut (Queue, 0, Bytes, (UINT8 *) *Text);
  (*Text)[Bytes] = '\0';
  *Keys          = IScsiSplitKeys (*Text, Bytes);
  if (*Keys == nullptr) {
    FreePool (*Text);
    *Text = nullptr;
    return EFI_PROTOCOL_ERROR;
  }

  return EFI_SUCCESS;
}

// Releases both results of a successful IScsiQueueKeys. Values taken from the list earlier point
// into Text and end with it.
extern "C" VOID EFIAPI
IScsiFreeQueueKeys (
  CHAR8       *Text,
  LIST_ENTRY  *Keys
  )
{
  IScsiFreeKeyList (Keys);
  FreePool (Text);
}
