/** @file
  PCI configuration access for DXE images of both virtual machines: the
  constructor reads the host bridge's device id (dynamic PCD) and chooses
  PCI Express memory-mapped access for the Q35 bridge (0x29C0) and the
  0xCF8/0xCFC ports for any other. Addresses are PCI library addresses
  (PciLib.h).
**/
#ifndef QUIL_PCI_ACCESS_LIB_H_
#define QUIL_PCI_ACCESS_LIB_H_

#include <Uefi.h>

/// Host bridge device id of the Q35 machine (PCI Express configuration window).
#define PCI_ACCESS_Q35_HOST_BRIDGE_ID  0x29C0

extern "C" {
EFI_STATUS EFIAPI PciAccessLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

UINT8  EFIAPI PciAccessRead8 (UINTN Address);
UINT16 EFIAPI PciAccessRead16 (UINTN Address);
UINT32 EFIAPI PciAccessRead32 (UINTN Address);
UINT8  EFIAPI PciAccessWrite8 (UINTN Address, UINT8 Value);
UINT16 EFIAPI PciAccessWrite16 (UINTN Address, UINT16 Value);
UINT32 EFIAPI PciAccessWrite32 (UINTN Address, UINT32 Value);
UINT8  EFIAPI PciAccessAndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciAccessAndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciAccessAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData);
UINT8  EFIAPI PciAccessOr8 (UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciAccessOr16 (UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciAccessOr32 (UINTN Address, UINT32 OrData);
UINT8  EFIAPI PciAccessAnd8 (UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciAccessAnd16 (UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciAccessAnd32 (UINTN Address, UINT32 AndData);
}

#endif // QUIL_PCI_ACCESS_LIB_H_
