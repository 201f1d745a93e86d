/** @file
  The PEI services table and what passes through it: PPI and notify
  descriptors, file and volume handles, the PEIM entry point.
**/
#ifndef QUIL_PI_PEI_CIS_H_
#define QUIL_PI_PEI_CIS_H_

#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiMultiPhase.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>
#include <Pi/PiSecHandoff.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

///
/// A file of a firmware volume, named by the address of its header.
///
typedef VOID *EFI_PEI_FILE_HANDLE;

// Declared ahead because the table and its function types refer to each other: each service takes
// a pointer to the table, and the table holds pointers to the services.
typedef struct _EFI_PEI_SERVICES           EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR  EFI_PEI_NOTIFY_DESCRIPTOR;
// This type and the next are used here only through pointers, so they can stay incomplete.
typedef struct _EFI_PEI_CPU_IO_PPI         EFI_PEI_CPU_IO_PPI;
typedef struct _EFI_PEI_PCI_CFG2_PPI       EFI_PEI_PCI_CFG2_PPI;

///
/// Entry of every PEIM.
///
typedef EFI_STATUS (EFIAPI *EFI_PEIM_ENTRY_POINT2)(
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

///
/// Called when a PPI of the notify descriptor's GUID is installed.
///
typedef EFI_STATUS (EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  );

//
// Descriptor flags. Only the low byte is tested for the PPI flag, bit 31 of
// the low 32 bits for the end of a list, and the mask 0x60 for a notify.
//
#define EFI_PEI_PPI_DESCRIPTOR_PIC              0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI              0x00000010
// A callback notify runs during the install call itself, whereas a dispatch notify is held back
// until the dispatcher gets to it.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK  0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH  0x00000040
// Both notify bits together, 0x20 | 0x40 = 0x60. A nonzero AND with Flags marks a notify
// descriptor.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES     0x00000060
// Goes on the last element in addition to its kind: a list of one PPI has Flags 0x80000010, a list
// of one callback notify 0x80000020. Without it a reader runs on past the array.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST   0x80000000

///
/// Installs the interface Ppi under Guid. Passed as arrays; the last element
/// carries EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.
///
typedef struct {
  UINTN       Flags;
  // The descriptor holds addresses only, so the GUID and the interface must stay valid for as long
  // as the descriptor is in use.
  EFI_GUID    *Guid;
  VOID        *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;
static_assert (sizeof (EFI_PEI_PPI_DESCRIPTOR) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Guid) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Ppi) == 16, "PI layout");

///
/// Registers Notify for PPIs installed under Guid.
///
struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  // Flags and Guid lie at the same offsets as in EFI_PEI_PPI_DESCRIPTOR; only the third pointer
  // has another meaning.
  UINTN                          Flags;
  EFI_GUID                       *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT    Notify;
};
static_assert (sizeof (EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 16, "PI layout");

///
/// Either kind of descriptor (a list may mix them where both are accepted).
///
typedef union {
  // Flags can be read through either member, as both start with it. Decide from its bits whether
  // the third pointer is a function or an interface.
  EFI_PEI_NOTIFY_DESCRIPTOR    Notify;
  EFI_PEI_PPI_DESCRIPTOR       Ppi;
} EFI_PEI_DESCRIPTOR;

//
// The services.
//
typedef EFI_STATUS (EFIAPI *EFI_PEI_INSTALL_PPI)(
  IN CONST EFI_PEI_SERVICES        **PeiServices,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  );

// Puts NewPpi in the place of OldPpi, which must already be installed. Code that located the
// interface earlier still holds the old pointer unless it listens for the reinstall.
typedef EFI_STATUS (EFIAPI *EFI_PEI_REINSTALL_PPI)(
  IN CONST EFI_PEI_SERVICES        **PeiServices,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *OldPpi,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *NewPpi
  );

// Instance counts from 0 among the PPIs with the same GUID, so a caller lists them all by raising
// it until the call fails. Either output may be null if the caller does not want it.
typedef EFI_STATUS (EFIAPI *EFI_PEI_LOCATE_PPI)(
  IN CONST EFI_PEI_SERVICES     **PeiServices,
  IN CONST EFI_GUID             *Guid,
  IN UINTN                      Instance,
  IN OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor OPTIONAL,
  IN OUT VOID                   **Ppi OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_NOTIFY_PPI)(
  IN CONST EFI_PEI_SERVICES           **PeiServices,
  IN CONST EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyList
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_BOOT_MODE)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  OUT EFI_BOOT_MODE          *BootMode
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_SET_BOOT_MODE)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_BOOT_MODE           BootMode
  );

// Returns the start of the list, which is the hand-off table. Walk on from there with the macros
// of PiHob.h.
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_HOB_LIST)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  OUT VOID                   **HobList
  );

// Length counts the whole HOB, header included: a GUID extension with 10 bytes of data asks for 24
// + 10 = 34 and takes up 40 in the list. The caller fills in everything after the generic header.
typedef EFI_STATUS (EFIAPI *EFI_PEI_CREATE_HOB)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINT16                  Type,
  IN UINT16                  Length,
  IN OUT VOID                **Hob
  );

// Instance counts from 0; the handle returned is the address of the volume header.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINTN                   Instance,
  OUT EFI_PEI_FV_HANDLE      *VolumeHandle
  );

// FileHandle is both input and output. Set it to null to start at the first file, then pass the
// last result back in to get the next match.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_FV_FILETYPE         SearchType,
  IN CONST EFI_PEI_FV_HANDLE FvHandle,
  IN OUT EFI_PEI_FILE_HANDLE *FileHandle
  );

// Has no instance argument, so it cannot reach a second section of the same type;
// EFI_PEI_FFS_FIND_SECTION_DATA3 can.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_SECTION_TYPE        SectionType,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  OUT VOID                   **SectionData
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_SECTION_TYPE        SectionType,
  IN UINTN                   SectionInstance,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  OUT VOID                   **SectionData,
  OUT UINT32                 *AuthenticationStatus
  );

// Announces permanent memory. The foundation moves off temporary RAM after the calling PEIM
// returns, so addresses kept in temporary RAM do not outlast that move.
typedef EFI_STATUS (EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_PHYSICAL_ADDRESS    MemoryBegin,
  IN UINT64                  MemoryLength
  );

// Pages is a count of 4 KiB pages, not bytes: 10000 bytes need 3 pages.
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_PAGES)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_MEMORY_TYPE         MemoryType,
  IN UINTN                   Pages,
  OUT EFI_PHYSICAL_ADDRESS   *Memory
  );

// Size is in bytes. The memory comes from a pool HOB and is bound by its 16-bit length, so larger
// buffers need AllocatePages. The table offers no service to free it.
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_POOL)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINTN                   Size,
  OUT VOID                   **Buffer
  );

typedef VOID (EFIAPI *EFI_PEI_COPY_MEM)(
  IN VOID   *Destination,
  IN VOID   *Source,
  IN UINTN  Length
  );

// Size comes before Value, the reverse of the C library's memset.
typedef VOID (EFIAPI *EFI_PEI_SET_MEM)(
  IN VOID   *Buffer,
  IN UINTN  Size,
  IN UINT8  Value
  );

// Type and Value are built from the masks in PiStatusCode.h. Data, if given, points to the header
// there, whose Size tells how many bytes follow it.
typedef EFI_STATUS (EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_RESET_SYSTEM)(
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

// Unlike EFI_PEI_RESET_SYSTEM it takes no table pointer, lets the caller choose the kind of reset,
// and has no status to return.
typedef VOID (EFIAPI *EFI_PEI_RESET2_SYSTEM)(
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(
  IN CONST EFI_GUID       *FileName,
  IN EFI_PEI_FV_HANDLE    VolumeHandle,
  OUT EFI_PEI_FILE_HANDLE *FileHandle
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO    *FileInfo
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO2   *FileInfo
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(
  IN EFI_PEI_FV_HANDLE  VolumeHandle,
  OUT EFI_FV_INFO       *VolumeInfo
  );

// A PEIM passes its own file handle to be run again from permanent memory once that is available,
// so its entry point must cope with a second call.
typedef EFI_STATUS (EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(
  IN EFI_PEI_FILE_HANDLE  FileHandle
  );

#define PEI_SERVICES_SIGNATURE  0x5652455320494550ULL   // "PEI SERV"
#define PEI_SPECIFICATION_MAJOR_REVISION  1
#define PEI_SPECIFICATION_MINOR_REVISION  40
// Major version in the high 16 bits, minor in the low: (1 << 16) | 40 = 0x00010028.
#define PEI_SERVICES_REVISION \
  ((PEI_SPECIFICATION_MAJOR_REVISION << 16) | (PEI_SPECIFICATION_MINOR_REVISION))

///
/// The PEI services table. A PEIM receives a pointer to a pointer to it.
///
struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER                  Hdr;

  // Callers reach a service by its offset, so the order of the slots is a binary contract. Slot n
  // lies at 24 + 8 * n, after the 24-byte table header; moving or removing one breaks PEIMs that
  // were built separately.
  EFI_PEI_INSTALL_PPI               InstallPpi;
  EFI_PEI_REINSTALL_PPI             ReInstallPpi;
  EFI_PEI_LOCATE_PPI                LocatePpi;
  EFI_PEI_NOTIFY_PPI                NotifyPpi;

  EFI_PEI_GET_BOOT_MODE             GetBootMode;
  EFI_PEI_SET_BOOT_MODE             SetBootMode;

  EFI_PEI_GET_HOB_LIST              GetHobList;
  EFI_PEI_CREATE_HOB                CreateHob;

  EFI_PEI_FFS_FIND_NEXT_VOLUME2     FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2       FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2    FfsFindSectionData;

  EFI_PEI_INSTALL_PEI_MEMORY        InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES            AllocatePages;
  EFI_PEI_ALLOCATE_POOL             AllocatePool;
  EFI_PEI_COPY_MEM                  CopyMem;
  EFI_PEI_SET_MEM                   SetMem;

  EFI_PEI_REPORT_STATUS_CODE        ReportStatusCode;
  EFI_PEI_RESET_SYSTEM              ResetSystem;

  // This slot and the next point to interfaces, not functions, yet take up slots 18 and 19 like
  // any other.
  EFI_PEI_CPU_IO_PPI                *CpuIo;
  EFI_PEI_PCI_CFG2_PPI              *PciCfg;

  EFI_PEI_FFS_FIND_BY_NAME          FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO         FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO       FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW       RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3    FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2        FfsGetFileInfo2;
  // Slot 26, at 24 + 26 * 8 = 232, closes the table at 240 bytes.
  EFI_PEI_RESET2_SYSTEM             ResetSystem2;
};
// The total catches an added or dropped slot, and the offsets below catch a shift in the middle.
// Two neighbouring functions that trade places between the checked slots go unnoticed.
static_assert (sizeof (EFI_PEI_SERVICES) == 240, "PI layout: header and 27 slots");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, InstallPpi) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, CopyMem) == 24 + 14 * 8, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 8, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, PciCfg) == 24 + 19 * 8, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, ResetSystem2) == 24 + 26 * 8, "PI layout");

///
/// Entry of the PEI foundation, called once by the reset-vector code.
///
typedef VOID (EFIAPI *EFI_PEI_CORE_ENTRY_POINT)(
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  );

#endif // QUIL_PI_PEI_CIS_H_
