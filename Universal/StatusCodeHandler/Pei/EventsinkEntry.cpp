/** @file
  Entry of the status-code handlers: registers those whose switches are on.
**/
#include "StatusCodeHandlerPei.h"

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SerialPortLib.h>

namespace {

/// Readies what a handler writes to.
using HANDLER_PREPARATION = RETURN_STATUS (EFIAPI *)(VOID);

///
/// Prepares what a handler writes to (the serial port, the memory log) and
/// then registers the handler.
///
EFI_STATUS
StartHandler (
  HANDLER_PREPARATION           Prepare,
  EFI_PEI_RSC_HANDLER_CALLBACK  Handler,
  EFI_PEI_RSC_HANDLER_PPI       *RscHandlerPpi
  )
{
  EFI_STATUS  Status;

  Status = Prepare ();
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return RscHandlerPpi->Register (Handler);
}

} // namespace

EFI_STATUS
EFIAPI
EventsinkEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS               Status;
  EFI_PEI_RSC_HANDLER_PPI  *RscHandlerPpi;

  //
  // The router must have run before (the dependency expression of this
  // module names its handler-registration PPI).
  //
  Status = PeiServicesLocatePpi (&gEfiPeiRscHandlerPpiGuid, 0, nullptr, (VOID **)&RscHandlerPpi);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (FixedPcdGetBool (PcdStatusCodeUseSerial)) {
    Status = StartHandler (UartInitialize, SerialStatusCodeHandler, RscHandlerPpi);
    ASSERT_EFI_ERROR (Status);
  }

  if (FixedPcdGetBool (PcdStatusCodeUseMemory)) {
    Status = StartHandler (MemoryStatusCodeLogInit, MemoryStatusCodeHandler, RscHandlerPpi);
    ASSERT_EFI_ERROR (Status);
  }

  return EFI_SUCCESS;
}
