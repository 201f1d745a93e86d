/** @file
  Private definitions of Prelude, the PEI foundation: its private data, the
  PPI database and the routines its parts share.

  The private data is a local variable of PreludeMain and lives on the stack;
  every service finds it from the PeiServices pointer it receives, which is
  the address of the Ps field.
**/
#ifndef QUIL_CORE_PEI_MAIN_H_
#define QUIL_CORE_PEI_MAIN_H_

#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PreludeEntryPoint.h>

//
// Fixed build values of Prelude.
//
static constexpr UINT32 _gPcd_FixedAtBuild_PcdPreludeMaxPpiSupported  = 64;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdPreludeMaxPeimPerFv     = 32;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdPreludeMaxFvSupported   = 6;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdPreludeMaxPeiStackSize  = 0x20000;
static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdShadowPeimOnBoot       = 1;
static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdShadowPeimOnS3Boot     = 0;
static constexpr UINT8  _gPcd_FixedAtBuild_PcdLoadFixAddressBootTimeCodePageNumber = 0;
static constexpr UINT64 _gPcd_FixedAtBuild_PcdLoadModuleAtFixAddressEnable = 0;

#define PEI_FOUNDATION_MAX_PPI       FixedPcdGet32 (PcdPreludeMaxPpiSupported)
#define PEI_FOUNDATION_MAX_PEIM      FixedPcdGet32 (PcdPreludeMaxPeimPerFv)
#define PEI_FOUNDATION_MAX_FV        FixedPcdGet32 (PcdPreludeMaxFvSupported)

/// Entries of the section cache (a ring).
#define PEI_FOUNDATION_SECTION_CACHE_SIZE  16

/// Temporary-RAM areas outside heap and stack that migration moves.
#define PEI_FOUNDATION_HOLE_COUNT  3

#define PEI_FOUNDATION_SIGNATURE  SIGNATURE_32 ('P', 'e', 'i', 'C')

//
// Interfaces other parts of the foundation define; only pointers to them are
// kept here.
//
typedef struct _EFI_PEI_FIRMWARE_VOLUME_PPI  EFI_PEI_FIRMWARE_VOLUME_PPI;
typedef struct _EFI_PEI_SECURITY2_PPI        EFI_PEI_SECURITY2_PPI;

///
/// One slot of the PPI database: a PPI descriptor (low indices) or a notify
/// descriptor (high indices).
///
typedef union {
  EFI_PEI_PPI_DESCRIPTOR       *Ppi;
  EFI_PEI_NOTIFY_DESCRIPTOR    *Notify;
  VOID                         *Raw;
} PEI_PPI_LIST_POINTERS;

///
/// The PPI database: one array shared by PPIs (growing up from 0) and
/// notifies (growing down from the last slot). Callback notifies occupy
/// NotifyListEnd + 1 .. DispatchListEnd, dispatch notifies
/// DispatchListEnd + 1 .. the last slot.
///
typedef struct {
  INTN                     PpiListEnd;
  INTN                     NotifyListEnd;
  INTN                     DispatchListEnd;
  INTN                     LastDispatchedInstall;
  INTN                     LastDispatchedNotify;
  PEI_PPI_LIST_POINTERS    *PpiListPtrs;
} PEI_PPI_DATABASE;

///
/// A firmware volume the foundation knows.
///
typedef struct {
  EFI_FIRMWARE_VOLUME_HEADER     *FvHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI    *FvPpi;
  EFI_PEI_FV_HANDLE              FvHandle;
  UINT8                          *PeimState;
  EFI_PEI_FILE_HANDLE            *FvFileHandles;
  BOOLEAN                        ScanFv;
  UINT32                         AuthenticationStatus;
  UINTN                          AprioriCount;    ///< leading FvFileHandles from the a-priori file
} PEI_FOUNDATION_FV_RECORD;

///
/// A firmware volume announced in a format no FV PPI reads yet; the notify
/// fires when such a PPI is installed.
///
typedef struct {
  EFI_GUID                     FvFormat;
  VOID                         *FvInfo;
  UINT32                       FvInfoSize;
  UINT32                       AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR    NotifyDescriptor;
} PEI_FOUNDATION_UNKNOWN_FV_RECORD;

///
/// Sections already decoded (compressed or GUID-defined), by section address.
///
typedef struct {
  EFI_COMMON_SECTION_HEADER    *Section[PEI_FOUNDATION_SECTION_CACHE_SIZE];
  VOID                         *SectionData[PEI_FOUNDATION_SECTION_CACHE_SIZE];
  UINTN                        SectionSize[PEI_FOUNDATION_SECTION_CACHE_SIZE];
  UINT32                       AuthenticationStatus[PEI_FOUNDATION_SECTION_CACHE_SIZE];
  UINTN                        AllSectionCount;
  UINTN                        SectionIndex;
} PEI_FOUNDATION_SECTION_CACHE;

///
/// A temporary-RAM area outside heap and stack, and where migration put it.
///
typedef struct {
  EFI_PHYSICAL_ADDRESS    Base;
  UINT64                  Size;
  UINTN                   Offset;
  BOOLEAN                 OffsetPositive;
} PEI_FOUNDATION_HOLE;

typedef struct _PEI_FOUNDATION_PRIVATE_DATA PEI_FOUNDATION_PRIVATE_DATA;

///
/// PreludeMain, as the re-entry calls it (possibly in a copy of the image).
///
typedef VOID (EFIAPI *PRELUDE_MAIN_FUNCTION)(
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList,
  IN VOID                          *OldCoreData
  );

///
/// The image-read routine of the PE/COFF loader.
///
typedef EFI_STATUS (EFIAPI *PEI_FOUNDATION_IMAGE_READ)(
  IN VOID       *FileHandle,
  IN UINTN      FileOffset,
  IN OUT UINTN  *ReadSize,
  OUT VOID      *Buffer
  );

struct _PEI_FOUNDATION_PRIVATE_DATA {
  UINTN                               Signature;
  EFI_PEI_SERVICES                    *Ps;
  PEI_PPI_DATABASE                    PpiData;
  UINTN                               FvCount;
  PEI_FOUNDATION_FV_RECORD            *Fv;
  PEI_FOUNDATION_UNKNOWN_FV_RECORD    *UnknownFvInfo;
  UINTN                               UnknownFvInfoCount;
  EFI_PEI_FILE_HANDLE                 *CurrentFvFileHandles;
  UINTN                               AprioriCount;
  UINTN                               CurrentPeimFvCount;
  UINTN                               CurrentPeimCount;
  EFI_PEI_FILE_HANDLE                 CurrentFileHandle;
  BOOLEAN                             PeimNeedingDispatch;
  BOOLEAN                             PeimDispatchOnThisPass;
  BOOLEAN                             PeimDispatcherReenter;
  EFI_PEI_HOB_POINTERS                HobList;
  BOOLEAN                             SwitchStackSignal;
  BOOLEAN                             PeiMemoryInstalled;
  EFI_PEI_CPU_IO_PPI                  **CpuIo;
  EFI_PEI_SECURITY2_PPI               *PrivateSecurityPpi;
  EFI_PEI_SERVICES                    ServiceTableShadow;
  EFI_PEI_PPI_DESCRIPTOR              *XipLoadFile;
  EFI_PHYSICAL_ADDRESS                PhysicalMemoryBegin;
  UINT64                              PhysicalMemoryLength;
  EFI_PHYSICAL_ADDRESS                FreePhysicalMemoryTop;
  UINTN                               HeapOffset;
  BOOLEAN                             HeapOffsetPositive;
  UINTN                               StackOffset;
  BOOLEAN                             StackOffsetPositive;
  PRELUDE_MAIN_FUNCTION               ShadowedPreludeMain;
  PEI_FOUNDATION_SECTION_CACHE        SectionCache;
  EFI_PHYSICAL_ADDRESS                LoadModuleTopAddress;
  UINT64                              *PeiCodeUsageBitmap;
  PEI_FOUNDATION_IMAGE_READ           ShadowedImageRead;
  EFI_PEI_FILE_HANDLE                 *FileHandles;
  EFI_GUID                            *FileGuid;
  PEI_FOUNDATION_HOLE                 HoleData[PEI_FOUNDATION_HOLE_COUNT];
};

static_assert (OFFSET_OF (PEI_FOUNDATION_PRIVATE_DATA, Ps) == sizeof (UINTN),
               "the services pointer directly follows the signature");

///
/// The private data from the PeiServices pointer a service receives.
///
#define PEI_FOUNDATION_FROM_SERVICES(PeiServices) \
  CR ((EFI_PEI_SERVICES **) (PeiServices), PEI_FOUNDATION_PRIVATE_DATA, Ps, PEI_FOUNDATION_SIGNATURE)

///
/// Moves Address by Offset in the direction Positive says.
///
inline UINTN
PeiFoundationMove (
  UINTN    Address,
  UINTN    Offset,
  BOOLEAN  Positive
  )
{
  return Positive ? Address + Offset : Address - Offset;
}

template <typename T>
inline T *
PeiFoundationMovePointer (
  T        *Pointer,
  UINTN    Offset,
  BOOLEAN  Positive
  )
{
  return (T *) PeiFoundationMove ((UINTN) Pointer, Offset, Positive);
}

extern "C" {

//
// Main (PeiMain).
//
PRELUDE_MAIN_FUNCTION
ShadowPrelude (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

/// The services template every incarnation copies.
extern CONST EFI_PEI_SERVICES  gPreludeServicesTemplate;

/// Runs the image's library constructors (debug output first).
VOID
PreludeLibraryConstructors (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

//
// Boot mode, status codes and reset (BootMode, PeiMain).
//
EFI_STATUS EFIAPI PeiGetBootMode (CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
EFI_STATUS EFIAPI PeiSetBootMode (CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);

EFI_STATUS EFIAPI PeiReportStatusCode (
  CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
  UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI PeiResetSystem (CONST EFI_PEI_SERVICES **PeiServices);
VOID EFIAPI PeiResetSystem2 (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

/// The default CPU I/O and PCI configuration PPIs (nothing available yet).
extern EFI_PEI_CPU_IO_PPI    gPreludeDefaultCpuIoPpi;
extern EFI_PEI_PCI_CFG2_PPI  gPreludeDefaultPciCfg2Ppi;

//
// HOB list (Hob).
//
EFI_STATUS EFIAPI PeiGetHobList (CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI PeiCreateHob (CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);

EFI_STATUS
BuildHandOffInfoTableHob (
  IN EFI_PHYSICAL_ADDRESS  MemoryBegin,
  IN UINT64                MemoryLength
  );

//
// Memory (Memory).
//
VOID
InitializeMemoryServices (
  IN PEI_FOUNDATION_PRIVATE_DATA   *Private,
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA   *OldCoreData
  );

EFI_STATUS EFIAPI PeiInstallPeiMemory (CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages (CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiAllocatePool (CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
VOID EFIAPI PeiCopyMem (VOID *Destination, VOID *Source, UINTN Length);
VOID EFIAPI PeiSetMem (VOID *Buffer, UINTN Size, UINT8 Value);

//
// PPI database (Ppi).
//
VOID
InitPpiDatabase (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  );

EFI_STATUS EFIAPI PeiInstallPpi (CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI PeiReInstallPpi (CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EFIAPI PeiLocatePpi (CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFI_STATUS EFIAPI PeiNotifyPpi (CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

VOID
RunMatchingNotifies (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN INTN                         InstallStart,
  IN INTN                         InstallStop,
  IN INTN                         NotifyStart,
  IN INTN                         NotifyStop
  );

VOID
ProcessPendingNotifies (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

VOID
ConvertPpiPointers (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

//
// Firmware volumes (FwVol).
//
VOID
PeiInitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData
  );

VOID
PeiReinitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

EFI_STATUS EFIAPI PeiFfsFindNextVolume (CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle);
EFI_STATUS EFIAPI PeiFfsFindNextFile (CONST EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType, CONST EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsFindSectionData (CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI PeiFindSectionData3 (CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI PeiFfsFindFileByName (CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsGetFileInfo (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetFileInfo2 (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetVolumeInfo (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);

//
// Image loading (Image).
//
VOID
InitImageServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  );

//
// Dispatcher (Dispatcher).
//
VOID
DispatchPeims (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

EFI_STATUS EFIAPI PeiRegisterForShadow (EFI_PEI_FILE_HANDLE FileHandle);

//
// Security (Security).
//
VOID
InitSecurityServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  );

}

#endif // QUIL_CORE_PEI_MAIN_H_
