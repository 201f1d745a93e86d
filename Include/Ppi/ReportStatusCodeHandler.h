/** @file
  Handler-registration PPI of the status-code router: a PEIM registers a
  function here, and from then on the router calls it with every status code
  reported through the ReportStatusCode service.
**/
#ifndef QUIL_PPI_REPORT_STATUS_CODE_HANDLER_H_
#define QUIL_PPI_REPORT_STATUS_CODE_HANDLER_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RSC_HANDLER_PPI_GUID \
  { 0x0065D394, 0x9951, 0x4144, { 0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51 } }

///
/// A registered handler: called with the six arguments of every report. Its
/// result is ignored by the router.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  );

///
/// Adds Callback to the handlers. EFI_INVALID_PARAMETER for NULL,
/// EFI_ALREADY_STARTED when it is registered already.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  );

///
/// Removes Callback. EFI_INVALID_PARAMETER for NULL, EFI_NOT_FOUND when it
/// is not registered.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  );

typedef struct {
  EFI_PEI_RSC_HANDLER_REGISTER      Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER    Unregister;
} EFI_PEI_RSC_HANDLER_PPI;
static_assert (sizeof (EFI_PEI_RSC_HANDLER_PPI) == 16, "PI layout");

inline EFI_GUID gEfiPeiRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

#endif // QUIL_PPI_REPORT_STATUS_CODE_HANDLER_H_
