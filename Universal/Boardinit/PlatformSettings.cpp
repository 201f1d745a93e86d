/** @file
  Settings the hypervisor passes through fw_cfg: the memory-protection
  switches, and the value for the feature-control MSR, written on every
  processor once the MP services PPI exists.
**/
#include "Boardinit.h"

#include <Ppi/MpServices.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>

/// A boolean fw_cfg file and the token it sets when it is present and valid.
typedef struct {
  CONST CHAR8    *FileName;
  // Kept as a plain number because LibPcdSetBool takes one at run time, whereas the PcdSetBool
  // macro needs the token's name at compile time.
  UINTN          TokenNumber;
} PROTECTION_KNOB;

static CONST PROTECTION_KNOB  mProtectionKnobs[] = {
  { "opt/quil/PcdPropertiesTableEnable", _PCD_TOKEN_PcdPropertiesTableEnable },
  { "opt/quil/PcdSetNxForStack",         _PCD_TOKEN_PcdSetNxForStack         },
};

VOID
ApplyProtectionKnobs (
  VOID
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mProtectionKnobs); Index++) {
    BOOLEAN  Setting;
    // A file that is absent or does not parse as a boolean leaves the token at its existing value;
    // Setting is read only after success.
    if (RETURN_ERROR (QemuFwCfgGetBoolean (mProtectionKnobs[Index].FileName, &Setting))) {
      continue;
    }

    RETURN_STATUS  Status = LibPcdSetBool (mProtectionKnobs[Index].TokenNumber, Setting);
    ASSERT_RETURN_ERROR (Status);
  }
}

#define MSR_IA32_FEATURE_CONTROL  0x3A

// Runs once on each processor, since the MSR is written per processor. The value comes from the
// global, so Argument is unused and the global must be filled in before the callback can fire.
static VOID
EFIAPI
ProgramFeatureControlMsr (
  VOID  *Argument
  )
{
  WriteMsr64 (MSR_IA32_FEATURE_CONTROL, mFeatureControlValue);
}

static EFI_STATUS
EFIAPI
OnMpServicesAvailable (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  DEBUG ((DEBUG_VERBOSE, "%a: %a\n", "Boardinit", "OnMpServicesAvailable"));

  EFI_PEI_MP_SERVICES_PPI  *MpServices = (EFI_PEI_MP_SERVICES_PPI *)Ppi;
  // FALSE lets the application processors run the procedure at the same time, and a timeout of 0
  // waits for them without limit.
  EFI_STATUS               Status      = MpServices->StartupAllAPs (
                                                         (CONST EFI_PEI_SERVICES **)PeiServices,
                                                         MpServices,
                                                         ProgramFeatureControlMsr,
                                                         FALSE,
                                                         0,
                                                         NULL
                                                         );

  //
  // EFI_NOT_STARTED: there are no application processors; the boot
  // processor still needs the value.
  //
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    DEBUG ((DEBUG_ERROR, "%a: StartupAllAps(): %r\n", "OnMpServicesAvailable", Status));
    return Status;
  }

  // StartupAllAPs leaves out the calling processor, so the boot processor writes its own copy
  // here. After any error other than EFI_NOT_STARTED this line is not reached.
  ProgramFeatureControlMsr (NULL);
  return EFI_SUCCESS;
}

static CONST EFI_PEI_NOTIFY_DESCRIPTOR  mMpServicesNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiMpServicesPpiGuid,
  OnMpServicesAvailable
};

VOID
InstallFeatureControlCallback (
  VOID
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;

  // The file must be exactly 8 bytes, the size of the global. With a 4-byte file, say, no callback
  // is registered and this code never writes the MSR.
  if (RETURN_ERROR (QemuFwCfgFindFile ("etc/msr_feature_control", &Item, &Size)) || (Size != sizeof mFeatureControlValue)) {
    return;
  }

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (sizeof mFeatureControlValue, &mFeatureControlValue);

  // Registered only after the value has been read, because the callback runs at once if the MP
  // services PPI is already installed.
  EFI_STATUS  Status = PeiServicesNotifyPpi (&mMpServicesNotify);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallFeatureControlCallback", Status));
  }
}
