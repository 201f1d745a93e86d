/** @file
  PCI configuration access through the port mechanism: the address goes to
  port 0xCF8, the data moves through ports 0xCFC-0xCFF.

  Each access runs with interrupts disabled and puts back the value port
  0xCF8 held before, so an access interrupted on the same processor keeps its
  address. Nothing protects against another processor using the ports at the
  same time.
**/
#ifndef QUIL_PCI_CF8_LIB_H_
#define QUIL_PCI_CF8_LIB_H_

#include <Base.h>
#include <Library/PciLib.h>

#define PCI_CF8_LIB_ADDRESS(Bus, Device, Function, Register)  PCI_LIB_ADDRESS (Bus, Device, Function, Register)

extern "C" {
UINT8  EFIAPI PciCf8Read8 (UINTN Address);
UINT16 EFIAPI PciCf8Read16 (UINTN Address);
UINT32 EFIAPI PciCf8Read32 (UINTN Address);
UINT8  EFIAPI PciCf8Write8 (UINTN Address, UINT8 Value);
UINT16 EFIAPI PciCf8Write16 (UINTN Address, UINT16 Value);
UINT32 EFIAPI PciCf8Write32 (UINTN Address, UINT32 Value);
UINT8  EFIAPI PciCf8Or8 (UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciCf8Or16 (UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciCf8Or32 (UINTN Address, UINT32 OrData);
UINT8  EFIAPI PciCf8And8 (UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciCf8And16 (UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciCf8And32 (UINTN Address, UINT32 AndData);
UINT8  EFIAPI PciCf8AndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciCf8AndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciCf8AndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData);
}

#endif // QUIL_PCI_CF8_LIB_H_
