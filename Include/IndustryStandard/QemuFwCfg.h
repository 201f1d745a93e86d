/** @file
  QEMU's firmware-configuration device ("fw_cfg") as a guest sees it on x86:
  the I/O ports, the well-known item selectors, the file directory and the
  DMA access record.

  Items are byte strings chosen by a 16-bit selector; reading the data port
  walks the selected item one byte at a time from its start. Named items
  ("files") get selectors from FW_CFG_ITEM_FIRST_FILE up and are listed in
  the directory item: a big-endian UINT32 count followed by that many
  FW_CFG_FILE_ENTRY records. Integers inside the well-known numbered items
  are little-endian; everything in the directory and in the DMA record is
  big-endian.
**/
#ifndef QUIL_INDUSTRY_STANDARD_QEMU_FW_CFG_H_
#define QUIL_INDUSTRY_STANDARD_QEMU_FW_CFG_H_

#include <Base.h>

//
// I/O ports. The DMA address register is 64 bits wide and big-endian; on x86
// it is written as two 32-bit halves, and writing the low half starts the
// transfer. Reading it answers FW_CFG_DMA_SIGNATURE.
//
#define FW_CFG_IO_SELECTOR          0x510   ///< 16-bit write: select an item
#define FW_CFG_IO_DATA              0x511   ///< 8-bit read: next byte of the item
#define FW_CFG_IO_DMA_ADDRESS_HIGH  0x514   ///< 32-bit write, big-endian value
#define FW_CFG_IO_DMA_ADDRESS_LOW   0x518   ///< 32-bit write, big-endian value; starts the transfer

#define FW_CFG_DMA_SIGNATURE  0x51454D5520434647ULL   ///< "QEMU CFG" read as a big-endian value

///
/// Selectors of a 16-bit item space.
///
typedef UINT16  FIRMWARE_CONFIG_ITEM;

#define FW_CFG_ITEM_SIGNATURE         ((FIRMWARE_CONFIG_ITEM) 0x0000)   ///< 4 bytes: "QEMU"
#define FW_CFG_ITEM_INTERFACE_VERSION ((FIRMWARE_CONFIG_ITEM) 0x0001)   ///< 4 bytes: feature bits
#define FW_CFG_ITEM_SYSTEM_UUID       ((FIRMWARE_CONFIG_ITEM) 0x0002)   ///< 16 bytes
#define FW_CFG_ITEM_RAM_SIZE          ((FIRMWARE_CONFIG_ITEM) 0x0003)   ///< 8 bytes
#define FW_CFG_ITEM_GRAPHICS_ENABLED  ((FIRMWARE_CONFIG_ITEM) 0x0004)   ///< 2 bytes
#define FW_CFG_ITEM_SMP_CPU_COUNT     ((FIRMWARE_CONFIG_ITEM) 0x0005)   ///< 2 bytes: processors at start
#define FW_CFG_ITEM_MACHINE_ID        ((FIRMWARE_CONFIG_ITEM) 0x0006)   ///< 4 bytes
#define FW_CFG_ITEM_KERNEL_ADDRESS    ((FIRMWARE_CONFIG_ITEM) 0x0007)
#define FW_CFG_ITEM_KERNEL_SIZE       ((FIRMWARE_CONFIG_ITEM) 0x0008)
#define FW_CFG_ITEM_KERNEL_COMMAND_LINE ((FIRMWARE_CONFIG_ITEM) 0x0009)
#define FW_CFG_ITEM_INITRD_ADDRESS    ((FIRMWARE_CONFIG_ITEM) 0x000A)
#define FW_CFG_ITEM_INITRD_SIZE       ((FIRMWARE_CONFIG_ITEM) 0x000B)
#define FW_CFG_ITEM_BOOT_DEVICE       ((FIRMWARE_CONFIG_ITEM) 0x000C)
#define FW_CFG_ITEM_NUMA              ((FIRMWARE_CONFIG_ITEM) 0x000D)
#define FW_CFG_ITEM_BOOT_MENU         ((FIRMWARE_CONFIG_ITEM) 0x000E)
/// 2 bytes. On x86 one more than the highest APIC id a processor can have,
/// which bounds the APIC ids rather than counting processors.
#define FW_CFG_ITEM_MAXIMUM_CPU_COUNT ((FIRMWARE_CONFIG_ITEM) 0x000F)
#define FW_CFG_ITEM_KERNEL_ENTRY      ((FIRMWARE_CONFIG_ITEM) 0x0010)
#define FW_CFG_ITEM_KERNEL_DATA       ((FIRMWARE_CONFIG_ITEM) 0x0011)
#define FW_CFG_ITEM_INITRD_DATA       ((FIRMWARE_CONFIG_ITEM) 0x0012)
#define FW_CFG_ITEM_COMMAND_LINE_ADDRESS ((FIRMWARE_CONFIG_ITEM) 0x0013)
#define FW_CFG_ITEM_COMMAND_LINE_SIZE ((FIRMWARE_CONFIG_ITEM) 0x0014)
#define FW_CFG_ITEM_COMMAND_LINE_DATA ((FIRMWARE_CONFIG_ITEM) 0x0015)
#define FW_CFG_ITEM_SETUP_ADDRESS     ((FIRMWARE_CONFIG_ITEM) 0x0016)
#define FW_CFG_ITEM_SETUP_SIZE        ((FIRMWARE_CONFIG_ITEM) 0x0017)
#define FW_CFG_ITEM_SETUP_DATA        ((FIRMWARE_CONFIG_ITEM) 0x0018)
#define FW_CFG_ITEM_FILE_DIRECTORY    ((FIRMWARE_CONFIG_ITEM) 0x0019)   ///< the file directory
#define FW_CFG_ITEM_FIRST_FILE        ((FIRMWARE_CONFIG_ITEM) 0x0020)   ///< first selector of a named item

//
// Selector bits: a write selector (not used by this firmware) and the
// architecture's own items (on x86: ACPI and SMBIOS blobs, the old E820
// table at 0x8003, ...). Named items never carry either bit, so a directory
// can list at most FW_CFG_MAXIMUM_FILE_COUNT files.
//
#define FW_CFG_ITEM_WRITE_BIT         0x4000
#define FW_CFG_ITEM_ARCH_LOCAL_BIT    0x8000
#define FW_CFG_MAXIMUM_FILE_COUNT     (FW_CFG_ITEM_WRITE_BIT - FW_CFG_ITEM_FIRST_FILE)

#define FW_CFG_SIGNATURE  0x554D4551   ///< item 0 read as a little-endian UINT32 ("QEMU")

//
// Feature bits of the interface-version item. 0 means no usable interface.
//
#define FW_CFG_VERSION_TRADITIONAL  0x01   ///< selector and data ports
#define FW_CFG_VERSION_DMA          0x02   ///< the DMA interface

//
// Control bits of FW_CFG_DMA_ACCESS. The guest sets one operation (with
// SELECT, the selector in bits 16-31 is selected first); the device clears
// the field when it is done, leaving ERROR set on a failure.
//
#define FW_CFG_DMA_CTL_ERROR   0x01
#define FW_CFG_DMA_CTL_READ    0x02
#define FW_CFG_DMA_CTL_SKIP    0x04
#define FW_CFG_DMA_CTL_SELECT  0x08
#define FW_CFG_DMA_CTL_WRITE   0x10

#pragma pack(1)

///
/// One DMA request in guest memory; every field big-endian. Length bytes of
/// the selected item move between its current position and Address, and the
/// position advances by Length.
///
typedef struct {
  UINT32    Control;
  UINT32    Length;
  UINT64    Address;
} FW_CFG_DMA_ACCESS;

#define FW_CFG_FILE_NAME_SIZE  56   ///< bytes of a name, its NUL included

///
/// A record of the file directory; integers big-endian.
///
typedef struct {
  UINT32    Size;                          ///< bytes of the file
  UINT16    Select;                        ///< its item selector
  UINT16    Reserved;
  CHAR8     Name[FW_CFG_FILE_NAME_SIZE];   ///< NUL-terminated ASCII
} FW_CFG_FILE_ENTRY;

#pragma pack()

static_assert (sizeof (FW_CFG_DMA_ACCESS) == 16, "fw_cfg DMA record");
static_assert (OFFSET_OF (FW_CFG_DMA_ACCESS, Length) == 4, "fw_cfg DMA record");
static_assert (OFFSET_OF (FW_CFG_DMA_ACCESS, Address) == 8, "fw_cfg DMA record");
static_assert (sizeof (FW_CFG_FILE_ENTRY) == 64, "fw_cfg file directory entry");
static_assert (OFFSET_OF (FW_CFG_FILE_ENTRY, Select) == 4, "fw_cfg file directory entry");
static_assert (OFFSET_OF (FW_CFG_FILE_ENTRY, Reserved) == 6, "fw_cfg file directory entry");
static_assert (OFFSET_OF (FW_CFG_FILE_ENTRY, Name) == 8, "fw_cfg file directory entry");

#endif // QUIL_INDUSTRY_STANDARD_QEMU_FW_CFG_H_
