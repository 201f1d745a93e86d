/** @file
  The boot mode (normal or S3 resume) and the processor count QEMU reports.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Ppi/MasterBootMode.h>

/// CMOS shutdown status byte; QEMU leaves 0xFE in it on a wake from S3.
#define CMOS_SHUTDOWN_STATUS  0x0F
#define CMOS_S3_RESUME        0xFE

/// fw_cfg item with the number of processors.
#define FW_CFG_NB_CPUS  0x05

static CONST EFI_PEI_PPI_DESCRIPTOR  mMasterBootModePpi = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiMasterBootModePpiGuid,
  NULL
};

VOID
SetBootModeFromCmos (
  VOID
  )
{
  mBootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (CmosRead8 (CMOS_SHUTDOWN_STATUS) == CMOS_S3_RESUME) {
    //
    // Only a machine that offers S3 can wake from it; without the offer no
    // memory was reserved for the resume on the boot before.
    //
    if (mS3Supported) {
      mBootMode = BOOT_ON_S3_RESUME;
    } else {
      DEBUG ((DEBUG_ERROR, "%a: CMOS asks for an S3 resume but S3 is not offered\n", __func__));
    }
  }

  CmosWrite8 (CMOS_SHUTDOWN_STATUS, 0x00);

  EFI_STATUS  Status = PeiServicesSetBootMode (mBootMode);

  ASSERT_EFI_ERROR (Status);
  Status = PeiServicesInstallPpi (&mMasterBootModePpi);
  ASSERT_EFI_ERROR (Status);
}

VOID
MaxCpuCountInitialization (
  VOID
  )
{
  QemuFwCfgSelectItem (FW_CFG_NB_CPUS);
  UINT16  ProcessorCount = QemuFwCfgRead16 ();

  if (ProcessorCount == 0) {
    mMaxCpuCount = PcdGet32 (PcdCpuMaxCount);
    return;
  }

  mMaxCpuCount = ProcessorCount;
  RETURN_STATUS  Status = PcdSet32 (PcdCpuMaxCount, ProcessorCount);

  ASSERT_RETURN_ERROR (Status);
  //
  // The count is exact: the MP start-up waits for that many processors
  // instead of timing out.
  //
  Status = PcdSet32 (PcdApInitTimeoutUs, MAX_UINT32);
  ASSERT_RETURN_ERROR (Status);
  DEBUG ((DEBUG_INFO, "%a: QEMU reports %d processor(s)\n", "MaxCpuCountInitialization", ProcessorCount));
}
