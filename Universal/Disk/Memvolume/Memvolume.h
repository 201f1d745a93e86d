/** @file
  Memvolume, the RAM disk driver: memory ranges registered through the RAM
  disk protocol become block devices with block I/O, block I/O 2 and a
  device path that ends in a RAM disk node.

  Module-private declarations shared by the driver's files: the disk
  record, the form context, the module state, and the hooks of the NFIT
  publication and the setup form.
**/
#ifndef QUIL_MEMVOLUME_H_
#define QUIL_MEMVOLUME_H_

#include <Uefi.h>
#include <Guid/RamDiskTypes.h>
#include <Library/DebugLib.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BlockIo2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Guid/FileInfo.h>

extern "C" {

//
// Disks.
//
/// The node that names a RAM disk in its device path (type 4, subtype 9).
using RamDiskDevicePathNode = MEDIA_RAM_DISK_DEVICE_PATH;

#define RAM_DISK_INSTANCE_SIGNATURE  SIGNATURE_32 ('R', 'D', 'S', 'K')
#define RAM_DISK_BLOCK_SIZE          512
/// The largest end of a disk that leaves room for one block below 2^64.
#define RAM_DISK_MAX_END             0xFFFFFFFFFFFFFE00ULL

/// CreateMethod: who owns the disk's memory.
#define RAM_DISK_CREATED_BY_CALLER  0
#define RAM_DISK_CREATED_BY_FORM    1   ///< the driver allocated it and frees it

typedef struct {
  UINT32                      Signature;
  EFI_HANDLE                  Handle;
  EFI_BLOCK_IO_PROTOCOL       BlockIo;
  EFI_BLOCK_IO2_PROTOCOL      BlockIo2;
  EFI_BLOCK_IO_MEDIA          Media;       ///< shared by both block protocols
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath; ///< parent's path + RAM disk node; owned
  UINT64                      StartingAddr;
  UINT64                      Size;
  EFI_GUID                    TypeGuid;
  UINT16                      InstanceNumber;
  UINT32                      CreateMethod;
  BOOLEAN                     InNfit;
  UINT16                      CheckBoxId;
  BOOLEAN                     CheckBoxValue;
  LIST_ENTRY                  ThisInstance;  ///< in mRegisteredRamDisks
} RamDiskInstance;

#define RAM_DISK_FROM_BLOCK_IO(a)   CR (a, RamDiskInstance, BlockIo, RAM_DISK_INSTANCE_SIGNATURE)
#define RAM_DISK_FROM_BLOCK_IO2(a)  CR (a, RamDiskInstance, BlockIo2, RAM_DISK_INSTANCE_SIGNATURE)
#define RAM_DISK_FROM_LINK(a)       CR (a, RamDiskInstance, ThisInstance, RAM_DISK_INSTANCE_SIGNATURE)

//
// The setup form's context.
//
#define RAM_DISK_SETUP_CONTEXT_SIGNATURE  SIGNATURE_32 ('R', 'C', 'F', 'G')
#define RAM_DISK_MEMORY_BOOT_SERVICES_DATA  0
#define RAM_DISK_MEMORY_RESERVED            1
/// The size a raw disk starts with in the form.
#define RAM_DISK_DEFAULT_SIZE               4096

typedef struct {
  UINT32                            Signature;
  UINT64                            Size;      ///< size typed for a raw disk
  UINT8                             MemType;   ///< RAM_DISK_MEMORY_...
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
  EFI_HANDLE                        DriverHandle;
  EFI_HII_HANDLE                    HiiHandle;
} RamDiskSetupContext;

#define RAM_DISK_SETUP_FROM_CONFIG_ACCESS(a) \
  CR (a, RamDiskSetupContext, ConfigAccess, RAM_DISK_SETUP_CONTEXT_SIGNATURE)

//
// Module state.
//
extern LIST_ENTRY             mRegisteredRamDisks;
extern EFI_RAM_DISK_PROTOCOL  mRamDiskProtocol;
extern EFI_HANDLE             mRamDiskHandle;          ///< carries the RAM disk and tag protocols
extern EFI_ACPI_TABLE_PROTOCOL  *mAcpiTableProtocol;   ///< NULL until ready to boot
extern EFI_ACPI_SDT_PROTOCOL    *mAcpiSdtProtocol;     ///< NULL until ready to boot
/// The ready-to-boot event until its notify has run (it closes it).
extern EFI_EVENT              mReadyToBootEvent;
/// The driver's file name, which is also the tag protocol on
/// mRamDiskHandle (its interface is the form context).
#define RAM_DISK_MODULE_GUID \
  { 0x4E1F7C55, 0x9A3B, 0x4C2D, { 0xB6, 0x0E, 0x7D, 0x21, 0x58, 0xC3, 0x94, 0xA6 } }
extern EFI_GUID               RamDiskModuleGuid;

//
// Entry and unload.
//
EFI_STATUS EFIAPI MemvolumeEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI MemvolumeUnload (EFI_HANDLE ImageHandle);

//
// The RAM disk protocol.
//
EFI_STATUS EFIAPI RamDiskAdd (UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                              EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_STATUS EFIAPI RamDiskRemove (EFI_DEVICE_PATH_PROTOCOL *DevicePath);
/// Removes every disk it can; the status of the last refusal, if any.
EFI_STATUS        RamDiskRemoveAll (VOID);
VOID              RamDiskInitDeviceNode (CONST RamDiskInstance *Instance, RamDiskDevicePathNode *Node);

//
// Block I/O on a disk's memory.
//
VOID       RamDiskSetupBlockIo (RamDiskInstance *Instance);
EFI_STATUS EFIAPI RamDiskBlockIoReset (EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI RamDiskBlockIoReadBlocks (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlockIoWriteBlocks (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                             UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlockIoFlushBlocks (EFI_BLOCK_IO_PROTOCOL *This);
EFI_STATUS EFIAPI RamDiskBlockIo2Reset (EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI RamDiskBlockIo2ReadBlocksEx (EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                               EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlockIo2WriteBlocksEx (EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                                EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlockIo2FlushBlocksEx (EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);

//
// NFIT and SSDT publication of disks in reserved memory.
//
/// The SSDT's key while it is installed.
extern UINTN                  mSsdtTableKey;
extern BOOLEAN                mSsdtTableKeyValid;
VOID       EFIAPI RamDiskAcpiCheck (EFI_EVENT Event, VOID *Context);
EFI_STATUS RamDiskPublishNfit (RamDiskInstance *Instance);
EFI_STATUS RamDiskWithdrawNfit (RamDiskInstance *Instance);
EFI_STATUS RamDiskInstallSsdt (VOID);

//
// The setup form.
//
extern CONST RamDiskSetupContext  mRamDiskSetupContextTemplate;
/// Installs the form's device path and configuration access and adds its
/// packages; on failure nothing is left.
EFI_STATUS RamDiskFormSetup (RamDiskSetupContext *Context);
/// Removes what setup made and frees the context.
VOID       RamDiskFormTeardown (RamDiskSetupContext *Context);
EFI_STATUS EFIAPI RamDiskFormAction (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest);
/// A disk of Size bytes, or holding FileHandle's contents (then of the
/// file's size in whole blocks), in MemoryType memory; a pop-up tells the
/// user why it could not be made.
EFI_STATUS RamDiskCreateFromForm (UINT64 Size, EFI_FILE_HANDLE FileHandle, UINT8 MemoryType);
/// Lists the registered disks with a check box each in the main form.
VOID       RamDiskFormRefresh (RamDiskSetupContext *Context);

//
// Files of the form.
//
/// Opens the file *FilePath names on a simple file system; *FilePath moves
/// to the end of the path.
EFI_STATUS     RamDiskOpenFile (EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes);
/// The file's information in a new pool buffer, or nullptr.
EFI_FILE_INFO *RamDiskReadFileInfo (EFI_FILE_HANDLE FileHandle);
/// Replaces *Buffer by a zeroed one of NewSize bytes (the old one is freed
/// only when the new one was had).
EFI_STATUS     RamDiskEnlargeBuffer (VOID **Buffer, UINTN *BufferSize, UINTN NewSize);

}

#endif // QUIL_MEMVOLUME_H_
