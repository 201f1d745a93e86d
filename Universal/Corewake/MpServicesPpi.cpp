/** @file
  The MP services PPI: its seven members forward to the MP library (the
  PEI services and the PPI itself are not used).
**/
#include "Corewake.h"

#include <Library/MpInitLib.h>

namespace {

EFI_STATUS EFIAPI
PeiGetNumberOfProcessors (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  OUT UINTN                   *NumberOfProcessors,
  OUT UINTN                   *NumberOfEnabledProcessors
  )
{
  //
  // The library accepts one NULL pointer; the PPI wants both.
  //
  if ((NumberOfProcessors == nullptr) || (NumberOfEnabledProcessors == nullptr)) {
    // Returned before the library is called, so the one pointer that may be valid is not written.
    return EFI_INVALID_PARAMETER;
  }

  return MpInitLibGetNumberOfProcessors (NumberOfProcessors, NumberOfEnabledProcessors);
}

EFI_STATUS EFIAPI
PeiGetProcessorInfo (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI     *This,
  IN UINTN                       ProcessorNumber,
  OUT EFI_PROCESSOR_INFORMATION  *ProcessorInfoBuffer
  )
{
  // The library can also return the processor's health, as CollectBistData uses it, but this PPI
  // member has no parameter for it, hence the null.
  return MpInitLibGetProcessorInfo (ProcessorNumber, ProcessorInfoBuffer, nullptr);
}

EFI_STATUS EFIAPI
PeiStartupAllAPs (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN EFI_AP_PROCEDURE         Procedure,
  IN BOOLEAN                  SingleThread,
  IN UINTN                    TimeoutInMicroSeconds,
  IN VOID                     *ProcedureArgument
  )
{
  // The two null arguments are library options for which the PPI has no parameters. The library's
  // status goes back unchanged, as in the other forwarding members.
  return MpStartAllAps (Procedure, SingleThread, nullptr, TimeoutInMicroSeconds, ProcedureArgument, nullptr);
}

EFI_STATUS EFIAPI
PeiStartupThisAP (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN EFI_AP_PROCEDURE         Procedure,
  IN UINTN                    ProcessorNumber,
  IN UINTN                    TimeoutInMicroseconds,
  IN VOID                     *ProcedureArgument
  )
{
  // ProcessorNumber is the library's index, not an APIC ID: with APIC IDs 0, 2 and 4, number 1 is
  // the processor with ID 2.
  return MpStartOneAp (Procedure, ProcessorNumber, nullptr, TimeoutInMicroseconds, ProcedureArgument, nullptr);
}

EFI_STATUS EFIAPI
PeiSwitchBSP (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN UINTN                    ProcessorNumber,
  IN BOOLEAN                  EnableOldBSP
  )
{
  // On success the caller goes on running on the new BSP. EnableOldBSP says whether the old one
  // stays usable as an application processor.
  return MpSwitchBsp (ProcessorNumber, EnableOldBSP);
}

EFI_STATUS EFIAPI
PeiEnableDisableAP (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN UINTN                    ProcessorNumber,
  IN BOOLEAN                  EnableAP,
  IN UINT32                   *HealthFlag
  )
{
  // HealthFlag is optional and is handed on as it is, null included.
  return MpEnableDisableAp (ProcessorNumber, EnableAP, HealthFlag);
}

EFI_STATUS EFIAPI
PeiWhoAmI (
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  OUT UINTN                   *ProcessorNumber
  )
{
  // The answer is the same kind of index that the other members take, so it can be passed straight
  // back to them.
  return MpInitLibWhoAmI (ProcessorNumber);
}

} // namespace

// The initializers are positional and must keep the order of the PPI's members. The functions
// above are local to this file and reachable just through this table, which has external linkage
// so that the module entry can publish it.
EFI_PEI_MP_SERVICES_PPI  mMpServicesPpi = {
  PeiGetNumberOfProcessors,
  PeiGetProcessorInfo,
  PeiStartupAllAPs,
  PeiStartupThisAP,
  PeiSwitchBSP,
  PeiEnableDisableAP,
  PeiWhoAmI
};
