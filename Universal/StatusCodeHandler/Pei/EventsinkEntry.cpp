/** @file
  Entry of the status-code handlers: registers those whose switches are on.
**/
#include "StatusCodeHandlerPei.h"

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SerialPortLib.h>

namespace {

/// Starts the serial port and registers the serial handler.
EFI_STATUS
StartSerialHandler (
  EFI_PEI_RSC_HANDLER_PPI  *RscHandlerPpi
  )
{
  EFI_STATUS  Status;

  Status = UartInitialize ();
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return RscHandlerPpi->Register (SerialStatusCodeHandler);
}

/// Builds the memory log and registers the memory handler.
EFI_STATUS
StartMemoryHandler (
  EFI_PEI_RSC_HANDLER_PPI  *RscHandlerPpi
  )
{
  EFI_STATUS  Status;

  Status = MemoryStatusCodeLogInit ();
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return RscHandlerPpi->Register (MemoryStatusCodeHandler);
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
    Status = StartSerialHandler (RscHandlerPpi);
    ASSERT_EFI_ERROR (Status);
  }

  if (FixedPcdGetBool (PcdStatusCodeUseMemory)) {
    Status = StartMemoryHandler (RscHandlerPpi);
    ASSERT_EFI_ERROR (Status);
  }

  return EFI_SUCCESS;
}
