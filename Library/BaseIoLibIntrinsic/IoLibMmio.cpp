/** @file
  Memory-mapped register access.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "IoLibInternal.h"

namespace {

// The barriers on both sides keep the device access in order with the memory accesses around it.
// Read is called once, at the width of the type, because reading a register can itself change
// device state.
template <typename Width>
inline Width
FencedRead (UINTN Address, Width (*Read)(UINTN))
{
  MemoryBarrier ();
  Width Value = Read (Address);
  MemoryBarrier ();
  return Value;
}

// The result is the Value passed in. The register is not read back, so bits the device ignores or
// changes do not show in it.
template <typename Width>
inline Width
FencedWrite (UINTN Address, Width Value, VOID (*Write)(UINTN, Width))
{
  MemoryBarrier ();
  Write (Address, Value);
  MemoryBarrier ();
  return Value;
}

} // namespace

extern "C" {

UINT8 EFIAPI MmioRead8 (UINTN Address)
{
  return FencedRead<UINT8> (Address, ArchMmioRead8);
}

UINT16 EFIAPI MmioRead16 (UINTN Address)
{
  ASSERT ((Address & 1) == 0);
  return FencedRead<UINT16> (Address, ArchMmioRead16);
}

UINT32 EFIAPI MmioRead32 (UINTN Address)
{
  ASSERT ((Address & 3) == 0);
  return FencedRead<UINT32> (Address, ArchMmioRead32);
}

UINT64 EFIAPI MmioRead64 (UINTN Address)
{
  // Natural alignment is checked before the device is touched. Address 0x1004 gives 4 here and
  // stops, though the same address passes the 32-bit check.
  ASSERT ((Address & 7) == 0);
  return FencedRead<UINT64> (Address, ArchMmioRead64);
}

UINT8 EFIAPI MmioWrite8 (UINTN Address, UINT8 Value)
{
  return FencedWrite<UINT8> (Address, Value, ArchMmioWrite8);
}

UINT16 EFIAPI MmioWrite16 (UINTN Address, UINT16 Value)
{
  ASSERT ((Address & 1) == 0);
  return FencedWrite<UINT16> (Address, Value, ArchMmioWrite16);
}

UINT32 EFIAPI MmioWrite32 (UINTN Address, UINT32 Value)
{
  ASSERT ((Address & 3) == 0);
  return FencedWrite<UINT32> (Address, Value, ArchMmioWrite32);
}

UINT64 EFIAPI MmioWrite64 (UINTN Address, UINT64 Value)
{
  ASSERT ((Address & 7) == 0);
  return FencedWrite<UINT64> (Address, Value, ArchMmioWrite64);
}

// The all-ones mask keeps every bit read, so only OrData changes the value. The read and the write
// are two separate accesses, so the update is not atomic: a change made to the register between
// them is overwritten.
UINT32 EFIAPI MmioOr32 (UINTN Address, UINT32 OrData) { return ReadAndThenOrWrite<UINT32> (Address, MAX_UINT32, OrData, MmioRead32, MmioWrite32); }
// OR with 0 adds nothing, which leaves the AND alone. The result is the value written.
UINT32 EFIAPI MmioAnd32 (UINTN Address, UINT32 AndData) { return ReadAndThenOrWrite<UINT32> (Address, AndData, 0, MmioRead32, MmioWrite32); }
UINT64 EFIAPI MmioOr64 (UINTN Address, UINT64 OrData) { return ReadAndThenOrWrite<UINT64> (Address, MAX_UINT64, OrData, MmioRead64, MmioWrite64); }
UINT64 EFIAPI MmioAnd64 (UINTN Address, UINT64 AndData) { return ReadAndThenOrWrite<UINT64> (Address, AndData, 0, MmioRead64, MmioWrite64); }

UINT32 EFIAPI MmioAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData)
{
  return ReadAndThenOrWrite<UINT32> (Address, AndData, OrData, MmioRead32, MmioWrite32);
}

UINT64 EFIAPI MmioAndThenOr64 (UINTN Address, UINT64 AndData, UINT64 OrData)
{
  return ReadAndThenOrWrite<UINT64> (Address, AndData, OrData, MmioRead64, MmioWrite64);
}

} // extern "C"
