/** @file
  Control, debug and segment registers.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

namespace {

// Returns the value passed in; the register is not read back, so a bit the processor changes does
// not show.
UINTN
WriteControlRegister (UINT32 Number, UINTN Value)
{
  ArchWriteCr (Number, Value);
  return Value;
}

UINTN
WriteDebugRegister (UINT32 Number, UINTN Value)
{
  ArchWriteDr (Number, Value);
  return Value;
}

} // namespace

extern "C" {

UINTN EFIAPI ReadCr0 (VOID) { return ArchReadCr (0); }
UINTN EFIAPI ReadCr2 (VOID) { return ArchReadCr (2); }
UINTN EFIAPI ReadCr3 (VOID) { return ArchReadCr (3); }
UINTN EFIAPI ReadCr4 (VOID) { return ArchReadCr (4); }
// Replaces the whole register. To change single bits, read it first and keep the rest, as
// EnableCache and DisableCache do.
UINTN EFIAPI WriteCr0 (UINTN Cr0) { return WriteControlRegister (0, Cr0); }
// Loading CR3 also drops non-global TLB entries, which is why FlushTlb writes back the value it
// has just read.
UINTN EFIAPI WriteCr3 (UINTN Cr3) { return WriteControlRegister (3, Cr3); }
UINTN EFIAPI WriteCr4 (UINTN Cr4) { return WriteControlRegister (4, Cr4); }

// DR0 to DR3 hold breakpoint addresses, DR6 the status and DR7 the control bits.
UINTN EFIAPI ReadDr0 (VOID) { return ArchReadDr (0); }
UINTN EFIAPI ReadDr1 (VOID) { return ArchReadDr (1); }
UINTN EFIAPI ReadDr2 (VOID) { return ArchReadDr (2); }
UINTN EFIAPI ReadDr3 (VOID) { return ArchReadDr (3); }
UINTN EFIAPI ReadDr6 (VOID) { return ArchReadDr (6); }
UINTN EFIAPI ReadDr7 (VOID) { return ArchReadDr (7); }
UINTN EFIAPI WriteDr0 (UINTN Dr0) { return WriteDebugRegister (0, Dr0); }
UINTN EFIAPI WriteDr1 (UINTN Dr1) { return WriteDebugRegister (1, Dr1); }
UINTN EFIAPI WriteDr2 (UINTN Dr2) { return WriteDebugRegister (2, Dr2); }
UINTN EFIAPI WriteDr3 (UINTN Dr3) { return WriteDebugRegister (3, Dr3); }
UINTN EFIAPI WriteDr6 (UINTN Dr6) { return WriteDebugRegister (6, Dr6); }
UINTN EFIAPI WriteDr7 (UINTN Dr7) { return WriteDebugRegister (7, Dr7); }

// These return selectors, not base addresses; the low two bits of CS are the current privilege
// level.
UINT16 EFIAPI ReadCs (VOID) { return ArchReadCs (); }
UINT16 EFIAPI ReadDs (VOID) { return ArchReadDs (); }
UINT16 EFIAPI ReadSs (VOID) { return ArchReadSs (); }

} // extern "C"
