/** @file
  Eventhub, the status-code router: the routines behind its two PPIs and its
  entry. Every status code reported through the ReportStatusCode service
  reaches RouterReportStatusCode, which calls each registered handler.
**/
#ifndef QUIL_REPORT_STATUS_CODE_ROUTER_PEI_H_
#define QUIL_REPORT_STATUS_CODE_ROUTER_PEI_H_

#include <PiPei.h>
#include <Guid/StatusCodeHandlerTableHob.h>
#include <Ppi/ReportStatusCodeHandler.h>

extern "C" {

///
/// Appends an empty handler table to the HOB list; NULL when the HOB cannot
/// be built.
///
STATUS_CODE_HANDLER_TABLE *
CreateHandlerTableHob (
  VOID
  );

EFI_STATUS
EFIAPI
RscHandlerRegister (
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  );

EFI_STATUS
EFIAPI
RscHandlerUnregister (
  IN EFI_PEI_RSC_HANDLER_CALLBACK  Callback
  );

///
/// Calls every registered handler with the report, in table and slot order.
/// Always EFI_SUCCESS: the handlers' results are ignored.
///
EFI_STATUS
EFIAPI
RouterReportStatusCode (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  );

///
/// The module entry: creates the first table and installs the
/// handler-registration PPI and the status-code PPI.
///
EFI_STATUS
EFIAPI
EventhubEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

}

//
// Walking the handler tables in HOB-list order.
//

/// The first handler table of the HOB list, or NULL.
STATUS_CODE_HANDLER_TABLE *
FirstHandlerTable (
  VOID
  );

/// The handler table after Table in the HOB list, or NULL.
STATUS_CODE_HANDLER_TABLE *
NextHandlerTable (
  IN STATUS_CODE_HANDLER_TABLE  *Table
  );

#endif // QUIL_REPORT_STATUS_CODE_ROUTER_PEI_H_
