/** @file
  PCI configuration access by PCI library address.

  A PCI library address holds the register offset in bits 0-11, the function
  in bits 12-14, the device in bits 15-19 and the bus in bits 20-27; all other
  bits are 0. Through ports 0xCF8/0xCFC only register offsets 0-255 can be
  reached, so there bits 8-11 must be 0 as well. The same layout is the
  offset into the PCI Express memory-mapped configuration window.
**/
#ifndef QUIL_PCI_LIB_H_
#define QUIL_PCI_LIB_H_

#include <Base.h>

#define PCI_LIB_ADDRESS(Bus, Device, Function, Register)      \
  (((UINTN)(Register) & 0xfff) | (((UINTN)(Function) & 0x07) << 12) | \
   (((UINTN)(Device) & 0x1f) << 15) | (((UINTN)(Bus) & 0xff) << 20))

#define PCI_EXPRESS_LIB_ADDRESS(Bus, Device, Function, Register)  PCI_LIB_ADDRESS (Bus, Device, Function, Register)

extern "C" {
//
// Writes and read-modify-writes return the value written.
//
UINT8  EFIAPI PciRead8 (UINTN Address);
UINT16 EFIAPI PciRead16 (UINTN Address);
UINT32 EFIAPI PciRead32 (UINTN Address);
UINT8  EFIAPI PciWrite8 (UINTN Address, UINT8 Value);
UINT16 EFIAPI PciWrite16 (UINTN Address, UINT16 Value);
UINT32 EFIAPI PciWrite32 (UINTN Address, UINT32 Value);
UINT8  EFIAPI PciOr8 (UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciOr16 (UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciOr32 (UINTN Address, UINT32 OrData);
UINT8  EFIAPI PciAnd8 (UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciAnd16 (UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciAnd32 (UINTN Address, UINT32 AndData);
UINT8  EFIAPI PciAndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciAndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData);

///
/// A 32-bit read through the PCI Express memory-mapped configuration window
/// at the fixed base PcdPciExpressBaseAddress (0x80000000).
///
UINT32 EFIAPI PciExpressRead32 (UINTN Address);
}

#endif // QUIL_PCI_LIB_H_
