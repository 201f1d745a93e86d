// Every line printed here is part of the expected output in Expected.txt.
// The text between "VECTORS-BEGIN" and "VECTORS-END" must not depend on the
// machine: hardware-specific lines are printed by the payload itself.
#include "BaseLibVectors.h"

#include <Uefi/UefiBaseType.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

constexpr EFI_GUID  mVectorGuid = {
  0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C }
};

// Brackets around the values make padding and empty results visible. The arguments are constants,
// and even the %p values are made-up numbers, because real addresses would change the text from
// run to run.
VOID
PrintVectors (
  VOID
  )
{
  CHAR8     Ascii[64];
  CHAR16    Wide[32];
  EFI_TIME  Time = {};

  DEBUG ((DEBUG_INFO, "d:[%d] [%5d] [%-5d] [%05d] [%+d] [% d] [%,d]\n", -12, -12, 7, -12, 42, 42, 1234567));
  DEBUG ((DEBUG_INFO, "u:[%u] [%Lu] [%,Lu]\n", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFULL, 9876543210ULL));
  // The (UINT64) cast matters: variable arguments are not converted to fit the format, and %Lx
  // reads 64 bits where %x reads 32.
  DEBUG ((DEBUG_INFO, "x:[%x] [%X] [%4X] [%8x] [%-8x] [%x] [%Lx] [%lX]\n", 255, 255, 255, 0xBEEF, 0xBEEF, -1, (UINT64)-1, 0x123456789AULL));
  DEBUG ((DEBUG_INFO, "p:[%p] [%16p]\n", (VOID *)(UINTN)0x1234, (VOID *)(UINTN)0xABCD));
  DEBUG ((DEBUG_INFO, "a:[%a] [%.3a] [%5.5a] [%-6a] [%a]\n", "abcdef", "abcdef", "ab", "xy", (CHAR8 *)nullptr));
  DEBUG ((DEBUG_INFO, "s:[%s] [%.2s] [%s]\n", u"Quil", u"Quil", (CHAR16 *)nullptr));
  DEBUG ((DEBUG_INFO, "c:[%c%c%c]\n", 'Q', 'u', 'i'));
  DEBUG ((DEBUG_INFO, "g:[%g] [%g]\n", &mVectorGuid, (EFI_GUID *)nullptr));
  Time.Year   = 2026;
  Time.Month  = 12;
  Time.Day    = 21;
  Time.Hour   = 9;
  Time.Minute = 5;
  DEBUG ((DEBUG_INFO, "t:[%t] [%t]\n", &Time, (EFI_TIME *)nullptr));
  DEBUG ((DEBUG_INFO, "r:[%r] [%r] [%r] [%r] [%r]\n", EFI_SUCCESS, EFI_NOT_FOUND, EFI_WARN_STALE_DATA, ENCODE_ERROR (100), (EFI_STATUS)7));
  // Each star takes its number from the arguments ahead of the value: width 6 for 99, twice, then
  // precision 2 for "xyz", which leaves "xy".
  DEBUG ((DEBUG_INFO, "*:[%*d] [%-*d] [%.*a]\n", 6, 99, 6, 99, 2, "xyz"));
  DEBUG ((DEBUG_INFO, "%%:[%%] [%z]\n"));

  // The size given is 8 although the array holds 64, so the nine digits cannot fit. Count records
  // what the call returns for cut text.
  UINTN  Count = AsciiBufferPrint (Ascii, 8, "%d", 123456789);
  DEBUG ((DEBUG_INFO, "cut:[%a] %u\n", Ascii, Count));
  // The size is in bytes, 64 for 32 wide characters. The format is narrow, %a takes a narrow
  // string and %s a wide one.
  Count = UnicodeBufferPrintAsciiFormat (Wide, sizeof (Wide), "%a-%d-%s", "w", 5, u"z");
  DEBUG ((DEBUG_INFO, "wide:[%s] %u\n", Wide, Count));
}

VOID
StringVectors (
  VOID
  )
{
  CHAR16  Buffer[16];
  CHAR8   Narrow[16];

  // Eight wide characters give a length of 8 and a size of 18 bytes, terminator included.
  DEBUG ((DEBUG_INFO, "StrLen=%u StrSize=%u AsciiStrLen=%u\n", StrLen (u"firmware"), StrSize (u"firmware"), AsciiStrLen ("quil")));
  // The bytes 0x80 and 0x7F compare as 128 and 127 when unsigned but as -128 and 127 when signed,
  // so the sign of the result shows which is used.
  DEBUG ((DEBUG_INFO, "StrCmp=%d AsciiStrCmp=%d NoCase=%d\n", (INT32)StrCmp (u"abc", u"abd"), (INT32)AsciiStrCmp ("\x80", "\x7f"), (INT32)AsciiStrCmpNoCase ("QuIl", "quil")));
  DEBUG ((DEBUG_INFO, "Hex=%Lx Hex0=%Lx Dec=%Lu\n", (UINT64)AsciiStrHexToUint64 ("  0x1F"), (UINT64)AsciiStrHexToUint64 ("  x1F"), (UINT64)AsciiStrDecToUint64 ("00012ab")));
  // The bounded routines assert a broken rule, so only passing calls here.
  RETURN_STATUS  Status = SafeStrCpy (Buffer, 5, u"abcd");
  DEBUG ((DEBUG_INFO, "SafeStrCpy fit=%r [%s]\n", Status, Buffer));
  Status = SafeStrToAsciiStr (u"narrow", Narrow, sizeof (Narrow));
  DEBUG ((DEBUG_INFO, "SafeStrToAsciiStr=%r [%a]\n", Status, Narrow));
}

VOID
ArithmeticVectors (
  VOID
  )
{
  UINT32  Remainder32;
  UINT64  Remainder64;
  UINT8   Bytes[16];

  DEBUG ((DEBUG_INFO, "Shift=%Lx %Lx\n", LShiftU64 (0x1234, 40), RShiftU64 (0x8000000000000000ULL, 63)));
  DEBUG ((DEBUG_INFO, "Mult=%Lx %Lx\n", MultU64x32 (0x123456789ULL, 0x1000), MultU64x64 (0xFFFFFFFFULL, 0xFFFFFFFFULL)));
  // 7 * 142857142857 is 999999999999, so the remainder is 2 and the quotient needs more than 32
  // bits.
  UINT64  Quotient = DivU64x32Remainder (1000000000001ULL, 7, &Remainder32);
  DEBUG ((DEBUG_INFO, "Div32=%Lu r%u\n", Quotient, Remainder32));
  // The divisor is wider than 32 bits and divides evenly: the quotient is 0xFFFFFFFF and the
  // remainder 0.
  Quotient = DivU64x64Remainder (0xFFFFFFFFFFFFFFFFULL, 0x100000001ULL, &Remainder64);
  DEBUG ((DEBUG_INFO, "Div64=%Lx r%Lx\n", Quotient, Remainder64));
  DEBUG ((DEBUG_INFO, "Bits=%d %d %d %x %Lx\n", (INT32)HighestSetBit64 (1ULL << 32), (INT32)HighestSetBit32 (0), (INT32)LowestSetBit64 (0x80), PowerOfTwoFloor32 (1000), PowerOfTwoFloor64 (0x3000)));
  // Both bit positions are inclusive: bits 8 to 15 of 0x12345678 are 0x56, and clearing bits 4 to
  // 7 of 0xFFFF gives 0xFF0F.
  DEBUG ((DEBUG_INFO, "Field=%x %Lx\n", BitFieldRead32 (0x12345678, 8, 15), BitFieldWrite64 (0xFFFF, 4, 7, 0)));
  DEBUG ((DEBUG_INFO, "Swap=%x %x %Lx\n", ByteSwap16 (0x1234), ByteSwap32 (0x12345678), ByteSwap64 (0x0102030405060708ULL)));
  for (UINTN Index = 0; Index < sizeof (Bytes); Index++) {
    // Gives 0x01, 0x12, 0x23 and so on; the last value, 15 * 17 + 1 = 256, wraps to 0 in the cast.
    Bytes[Index] = (UINT8)(Index * 17 + 1);
  }

  DEBUG ((DEBUG_INFO, "Sum8=%x CheckSum8=%x Sum32=%x\n", Sum8 (Bytes, sizeof (Bytes)), CheckSum8 (Bytes, sizeof (Bytes)), Sum32 ((UINT32 *)Bytes, sizeof (Bytes))));
  // Comes after the sums because it changes the bytes. In little-endian order 0D F0 FE CA lands at
  // offsets 1 to 4, so the 24-bit read at offset 2 gives 0xCAFEF0.
  WriteUnaligned32 ((UINT32 *)(Bytes + 1), 0xCAFEF00D);
  DEBUG ((DEBUG_INFO, "Unaligned=%x %x\n", ReadUnaligned32 ((UINT32 *)(Bytes + 1)), ReadUnaligned24 ((UINT32 *)(Bytes + 2))));
}

// Link is not the first member, so CR has to subtract its offset to get back to the node.
struct VectorNode {
  UINT32        Signature;
  UINT32        Value;
  LIST_ENTRY    Link;
};

VOID
ListVectors (
  VOID
  )
{
  LIST_ENTRY  Head;
  VectorNode  Nodes[4];
  CHAR8       Order[16];
  UINTN       Used = 0;

  InitListHead (&Head);
  for (UINT32 Index = 0; Index < 4; Index++) {
    Nodes[Index].Signature = SIGNATURE_32 ('v', 'e', 'c', 't');
    Nodes[Index].Value     = Index;
    ListInsertTail (&Head, &Nodes[Index].Link);
  }

  // The list goes from 0123 to 3120 by the swap and to 320 by the removal. Only links change, so
  // each node keeps its Value.
  ListSwapEntries (&Nodes[0].Link, &Nodes[3].Link);
  ListRemoveEntry (&Nodes[1].Link);
  for (LIST_ENTRY *Link = ListFirstNode (&Head); !IsListEnd (&Head, Link); Link = ListNextNode (&Head, Link)) {
    VectorNode  *Node = CR (Link, VectorNode, Link, SIGNATURE_32 ('v', 'e', 'c', 't'));
    Order[Used++] = (CHAR8)('0' + Node->Value);
  }

  Order[Used] = '\0';
  DEBUG ((DEBUG_INFO, "List=%a Empty=%d\n", Order, IsListEmpty (&Head)));
}

} // namespace

extern "C" VOID
RunBaseLibVectors (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "VECTORS-BEGIN\n"));
  PrintVectors ();
  StringVectors ();
  ArithmeticVectors ();
  ListVectors ();
  // Printed before the end marker so that, if this level were let through, the line would show up
  // in the compared text.
  DEBUG ((DEBUG_VERBOSE, "this level is never written\n"));
  DEBUG ((DEBUG_INFO, "VECTORS-END\n"));
}
