/** @file
  Status-code and reset services: each forwards to the PPI that provides it,
  and says so when no such PPI is installed yet.
**/
#include "../PeiMain.h"

#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/StatusCode.h>

// Turns three foundation services into calls on whichever PPI is installed at that moment. Each
// call looks its provider up again with PeiLocatePpi, so nothing is cached and a PPI installed
// later is picked up by the next call. Without a provider, status codes are dropped with
// EFI_NOT_AVAILABLE_YET, while both reset services report an error code first.
extern "C" EFI_STATUS EFIAPI
PeiReportStatusCode (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId,
  IN CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  EFI_PEI_PROGRESS_CODE_PPI  *StatusCodePpi;
  EFI_STATUS                 Status = PeiLocatePpi (PeiServices, &gEfiPeiStatusCodePpiGuid, 0, nullptr, (VOID **) &StatusCodePpi);

  if (EFI_ERROR (Status)) {
    // Reported before the router is installed: the report is lost.
    return EFI_NOT_AVAILABLE_YET;
  }

  return StatusCodePpi->ReportStatusCode (PeiServices, Type, Value, Instance, CallerId, Data);
}

static VOID
ReportResetNotAvailable (
  VOID
  )
{
  REPORT_STATUS_CODE (
    EFI_ERROR_CODE | EFI_ERROR_MINOR,
    (EFI_SOFTWARE_PEI_CORE | EFI_SW_PS_EC_RESET_NOT_AVAILABLE)
    );
}

extern "C" EFI_STATUS EFIAPI
PeiResetSystem (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_PEI_RESET_PPI  *ResetPpi;
  EFI_STATUS         Status = PeiLocatePpi (PeiServices, &gEfiPeiResetPpiGuid, 0, nullptr, (VOID **) &ResetPpi);

  // ResetPpi is written only when the lookup succeeds, so it must not be touched on the other
  // path.
  if (!EFI_ERROR (Status)) {
    return ResetPpi->ResetSystem (PeiServices);
  }

  ReportResetNotAvailable ();
  return EFI_NOT_AVAILABLE_YET;
}

// Takes no services pointer, so it fetches the one PreludeMain registered. It returns nothing
// either: a missing provider shows only as a status code.
extern "C" VOID EFIAPI
PeiResetSystem2 (
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData
  )
{
  EFI_PEI_RESET2_PPI  *Reset2Ppi;
  EFI_STATUS          Status = PeiLocatePpi (
                                 GetPeiServicesTablePointer (),
                                 &gEfiPeiReset2PpiGuid,
                                 0,
                                 nullptr,
                                 (VOID **) &Reset2Ppi
                                 );

  if (!EFI_ERROR (Status)) {
    Reset2Ppi->ResetSystem (ResetType, ResetStatus, DataSize, ResetData);
    // Leaves quietly if the provider returns, since the report below is for a missing PPI.
    return;
  }

  ReportResetNotAvailable ();
}
