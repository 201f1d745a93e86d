/** @file
  The PEI flavour of the constructor: the host-bridge id comes from PCI
  configuration (the PCD may not be set yet), and the power-management I/O
  base is programmed and enabled when earlier firmware has not done it.
**/
#include <Library/PciLib.h>
#include <Library/TimerLib.h>

#include "AcpiTimerLibInternal.h"

namespace {
constexpr UINTN kHostBridgeDeviceIdRegister = PCI_LIB_ADDRESS (0, 0, 0, 2);
}

extern "C" RETURN_STATUS EFIAPI AcpiTimerLibConstructor (VOID)
{
  UINT16                        HostBridgeDeviceId;
  CONST ACPI_TIMER_PM_FUNCTION  *Pm;

  HostBridgeDeviceId = PciRead16 (kHostBridgeDeviceIdRegister);
  Pm = AcpiTimerPmFunctionFor (HostBridgeDeviceId);
  if (Pm == NULL) {
    return RETURN_UNSUPPORTED;
  }

  if ((PciRead8 (Pm->EnableRegister) & Pm->EnableBit) == 0) {
    PciAndThenOr32 (Pm->BaseRegister, Pm->BaseAndMask, Pm->BaseOrValue);
    PciOr8 (Pm->EnableRegister, Pm->EnableBit);
  }

  AcpiTimerSetPortFromBase (PciRead32 (Pm->BaseRegister));
  return RETURN_SUCCESS;
}
