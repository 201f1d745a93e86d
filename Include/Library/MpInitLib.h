/** @file
  Multiprocessor start-up of the PEI phase: finds and starts the
  application processors (APs), gives them the boot processor's (BSP's)
  MTRRs and control registers, runs procedures on them, hands the BSP role
  over, enables and disables APs, and leaves its data in a GUID HOB for the
  later phases.

  Every routine but MpInitLibWhoAmI is for the BSP; called on an AP they
  answer EFI_DEVICE_ERROR. Waits are measured on the ACPI timer.
**/
#ifndef QUIL_MP_INIT_LIB_H_
#define QUIL_MP_INIT_LIB_H_

#include <PiPei.h>
#include <Ppi/MpServices.h>

/// The MP data HOB: its 8 data bytes are the address of the library's data.
#define MP_DATA_HOB_GUID \
  { 0x58EB6A19, 0x3699, 0x4C68, { 0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A } }

inline EFI_GUID  MpDataHobGuid = MP_DATA_HOB_GUID;

extern "C" {

/// Starts every AP, records the processors and publishes the MP data HOB.
EFI_STATUS EFIAPI MpInitLibInitialize (VOID);

/// Either pointer may be NULL, not both. Enabled: processors not disabled.
EFI_STATUS EFIAPI MpInitLibGetNumberOfProcessors (UINTN *NumberOfProcessors OPTIONAL, UINTN *NumberOfEnabledProcessors OPTIONAL);

/// HealthData (optional) receives the processor's BIST result.
EFI_STATUS EFIAPI MpInitLibGetProcessorInfo (UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer, UINT32 *HealthData OPTIONAL);

/// The number of the processor that calls it (BSP or AP).
EFI_STATUS EFIAPI MpInitLibWhoAmI (UINTN *ProcessorNumber);

///
/// Procedure on every enabled AP, all at once or one after another, until
/// they finish or TimeoutInMicroseconds passes (0: no limit). The PEI phase
/// has no events: WaitEvent must be NULL (else EFI_UNSUPPORTED).
/// FailedCpuList (optional) receives a list of the APs that did not finish,
/// ended by 0xFFFFFFFF.
///
EFI_STATUS EFIAPI MpStartAllAps (
  EFI_AP_PROCEDURE  Procedure,
  BOOLEAN           SingleThread,
  VOID              *WaitEvent OPTIONAL,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument OPTIONAL,
  UINTN             **FailedCpuList OPTIONAL
  );

/// Procedure on one AP; Finished (optional) says whether it finished.
EFI_STATUS EFIAPI MpStartOneAp (
  EFI_AP_PROCEDURE  Procedure,
  UINTN             ProcessorNumber,
  VOID              *WaitEvent OPTIONAL,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument OPTIONAL,
  BOOLEAN           *Finished OPTIONAL
  );

/// Makes processor ProcessorNumber the BSP; the old BSP becomes an AP.
EFI_STATUS EFIAPI MpSwitchBsp (UINTN ProcessorNumber, BOOLEAN EnableOldBsp);

/// HealthFlag (optional): its PROCESSOR_HEALTH_STATUS_BIT becomes the AP's health.
EFI_STATUS EFIAPI MpEnableDisableAp (UINTN ProcessorNumber, BOOLEAN EnableAp, UINT32 *HealthFlag OPTIONAL);
}

#endif // QUIL_MP_INIT_LIB_H_
