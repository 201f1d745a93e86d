/** @file
  PCI I/O: one PCI function as the PCI bus driver presents it. The boot
  manager reads configuration space through it, the iSCSI driver its
  location; the other members keep their places in the table.
**/
#ifndef QUIL_PROTOCOL_PCI_IO_H_
#define QUIL_PROTOCOL_PCI_IO_H_

#include <Uefi.h>

#define EFI_PCI_IO_PROTOCOL_GUID \
  { 0x4CF5B200, 0x68B8, 0x4CA5, { 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A } }

typedef struct _EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;

typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

/// Configuration-space offsets and classes the boot manager uses.
#define PCI_CLASSCODE_OFFSET       0x09
#define PCI_CLASS_SERIAL           0x0C
#define PCI_CLASS_SERIAL_USB       0x03

typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(
  EFI_PCI_IO_PROTOCOL        *This,
  EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  UINT32                     Offset,
  UINTN                      Count,
  VOID                       *Buffer
  );

typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG    Read;
  EFI_PCI_IO_PROTOCOL_CONFIG    Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

/// Members not used by the system are kept as opaque entries so that the
/// table has its UEFI layout.
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_UNUSED)(VOID);

/// The segment, bus, device and function of the PCI function.
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(
  EFI_PCI_IO_PROTOCOL  *This,
  UINTN                *SegmentNumber,
  UINTN                *BusNumber,
  UINTN                *DeviceNumber,
  UINTN                *FunctionNumber
  );

struct _EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_UNUSED           PollMem;
  EFI_PCI_IO_PROTOCOL_UNUSED           PollIo;
  EFI_PCI_IO_PROTOCOL_UNUSED           Mem[2];
  EFI_PCI_IO_PROTOCOL_UNUSED           Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS    Pci;
  EFI_PCI_IO_PROTOCOL_UNUSED           CopyMem;
  EFI_PCI_IO_PROTOCOL_UNUSED           Map;
  EFI_PCI_IO_PROTOCOL_UNUSED           Unmap;
  EFI_PCI_IO_PROTOCOL_UNUSED           AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_UNUSED           FreeBuffer;
  EFI_PCI_IO_PROTOCOL_UNUSED           Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION     GetLocation;
  EFI_PCI_IO_PROTOCOL_UNUSED           Attributes;
  EFI_PCI_IO_PROTOCOL_UNUSED           GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_UNUSED           SetBarAttributes;
  UINT64                               RomSize;
  VOID                                 *RomImage;
};

static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Pci) == 48, "UEFI layout");
static_assert (sizeof (EFI_PCI_IO_PROTOCOL) == 160, "UEFI layout");

inline EFI_GUID gEfiPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_PCI_IO_H_
