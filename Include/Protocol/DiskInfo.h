/** @file
  Disk information: what a storage controller driver knows of one disk (the
  ATA identify data or the SCSI inquiry data), tagged by the kind of
  interface the disk sits on.
**/
#ifndef QUIL_PROTOCOL_DISK_INFO_H_
#define QUIL_PROTOCOL_DISK_INFO_H_

#include <Uefi.h>

#define EFI_DISK_INFO_PROTOCOL_GUID \
  { 0xD432A67F, 0x14DC, 0x484B, { 0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27 } }

/// Interface kinds (the protocol's Interface field).
#define EFI_DISK_INFO_IDE_INTERFACE_GUID \
  { 0x5E948FE3, 0x26D3, 0x42B5, { 0xAF, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8D, 0xEC } }
#define EFI_DISK_INFO_SCSI_INTERFACE_GUID \
  { 0x08F74BAA, 0xEA36, 0x41D9, { 0x95, 0x21, 0x21, 0xA7, 0x0F, 0x87, 0x80, 0xBC } }
#define EFI_DISK_INFO_USB_INTERFACE_GUID \
  { 0xCB871572, 0xC11A, 0x47B5, { 0xB4, 0x92, 0x67, 0x5E, 0xAF, 0xA7, 0x77, 0x27 } }
#define EFI_DISK_INFO_AHCI_INTERFACE_GUID \
  { 0x9E498932, 0x4ABC, 0x45AF, { 0xA3, 0x4D, 0x02, 0x47, 0x78, 0x7B, 0xE7, 0xC6 } }
#define EFI_DISK_INFO_NVME_INTERFACE_GUID \
  { 0x3AB14680, 0x5D3F, 0x4A4D, { 0xBC, 0xDC, 0xCC, 0x38, 0x00, 0x18, 0xC7, 0xF7 } }

typedef struct _EFI_DISK_INFO_PROTOCOL EFI_DISK_INFO_PROTOCOL;

/// Copies up to *DataSize bytes of the data into Data and sets *DataSize;
/// EFI_BUFFER_TOO_SMALL with the size needed; EFI_NOT_FOUND when the disk
/// has no such data.
typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_INQUIRY)(
  EFI_DISK_INFO_PROTOCOL  *This,
  VOID                    *InquiryData,
  UINT32                  *InquiryDataSize
  );

typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_IDENTIFY)(
  EFI_DISK_INFO_PROTOCOL  *This,
  VOID                    *IdentifyData,
  UINT32                  *IdentifyDataSize
  );

typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_SENSE_DATA)(
  EFI_DISK_INFO_PROTOCOL  *This,
  VOID                    *SenseData,
  UINT32                  *SenseDataSize,
  UINT8                   *SenseDataNumber
  );

typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_WHICH_IDE)(
  EFI_DISK_INFO_PROTOCOL  *This,
  UINT32                  *IdeChannel,
  UINT32                  *IdeDevice
  );

struct _EFI_DISK_INFO_PROTOCOL {
  EFI_GUID                    Interface;
  EFI_DISK_INFO_INQUIRY       Inquiry;
  EFI_DISK_INFO_IDENTIFY      Identify;
  EFI_DISK_INFO_SENSE_DATA    SenseData;
  EFI_DISK_INFO_WHICH_IDE     WhichIde;
};

static_assert (OFFSET_OF (EFI_DISK_INFO_PROTOCOL, Inquiry) == 16, "PI layout");
static_assert (sizeof (EFI_DISK_INFO_PROTOCOL) == 48, "PI layout");

/// Sizes of the data the boot manager reads for its descriptions.
#define EFI_DISK_INFO_ATA_IDENTIFY_SIZE  512
#define EFI_DISK_INFO_SCSI_INQUIRY_SIZE  96

inline EFI_GUID gEfiDiskInfoProtocolGuid      = EFI_DISK_INFO_PROTOCOL_GUID;
inline EFI_GUID gEfiDiskInfoIdeInterfaceGuid  = EFI_DISK_INFO_IDE_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoScsiInterfaceGuid = EFI_DISK_INFO_SCSI_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoUsbInterfaceGuid  = EFI_DISK_INFO_USB_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoAhciInterfaceGuid = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoNvmeInterfaceGuid = EFI_DISK_INFO_NVME_INTERFACE_GUID;

#endif // QUIL_PROTOCOL_DISK_INFO_H_
