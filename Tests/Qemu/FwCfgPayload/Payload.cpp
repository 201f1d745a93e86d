// A freestanding payload for the reset-vector stand-in: it reads QEMU's
// firmware-configuration device through the fw_cfg library, prints what it
// found to the debug port and ends the run through isa-debug-exit. Files are
// read twice, through the data port and (where the device offers it) through
// DMA, so both ways of the library meet the real device on every machine.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/QemuFwCfgLib.h>

#include "../../../Library/QemuFwCfgLib/QemuFwCfgLibInternal.h"

namespace {

// isa-debug-exit: QEMU exits with (value << 1) | 1, so 0x10 gives 33.
constexpr UINT16  mDebugExitPort   = 0xF4;
constexpr UINT8   mDebugExitPassed = 0x10;

constexpr UINTN  mFileBufferSize = 64;

typedef VOID (*FILE_READER)(UINTN Size, VOID *Buffer);

VOID
ReadThroughPort (
  UINTN  Size,
  VOID   *Buffer
  )
{
  InternalQemuFwCfgReadBytesThroughPort (Size, Buffer);
}

VOID
ReadThroughDma (
  UINTN  Size,
  VOID   *Buffer
  )
{
  InternalQemuFwCfgReadBytesThroughDma ((UINT32)Size, Buffer);
}

/// Prints "<Path>:<Name>=" and the file's bytes, as text or in hexadecimal.
VOID
PrintFile (
  CONST CHAR8  *Path,
  CONST CHAR8  *Name,
  FILE_READER  Reader,
  BOOLEAN      AsText
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  UINT8                 Buffer[mFileBufferSize + 1];

  RETURN_STATUS  Status = QemuFwCfgFindFile (Name, &Item, &Size);
  if (RETURN_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "%a:%a=%r\n", Path, Name, Status));
    return;
  }

  if (Size > mFileBufferSize) {
    DEBUG ((DEBUG_INFO, "%a:%a=too large (%u bytes)\n", Path, Name, (UINT32)Size));
    return;
  }

  QemuFwCfgSelectItem (Item);
  Reader (Size, Buffer);
  Buffer[Size] = 0;
  if (AsText) {
    DEBUG ((DEBUG_INFO, "%a:%a=%a\n", Path, Name, Buffer));
    return;
  }

  CHAR8  Hex[2 * mFileBufferSize + 1];
  for (UINTN Index = 0; Index < Size; Index++) {
    Hex[2 * Index]     = "0123456789ABCDEF"[Buffer[Index] >> 4];
    Hex[2 * Index + 1] = "0123456789ABCDEF"[Buffer[Index] & 0xF];
  }

  Hex[2 * Size] = 0;
  DEBUG ((DEBUG_INFO, "%a:%a=%a\n", Path, Name, Hex));
}

VOID
PrintFilesThrough (
  CONST CHAR8  *Path,
  FILE_READER  Reader
  )
{
  PrintFile (Path, "etc/system-states", Reader, FALSE);
  PrintFile (Path, "opt/quil/Test", Reader, TRUE);
}

UINT16
ReadItem16 (
  FIRMWARE_CONFIG_ITEM  Item
  )
{
  QemuFwCfgSelectItem (Item);
  return QemuFwCfgRead16 ();
}

UINT32
ReadItem32 (
  FIRMWARE_CONFIG_ITEM  Item
  )
{
  QemuFwCfgSelectItem (Item);
  return QemuFwCfgRead32 ();
}

} // namespace

extern "C" VOID EFIAPI
FwCfgPayloadEntry (
  VOID  *Header
  )
{
  DEBUG ((DEBUG_INFO, "Quil fw_cfg payload\n"));
  DEBUG ((DEBUG_INFO, "QemuFwCfgInitialize=%r\n", QemuFwCfgInitialize ()));
  DEBUG ((DEBUG_INFO, "Available=%d Dma=%d\n", QemuFwCfgIsAvailable (), QemuFwCfgDmaIsAvailable ()));
  DEBUG ((DEBUG_INFO, "Signature=%08X\n", ReadItem32 (FW_CFG_ITEM_SIGNATURE)));
  DEBUG ((DEBUG_INFO, "Revision=%u\n", ReadItem32 (FW_CFG_ITEM_INTERFACE_VERSION)));
  DEBUG ((DEBUG_INFO, "CpuCount=%u\n", ReadItem16 (FW_CFG_ITEM_SMP_CPU_COUNT)));
  DEBUG ((DEBUG_INFO, "MaximumCpuCount=%u\n", ReadItem16 (FW_CFG_ITEM_MAXIMUM_CPU_COUNT)));
  DEBUG ((DEBUG_INFO, "S3Enabled=%d\n", QemuFwCfgS3Enabled ()));

  BOOLEAN        Setting = FALSE;
  RETURN_STATUS  Status  = QemuFwCfgGetBoolean ("opt/quil/PcdSetNxForStack", &Setting);
  DEBUG ((DEBUG_INFO, "PcdSetNxForStack=%r %d\n", Status, Setting));

  PrintFilesThrough ("Port", ReadThroughPort);
  if (QemuFwCfgDmaIsAvailable ()) {
    PrintFilesThrough ("Dma", ReadThroughDma);
  }

  DEBUG ((DEBUG_INFO, "PAYLOAD-END\n"));
  IoWrite8 (mDebugExitPort, mDebugExitPassed);
  DeadLoop ();
}
