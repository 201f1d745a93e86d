/** @file
  The processor-independent half of the base library: UCS-2 and ASCII string
  routines, bounded ("safe") string routines, text-to-number conversions,
  circular doubly-linked lists, 64-bit arithmetic, bit fields, byte swaps,
  sums and checksums, and reads and writes at unaligned addresses.

  None of these routines keeps state. Preconditions are asserted; the bounded
  string routines and the checked conversions also return a status, so that a
  caller sees the failure when an assertion does not stop the machine.

  Lengths count characters without the terminator; sizes count bytes with it.
**/
#ifndef QUIL_BASE_LIB_CORE_H_
#define QUIL_BASE_LIB_CORE_H_

#include <Base.h>

extern "C" {
//
// UCS-2 strings (2-byte aligned, ended by a 0 character).
//
UINTN    EFIAPI StrLen (CONST CHAR16 *String);
UINTN    EFIAPI StrSize (CONST CHAR16 *String);
INTN     EFIAPI StrCmp (CONST CHAR16 *FirstString, CONST CHAR16 *SecondString);
INTN     EFIAPI StrnCmp (CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length);
CHAR16 * EFIAPI StrStr (CONST CHAR16 *String, CONST CHAR16 *SearchString);

//
// ASCII strings. Characters compare as signed 8-bit values.
//
UINTN    EFIAPI AsciiStrLen (CONST CHAR8 *String);
UINTN    EFIAPI AsciiStrSize (CONST CHAR8 *String);
INTN     EFIAPI AsciiStrCmp (CONST CHAR8 *FirstString, CONST CHAR8 *SecondString);
INTN     EFIAPI AsciiStrnCmp (CONST CHAR8 *FirstString, CONST CHAR8 *SecondString, UINTN Length);
INTN     EFIAPI AsciiStrCmpNoCase (CONST CHAR8 *FirstString, CONST CHAR8 *SecondString);

//
// Text to number. Leading blanks, tabs and zeros are skipped, a hexadecimal
// text may start with "0x", and the first character that is not a digit ends
// the number. A value that does not fit the result is asserted: use these
// only on text the firmware made itself.
//
UINTN    EFIAPI StrHexToUintn (CONST CHAR16 *String);
UINTN    EFIAPI AsciiStrHexToUintn (CONST CHAR8 *String);
UINT64   EFIAPI AsciiStrHexToUint64 (CONST CHAR8 *String);
UINTN    EFIAPI AsciiStrDecToUintn (CONST CHAR8 *String);
UINT64   EFIAPI AsciiStrDecToUint64 (CONST CHAR8 *String);

//
// Checked text to number, for text that comes from outside (network peers,
// users, the hypervisor). The same syntax as above, but nothing is asserted
// about the text:
//   RETURN_INVALID_PARAMETER  String or Data is NULL (nothing is written).
//   RETURN_UNSUPPORTED        the number does not fit: *Data is the largest
//                             value of the result type.
//   RETURN_SUCCESS            *Data is the number (0 for text without digits).
// When EndPointer is not NULL it receives the first character after the
// number (after the whole run of digits, also on overflow), or String itself
// when the text holds no number at all.
//
RETURN_STATUS EFIAPI StrDecimalToUintnS (CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S (CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS (CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S (CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS (CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S (CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUintnS (CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUint64S (CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);

//
// Bounded strings. DestMax and MaxSize count characters (bytes for ASCII).
// Every broken rule is asserted and returns its status without writing the
// destination: RETURN_INVALID_PARAMETER (NULL pointer, size over the limit or
// 0), RETURN_BAD_BUFFER_SIZE (no room left to append), RETURN_BUFFER_TOO_SMALL
// (no room for the terminator) or RETURN_ACCESS_DENIED (source and
// destination overlap).
//
UINTN         EFIAPI SafeStrnLen (CONST CHAR16 *String, UINTN MaxSize);
UINTN         EFIAPI SafeAsciiStrnLen (CONST CHAR8 *String, UINTN MaxSize);
RETURN_STATUS EFIAPI SafeStrCpy (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS EFIAPI SafeStrnCpy (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI SafeStrCat (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS EFIAPI SafeStrnCat (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI SafeAsciiStrCpy (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS EFIAPI SafeAsciiStrnCpy (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length);
RETURN_STATUS EFIAPI SafeAsciiStrCat (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS EFIAPI SafeAsciiStrnCat (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length);
/// Widens ASCII to UCS-2; bytes 0x80-0xFF become U+0080-U+00FF.
RETURN_STATUS EFIAPI SafeAsciiStrToStr (CHAR16 *Destination, UINTN DestMax, CONST CHAR8 *Source);
/// Note the order: source first, then the destination and its size in bytes.
RETURN_STATUS EFIAPI SafeStrToAsciiStr (CONST CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

//
// Circular doubly-linked lists. A head is a node embedded in its owner; an
// empty list's head points to itself both ways.
//
LIST_ENTRY * EFIAPI InitListHead (LIST_ENTRY *ListHead);
LIST_ENTRY * EFIAPI ListInsertHead (LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY * EFIAPI ListInsertTail (LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY * EFIAPI ListFirstNode (CONST LIST_ENTRY *List);
LIST_ENTRY * EFIAPI ListNextNode (CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
BOOLEAN      EFIAPI IsListEmpty (CONST LIST_ENTRY *ListHead);
BOOLEAN      EFIAPI IsListEnd (CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
/// Unlinks Entry (its own links are left as they were); returns the node after it.
LIST_ENTRY * EFIAPI ListRemoveEntry (CONST LIST_ENTRY *Entry);
/// Exchanges the places of two nodes of one list; returns SecondEntry.
LIST_ENTRY * EFIAPI ListSwapEntries (LIST_ENTRY *FirstEntry, LIST_ENTRY *SecondEntry);

//
// 64-bit arithmetic.
//
UINT64 EFIAPI LShiftU64 (UINT64 Operand, UINTN Count);
UINT64 EFIAPI RShiftU64 (UINT64 Operand, UINTN Count);
UINT64 EFIAPI MultU64x32 (UINT64 Multiplicand, UINT32 Multiplier);
UINT64 EFIAPI MultU64x64 (UINT64 Multiplicand, UINT64 Multiplier);
UINT64 EFIAPI DivU64x32 (UINT64 Dividend, UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder (UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder OPTIONAL);
UINT64 EFIAPI DivU64x64Remainder (UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder OPTIONAL);

//
// Bit scans and powers of two. A scan of 0 gives -1; a floor of 0 gives 0.
//
INTN   EFIAPI HighestSetBit32 (UINT32 Operand);
INTN   EFIAPI HighestSetBit64 (UINT64 Operand);
INTN   EFIAPI LowestSetBit64 (UINT64 Operand);
UINT32 EFIAPI PowerOfTwoFloor32 (UINT32 Operand);
UINT64 EFIAPI PowerOfTwoFloor64 (UINT64 Operand);

//
// Byte swaps.
//
UINT16 EFIAPI ByteSwap16 (UINT16 Value);
UINT32 EFIAPI ByteSwap32 (UINT32 Value);
UINT64 EFIAPI ByteSwap64 (UINT64 Value);

//
// Bit fields: StartBit and EndBit are inclusive, counted from bit 0.
//
UINT32 EFIAPI BitFieldRead32 (UINT32 Operand, UINTN StartBit, UINTN EndBit);
UINT64 EFIAPI BitFieldRead64 (UINT64 Operand, UINTN StartBit, UINTN EndBit);
UINT64 EFIAPI BitFieldOr64 (UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 OrData);
UINT64 EFIAPI BitFieldAnd64 (UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData);
UINT64 EFIAPI BitFieldAndThenOr64 (UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData);
UINT64 EFIAPI BitFieldWrite64 (UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 Value);

//
// Sums and checksums.
//
UINT8  EFIAPI Sum8 (CONST UINT8 *Buffer, UINTN Length);
UINT8  EFIAPI CheckSum8 (CONST UINT8 *Buffer, UINTN Length);
/// Buffer 4-aligned, Length a multiple of 4.
UINT32 EFIAPI Sum32 (CONST UINT32 *Buffer, UINTN Length);

//
// Little-endian values at any byte address.
//
UINT16 EFIAPI ReadUnaligned16 (CONST UINT16 *Buffer);
UINT32 EFIAPI ReadUnaligned24 (CONST UINT32 *Buffer);
UINT32 EFIAPI ReadUnaligned32 (CONST UINT32 *Buffer);
UINT64 EFIAPI ReadUnaligned64 (CONST UINT64 *Buffer);
UINT16 EFIAPI WriteUnaligned16 (UINT16 *Buffer, UINT16 Value);
UINT32 EFIAPI WriteUnaligned32 (UINT32 *Buffer, UINT32 Value);
UINT64 EFIAPI WriteUnaligned64 (UINT64 *Buffer, UINT64 Value);
}

#endif // QUIL_BASE_LIB_CORE_H_
