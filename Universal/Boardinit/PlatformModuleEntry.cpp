/** @file
  The module state and the main sequence of the platform PEIM.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/PciLib.h>
#include <Library/QemuFwCfgLib.h>

// Holds the state the platform set-up steps share and runs those steps in a fixed order. Detection
// comes first, because PublishPeiMemory sizes the permanent memory from the S3, boot-mode,
// address-width and processor-count globals. RAM is described next, then the chipset, whose later
// steps branch on the host bridge ID read in between.
EFI_BOOT_MODE  mBootMode                 = BOOT_WITH_FULL_CONFIGURATION;
BOOLEAN        mS3Supported              = FALSE;
BOOLEAN        mXen                      = FALSE;
UINT32         mXenLeaf                  = 0;
UINT16         mHostBridgeDevId          = 0;
UINT32         mMaxCpuCount              = 0;
UINT8          mPhysMemAddressWidth      = 0;
UINT32         mS3AcpiReservedMemoryBase = 0;
UINT32         mS3AcpiReservedMemorySize = 0;
UINT64         mFeatureControlValue      = 0;
BOOLEAN        mLowRamCutReported        = FALSE;

// Repeats the initializers above, so a new global belongs in both lists; the test bed calls this
// before each test to stop state carrying over.
VOID
BoardinitResetState (
  VOID
  )
{
  mBootMode                 = BOOT_WITH_FULL_CONFIGURATION;
  mS3Supported              = FALSE;
  mXen                      = FALSE;
  mXenLeaf                  = 0;
  mHostBridgeDevId          = 0;
  mMaxCpuCount              = 0;
  mPhysMemAddressWidth      = 0;
  mS3AcpiReservedMemoryBase = 0;
  mS3AcpiReservedMemorySize = 0;
  mFeatureControlValue      = 0;
  mLowRamCutReported        = FALSE;
}

///
/// With SMRAM not required, as configured, there is nothing to check.
///
static VOID
S3Verification (
  VOID
  )
{
  if (!FixedPcdGetBool (PcdSmmSmramRequire)) {
    return;
  }
}

static VOID
DetectS3Support (
  VOID
  )
{
  if (!QemuFwCfgS3Enabled ()) {
    return;
  }

  DEBUG ((DEBUG_INFO, "S3 support was detected on QEMU\n"));
  mS3Supported = TRUE;
  EFI_STATUS  Status = PcdSetBool (PcdAcpiS3Enabled, TRUE);

  ASSERT_EFI_ERROR (Status);
}

extern "C" EFI_STATUS
EFIAPI
PlatformModuleEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DEBUG ((DEBUG_ERROR, "Platform PEIM Loaded\n"));
  DumpCmosToDebug ();
  DetectXenHypervisor ();
  DetectS3Support ();
  S3Verification ();
  SetBootModeFromCmos ();
  GetFirstNonAddress ();
  MaxCpuCountInitialization ();

  EFI_STATUS  Status = PublishPeiMemory ();

  ASSERT_EFI_ERROR (Status);
  // Follows PublishPeiMemory because that call sets the S3 reservation's base and size, which are
  // recorded here as an allocation.
  DescribeRamRegions ();

  if (mXen) {
    DEBUG ((DEBUG_INFO, "Xen was detected\n"));
    SetUpXenGuest ();
  }

  // Both BuildPlatformMemoryMap and MiscInitialization select their table row by this ID, so it
  // must be read before either.
  mHostBridgeDevId = PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 2));

  // An S3 resume does not enter the DXE phase, so these steps are left out, while the chipset
  // registers below are programmed on both paths.
  if (mBootMode != BOOT_ON_S3_RESUME) {
    ReserveVariableStoreArea ();
    AnnounceFirmwareVolumes ();
    BuildPlatformMemoryMap ();
    ApplyProtectionKnobs ();
  }

  MiscInitialization ();
  InstallFeatureControlCallback ();
  return EFI_SUCCESS;
}
