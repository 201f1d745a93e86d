/** @file
  The part of the PI MP services PPI this module calls (StartupAllAPs), in
  its standard layout. Private until the firmware has a shared header for
  the PPI; the other members are kept as untyped slots.
**/
#ifndef QUIL_BOARDINIT_MP_SERVICES_H_
#define QUIL_BOARDINIT_MP_SERVICES_H_

#include <PiPei.h>

#define BOARDINIT_MP_SERVICES_PPI_GUID \
  { 0xEE16160A, 0xE8BE, 0x47A6, { 0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A } }

typedef VOID (EFIAPI *BOARDINIT_AP_PROCEDURE)(VOID *ProcedureArgument);

struct BOARDINIT_MP_SERVICES_PPI;

typedef EFI_STATUS (EFIAPI *BOARDINIT_MP_SERVICES_STARTUP_ALL_APS)(
  CONST EFI_PEI_SERVICES     **PeiServices,
  BOARDINIT_MP_SERVICES_PPI  *This,
  BOARDINIT_AP_PROCEDURE     Procedure,
  BOOLEAN                    SingleThread,
  UINTN                      TimeoutInMicroSeconds,
  VOID                       *ProcedureArgument
  );

struct BOARDINIT_MP_SERVICES_PPI {
  VOID                                     *GetNumberOfProcessors;
  VOID                                     *GetProcessorInfo;
  BOARDINIT_MP_SERVICES_STARTUP_ALL_APS    StartupAllAPs;
  VOID                                     *StartupThisAP;
  VOID                                     *SwitchBSP;
  VOID                                     *EnableDisableAP;
  VOID                                     *WhoAmI;
};

static_assert (OFFSET_OF (BOARDINIT_MP_SERVICES_PPI, StartupAllAPs) == 16, "PI layout");
static_assert (sizeof (BOARDINIT_MP_SERVICES_PPI) == 56, "PI layout");

extern EFI_GUID  gBoardinitMpServicesPpiGuid;

#endif // QUIL_BOARDINIT_MP_SERVICES_H_
