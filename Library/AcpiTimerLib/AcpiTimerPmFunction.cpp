/** @file
  What both constructor flavours share: finding the host bridge's
  power-management function and turning its base register into the port.
**/
#include <Library/DebugLib.h>

#include "AcpiTimerLibInternal.h"

CONST ACPI_TIMER_PM_FUNCTION *
AcpiTimerPmFunctionFor (
  UINT16  HostBridgeDeviceId
  )
{
  CONST ACPI_TIMER_PM_FUNCTION  *Pm = AcpiTimerPmFunctionOf (HostBridgeDeviceId);

  if (Pm == nullptr) {
    // Named after the routine the caller sees fail, whichever flavour it is.
    DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor", HostBridgeDeviceId));
    ASSERT (FALSE);
  }

  return Pm;
}

VOID
AcpiTimerSetPortFromBase (
  UINT32  BaseRegisterValue
  )
{
  mAcpiTimerIoAddr = (UINT16)((BaseRegisterValue & ~1u) + ACPI_TIMER_OFFSET);
}
