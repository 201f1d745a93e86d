/** @file
  The constructor's probe of the device and the two flags it leaves.
**/
#include <Library/DebugLib.h>
#include <Library/QemuFwCfgLib.h>

#include "QemuFwCfgLibInternal.h"

BOOLEAN  mQemuFwCfgSupported    = FALSE;
BOOLEAN  mQemuFwCfgDmaSupported = FALSE;

extern "C" RETURN_STATUS EFIAPI
QemuFwCfgInitialize (
  VOID
  )
{
  UINT32  Signature;
  UINT32  Revision;

  //
  // The probe itself must go through the ports: whether DMA exists is what
  // it is about to learn.
  //
  mQemuFwCfgSupported    = TRUE;
  mQemuFwCfgDmaSupported = FALSE;

  QemuFwCfgSelectItem (FW_CFG_ITEM_SIGNATURE);
  Signature = QemuFwCfgRead32 ();
  DEBUG ((DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature));
  QemuFwCfgSelectItem (FW_CFG_ITEM_INTERFACE_VERSION);
  Revision = QemuFwCfgRead32 ();
  DEBUG ((DEBUG_INFO, "FW CFG Revision: 0x%x\n", Revision));

  if ((Signature != FW_CFG_SIGNATURE) || (Revision == 0)) {
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface not supported.\n"));
    mQemuFwCfgSupported = FALSE;
  } else if ((Revision & FW_CFG_VERSION_DMA) != 0) {
    mQemuFwCfgDmaSupported = TRUE;
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface (DMA) is supported.\n"));
  } else {
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface (IO Port) is supported.\n"));
  }

  return RETURN_SUCCESS;
}

extern "C" BOOLEAN EFIAPI
QemuFwCfgIsAvailable (
  VOID
  )
{
  return mQemuFwCfgSupported;
}

extern "C" BOOLEAN EFIAPI
QemuFwCfgDmaIsAvailable (
  VOID
  )
{
  return mQemuFwCfgDmaSupported;
}
