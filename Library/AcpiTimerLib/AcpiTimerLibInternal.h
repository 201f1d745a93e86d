/** @file
  The ACPI PM timer: where each supported chipset keeps it, and the port the
  constructor found.

  Two flavours of the constructor share this table: the PEI one (library
  AcpiTimerLib) reads the host-bridge id from PCI configuration and programs
  the base when needed; the DXE one (library DxeAcpiTimerLib, linked in front
  of the base libraries) takes the id from PcdHostBridgeDeviceId and reads
  the base register through the DXE PCI access library.
**/
#ifndef QUIL_ACPI_TIMER_LIB_INTERNAL_H_
#define QUIL_ACPI_TIMER_LIB_INTERNAL_H_

#include <Base.h>
#include <Library/PciLib.h>

#define ACPI_TIMER_FREQUENCY  3579545
#define ACPI_TIMER_COUNT_MASK 0x00FFFFFF

///
/// The power-management function of a host bridge: its I/O base register
/// (bit 0 reads 1, the timer is at base + 8), how the PEI phase programs
/// the base, and the bit that enables decoding of it.
///
struct ACPI_TIMER_PM_FUNCTION {
  UINT16    HostBridgeDeviceId;
  UINTN     BaseRegister;       ///< PCI library address
  UINT32    BaseAndMask;
  UINT32    BaseOrValue;
  UINTN     EnableRegister;     ///< PCI library address
  UINT8     EnableBit;
};

inline constexpr ACPI_TIMER_PM_FUNCTION mAcpiTimerPmFunctions[] = {
  // i440FX: the PIIX4 power-management function; PM base 0xB000.
  { 0x1237, PCI_LIB_ADDRESS (0, 0x01, 3, 0x40), 0xFFFF003F, 0xB000, PCI_LIB_ADDRESS (0, 0x01, 3, 0x80), 0x01 },
  // Q35: the ICH9 LPC bridge; PM base 0x600.
  { 0x29C0, PCI_LIB_ADDRESS (0, 0x1F, 0, 0x40), 0xFFFF007F, 0x0600, PCI_LIB_ADDRESS (0, 0x1F, 0, 0x44), 0x80 },
};

#define ACPI_TIMER_OFFSET  8

/// The power-management function of the host bridge, or nullptr.
inline CONST ACPI_TIMER_PM_FUNCTION *
AcpiTimerPmFunctionOf (
  UINT16  HostBridgeDeviceId
  )
{
  for (CONST ACPI_TIMER_PM_FUNCTION &Function : mAcpiTimerPmFunctions) {
    if (Function.HostBridgeDeviceId == HostBridgeDeviceId) {
      return &Function;
    }
  }

  return nullptr;
}

/// The power-management function of the host bridge; for any other id
/// reports the id, asserts and returns nullptr.
CONST ACPI_TIMER_PM_FUNCTION *
AcpiTimerPmFunctionFor (
  UINT16  HostBridgeDeviceId
  );

/// Stores the timer port of the 32-bit base register value (bit 0 reads 1).
VOID
AcpiTimerSetPortFromBase (
  UINT32  BaseRegisterValue
  );

/// The timer's I/O port, set once by the constructor.
extern UINT16  mAcpiTimerIoAddr;

#endif // QUIL_ACPI_TIMER_LIB_INTERNAL_H_
