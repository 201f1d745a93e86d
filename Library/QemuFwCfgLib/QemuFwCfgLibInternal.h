/** @file
  State and transfer routines shared by the files of the fw_cfg library.

  The constructor sets the two flags once; every read then goes through the
  DMA interface when it is there, else through the data port.
**/
#ifndef QUIL_QEMU_FW_CFG_LIB_INTERNAL_H_
#define QUIL_QEMU_FW_CFG_LIB_INTERNAL_H_

#include <Base.h>

/// The device answered with its signature and a non-zero revision.
extern BOOLEAN  mQemuFwCfgSupported;
/// The revision offers DMA.
extern BOOLEAN  mQemuFwCfgDmaSupported;

/// Reads Size bytes of the selected item with one data-port read each.
VOID
InternalQemuFwCfgReadBytesThroughPort (
  UINTN  Size,
  VOID   *Buffer
  );

/// Reads Size bytes of the selected item with one DMA transfer (0: nothing).
VOID
InternalQemuFwCfgReadBytesThroughDma (
  UINT32  Size,
  VOID    *Buffer
  );

#endif // QUIL_QEMU_FW_CFG_LIB_INTERNAL_H_
