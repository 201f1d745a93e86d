/** @file
  Selecting an item and reading its bytes, through DMA when the device
  offers it and through the data port otherwise.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/QemuFwCfgLib.h>

#include "QemuFwCfgLibInternal.h"

extern "C" VOID EFIAPI
QemuFwCfgSelectItem (
  FIRMWARE_CONFIG_ITEM  Item
  )
{
  DEBUG ((DEBUG_INFO, "Select Item: 0x%x\n", (UINT32)Item));
  IoWrite16 (FW_CFG_IO_SELECTOR, Item);
}

VOID
InternalQemuFwCfgReadBytesThroughPort (
  UINTN  Size,
  VOID   *Buffer
  )
{
  UINT8  *Byte = (UINT8 *)Buffer;

  for (UINTN Index = 0; Index < Size; Index++) {
    Byte[Index] = IoRead8 (FW_CFG_IO_DATA);
  }
}

extern "C" VOID EFIAPI
QemuFwCfgReadBytes (
  UINTN  Size,
  VOID   *Buffer
  )
{
  if (!mQemuFwCfgSupported) {
    ZeroMem (Buffer, Size);
    return;
  }

  // The DMA record's length field has 32 bits.
  if (mQemuFwCfgDmaSupported && (Size <= MAX_UINT32)) {
    InternalQemuFwCfgReadBytesThroughDma ((UINT32)Size, Buffer);
  } else {
    InternalQemuFwCfgReadBytesThroughPort (Size, Buffer);
  }
}

// x86 is little-endian in both builds: the item's bytes are the value.
extern "C" UINT16 EFIAPI
QemuFwCfgRead16 (
  VOID
  )
{
  UINT16  Value;

  QemuFwCfgReadBytes (sizeof (Value), &Value);
  return Value;
}

extern "C" UINT32 EFIAPI
QemuFwCfgRead32 (
  VOID
  )
{
  UINT32  Value;

  QemuFwCfgReadBytes (sizeof (Value), &Value);
  return Value;
}
