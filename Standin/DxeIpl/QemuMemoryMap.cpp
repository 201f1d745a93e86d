// QEMU's own memory map, the fw_cfg file "etc/e820", read here with plain
// port accesses (selector 0x510, data 0x511) and none of the system's
// fw_cfg code, so that the boot checks can hold the memory HOBs against
// what QEMU says. Printed as "E820 ..." lines. It is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

namespace {

constexpr UINT16  kSelectorPort   = 0x510;
constexpr UINT16  kDataPort       = 0x511;
constexpr UINT16  kSignatureItem  = 0x0000;
constexpr UINT16  kFileDirItem    = 0x0019;
constexpr UINTN   kFileNameLength = 56;
constexpr UINT32  kMaxE820Entries = 128;

VOID
ReadData (
  VOID   *Buffer,
  UINTN  Size
  )
{
  for (UINTN Index = 0; Index < Size; Index++) {
    ((UINT8 *) Buffer)[Index] = IoRead8 (kDataPort);
  }
}

UINT32
ReadBigEndian32 (
  VOID
  )
{
  UINT8  Bytes[4];

  ReadData (Bytes, sizeof Bytes);
  return ((UINT32) Bytes[0] << 24) | ((UINT32) Bytes[1] << 16) | ((UINT32) Bytes[2] << 8) | Bytes[3];
}

// The selector and size of a named fw_cfg file; FALSE when there is none.
BOOLEAN
FindFile (
  const CHAR8  *Name,
  UINT16       *Selector,
  UINT32       *Size
  )
{
  IoWrite16 (kSelectorPort, kFileDirItem);
  UINT32  Count = ReadBigEndian32 ();

  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32  FileSize = ReadBigEndian32 ();
    UINT32  Select   = ReadBigEndian32 () >> 16;
    CHAR8   FileName[kFileNameLength];

    ReadData (FileName, sizeof FileName);
    FileName[kFileNameLength - 1] = '\0';
    if (AsciiStrCmp (FileName, Name) == 0) {
      *Selector = (UINT16) Select;
      *Size     = FileSize;
      return TRUE;
    }
  }

  return FALSE;
}

}  // namespace

VOID
PrintQemuMemoryMap (
  VOID
  )
{
  CHAR8  Signature[5] = { 0 };

  IoWrite16 (kSelectorPort, kSignatureItem);
  ReadData (Signature, 4);

  UINT16  Selector;
  UINT32  Size;

  if ((AsciiStrCmp (Signature, "QEMU") != 0) || !FindFile ("etc/e820", &Selector, &Size)) {
    DEBUG ((DEBUG_INFO, "E820 none\n"));
    return;
  }

  IoWrite16 (kSelectorPort, Selector);
  for (UINT32 Index = 0; Index < Size / 20 && Index < kMaxE820Entries; Index++) {
    UINT64  Base;
    UINT64  Length;
    UINT32  Type;

    ReadData (&Base, sizeof Base);
    ReadData (&Length, sizeof Length);
    ReadData (&Type, sizeof Type);
    DEBUG ((DEBUG_INFO, "E820 Base=0x%Lx Length=0x%Lx Type=%u\n", Base, Length, Type));
  }
}
