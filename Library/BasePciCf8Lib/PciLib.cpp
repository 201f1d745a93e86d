/** @file
  The PCI library over the port mechanism: every routine goes straight to
  its port-mechanism body.
**/
#include <Library/PciCf8Lib.h>
#include <Library/PciLib.h>

extern "C" {

// Each routine hands its arguments unchanged to its port-mechanism twin, which checks the address,
// so registers above 255 assert here, as do odd word addresses and dword addresses that are not
// multiples of 4.
UINT8 EFIAPI PciRead8 (UINTN Address) { return PciCf8Read8 (Address); }
UINT16 EFIAPI PciRead16 (UINTN Address) { return PciCf8Read16 (Address); }
UINT32 EFIAPI PciRead32 (UINTN Address) { return PciCf8Read32 (Address); }
UINT8 EFIAPI PciWrite8 (UINTN Address, UINT8 Value) { return PciCf8Write8 (Address, Value); }
UINT16 EFIAPI PciWrite16 (UINTN Address, UINT16 Value) { return PciCf8Write16 (Address, Value); }
UINT32 EFIAPI PciWrite32 (UINTN Address, UINT32 Value) { return PciCf8Write32 (Address, Value); }
// The read and the write of a read-modify-write share one selection of port 0xCF8 with interrupts
// disabled; pairing PciRead8 with PciWrite8 instead would open a gap between them.
UINT8 EFIAPI PciOr8 (UINTN Address, UINT8 OrData) { return PciCf8Or8 (Address, OrData); }
UINT16 EFIAPI PciOr16 (UINTN Address, UINT16 OrData) { return PciCf8Or16 (Address, OrData); }
UINT32 EFIAPI PciOr32 (UINTN Address, UINT32 OrData) { return PciCf8Or32 (Address, OrData); }
UINT8 EFIAPI PciAnd8 (UINTN Address, UINT8 AndData) { return PciCf8And8 (Address, AndData); }
UINT16 EFIAPI PciAnd16 (UINTN Address, UINT16 AndData) { return PciCf8And16 (Address, AndData); }
UINT32 EFIAPI PciAnd32 (UINTN Address, UINT32 AndData) { return PciCf8And32 (Address, AndData); }

UINT8 EFIAPI PciAndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData)
{
  return PciCf8AndThenOr8 (Address, AndData, OrData);
}

UINT16 EFIAPI PciAndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData)
{
  return PciCf8AndThenOr16 (Address, AndData, OrData);
}

// The AND comes before the OR: 0x00341201 with AndData 0xFFFF003F and OrData 0xB000 becomes
// 0x00340001, then 0x0034B001.
UINT32 EFIAPI PciAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData)
{
  return PciCf8AndThenOr32 (Address, AndData, OrData);
}

} // extern "C"
