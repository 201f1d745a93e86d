/** @file
  Model-specific registers.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

extern "C" {

UINT64 EFIAPI ReadMsr64 (UINT32 Index)
{
  return ArchReadMsr (Index);
}

UINT64 EFIAPI WriteMsr64 (UINT32 Index, UINT64 Value)
{
  ArchWriteMsr (Index, Value);
  return Value;
}

// A read followed by a write, not one atomic step. Bits outside StartBit to EndBit go back as
// read; the whole written value is returned.
UINT64 EFIAPI MsrBitFieldWrite64 (UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 Value)
{
  return WriteMsr64 (Index, BitFieldWrite64 (ReadMsr64 (Index), StartBit, EndBit, Value));
}

} // extern "C"
