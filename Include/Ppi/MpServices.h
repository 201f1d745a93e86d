/** @file
  MP services PPI: the application processors of the PEI phase. The boot
  processor (BSP) runs procedures on all application processors (APs) or
  on one of them, hands the BSP role to an AP, enables and disables APs,
  and asks how many processors there are and which one it is.

  Every member takes the PEI services and the PPI itself first; the
  members are called by their place, so their order is part of the
  interface.
**/
#ifndef QUIL_PPI_MP_SERVICES_H_
#define QUIL_PPI_MP_SERVICES_H_

#include <Pi/PiPeiCis.h>
#include <Library/LocalApicLib.h>

#define EFI_PEI_MP_SERVICES_PPI_GUID \
  { 0xEE16160A, 0xE8BE, 0x47A6, { 0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A } }

//
// EFI_PROCESSOR_INFORMATION.StatusFlag bits.
//
#define PROCESSOR_AS_BSP_BIT         0x00000001
#define PROCESSOR_ENABLED_BIT        0x00000002
#define PROCESSOR_HEALTH_STATUS_BIT  0x00000004

///
/// One processor: its APIC id, its status bits and where it sits.
///
typedef struct {
  UINT64                       ProcessorId;
  UINT32                       StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION    Location;
} EFI_PROCESSOR_INFORMATION;

static_assert (sizeof (EFI_PROCESSOR_INFORMATION) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_PROCESSOR_INFORMATION, Location) == 12, "PI layout");

/// A procedure run on an application processor.
typedef VOID (EFIAPI *EFI_AP_PROCEDURE)(IN OUT VOID *Buffer);

typedef struct _EFI_PEI_MP_SERVICES_PPI EFI_PEI_MP_SERVICES_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  OUT UINTN                   *NumberOfProcessors,
  OUT UINTN                   *NumberOfEnabledProcessors
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO)(
  IN CONST EFI_PEI_SERVICES    **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI   *This,
  IN UINTN                     ProcessorNumber,
  OUT EFI_PROCESSOR_INFORMATION  *ProcessorInfoBuffer
  );

/// TimeoutInMicroSeconds 0 waits as long as the procedures run.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_ALL_APS)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN EFI_AP_PROCEDURE         Procedure,
  IN BOOLEAN                  SingleThread,
  IN UINTN                    TimeoutInMicroSeconds,
  IN VOID                     *ProcedureArgument      OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_THIS_AP)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN EFI_AP_PROCEDURE         Procedure,
  IN UINTN                    ProcessorNumber,
  IN UINTN                    TimeoutInMicroseconds,
  IN VOID                     *ProcedureArgument      OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_SWITCH_BSP)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN UINTN                    ProcessorNumber,
  IN BOOLEAN                  EnableOldBSP
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_ENABLEDISABLEAP)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  IN UINTN                    ProcessorNumber,
  IN BOOLEAN                  EnableAP,
  IN UINT32                   *HealthFlag             OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_WHOAMI)(
  IN CONST EFI_PEI_SERVICES   **PeiServices,
  IN EFI_PEI_MP_SERVICES_PPI  *This,
  OUT UINTN                   *ProcessorNumber
  );

struct _EFI_PEI_MP_SERVICES_PPI {
  EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS    GetNumberOfProcessors;
  EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO          GetProcessorInfo;
  EFI_PEI_MP_SERVICES_STARTUP_ALL_APS             StartupAllAPs;
  EFI_PEI_MP_SERVICES_STARTUP_THIS_AP             StartupThisAP;
  EFI_PEI_MP_SERVICES_SWITCH_BSP                  SwitchBSP;
  EFI_PEI_MP_SERVICES_ENABLEDISABLEAP             EnableDisableAP;
  EFI_PEI_MP_SERVICES_WHOAMI                      WhoAmI;
};

static_assert (OFFSET_OF (EFI_PEI_MP_SERVICES_PPI, StartupAllAPs) == 16, "PI layout");
static_assert (sizeof (EFI_PEI_MP_SERVICES_PPI) == 56, "PI layout");

inline EFI_GUID gEfiPeiMpServicesPpiGuid = EFI_PEI_MP_SERVICES_PPI_GUID;

#endif // QUIL_PPI_MP_SERVICES_H_
