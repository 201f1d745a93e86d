/** @file
  The DXE flavour of the constructor: the host-bridge id is the one the
  platform module stored in PcdHostBridgeDeviceId, and the base register is
  read through the DXE PCI access library, which reaches it through the
  ports or the PCI Express window as the host bridge needs. By the DXE phase
  the base is programmed and enabled, so nothing is written.
**/
#include <Library/PciAccessLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

#include "AcpiTimerLibInternal.h"

extern "C" RETURN_STATUS EFIAPI AcpiTimerLibConstructor (VOID)
{
  CONST ACPI_TIMER_PM_FUNCTION  *Pm;

  Pm = AcpiTimerPmFunctionFor (PcdGet16 (PcdHostBridgeDeviceId));
  if (Pm == NULL) {
    return RETURN_UNSUPPORTED;
  }

  AcpiTimerSetPortFromBase (PciAccessRead32 (Pm->BaseRegister));
  return RETURN_SUCCESS;
}
