// A freestanding payload for the reset-vector stand-in: it exercises the base
// library on the real machine and ends the run through isa-debug-exit.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Library/SerialPortLib.h>
#include <Library/TimerLib.h>

#include "../../BaseLibVectors/BaseLibVectors.h"

namespace {

// isa-debug-exit: QEMU exits with (value << 1) | 1, so 0x10 gives 33.
constexpr UINT16  mDebugExitPort   = 0xF4;
constexpr UINT8   mDebugExitPassed = 0x10;

VOID
TimerChecks (
  VOID
  )
{
  RETURN_STATUS  Status = AcpiTimerLibConstructor ();

  DEBUG ((DEBUG_INFO, "AcpiTimerLibConstructor=%r\n", Status));
  UINT32  Start = AcpiTimerTick ();
  DelayMicroseconds (1000);
  UINT32  Elapsed = (AcpiTimerTick () - Start) & 0xFFFFFF;

  // 1000 us at 3,579,545 Hz is 3580 ticks when rounded up.
  DEBUG ((DEBUG_INFO, "Delay(1000us)=%a\n", (Elapsed >= 3579) ? "ok" : "short"));
}

} // namespace

extern "C" VOID EFIAPI
PayloadEntry (
  VOID  *Header
  )
{
  static CONST CHAR8  UartText[] = "Quil UART ok\r\n";

  DEBUG ((DEBUG_INFO, "Quil base-library payload\n"));
  RunBaseLibVectors ();
  DEBUG ((DEBUG_INFO, "HostBridge=%08x\n", PciRead32 (PCI_LIB_ADDRESS (0, 0, 0, 0))));
  TimerChecks ();
  UartInitialize ();
  UINTN  Written = UartWrite ((UINT8 *)UartText, sizeof (UartText) - 1);
  DEBUG ((DEBUG_INFO, "UartWrite=%u\n", Written));
  DEBUG ((DEBUG_INFO, "PAYLOAD-END\n"));
  IoWrite8 (mDebugExitPort, mDebugExitPassed);
  DeadLoop ();
}
