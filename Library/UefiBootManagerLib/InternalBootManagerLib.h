/** @file
  What the files of the boot manager library share: the table of option
  kinds, variable naming, validation of option variables read back, the
  variable walk and report helpers, and the device-path instance helpers.

  One routine family per file:
    LoadOptionRecord.cpp      records: initialise, compare, free
    LoadOptionName.cpp        the kinds table, names and their parsing
    LoadOptionBuffer.cpp      EFI_LOAD_OPTION validation and decoding
    LoadOptionVariable.cpp    writing, adding and deleting option variables
    OptionOrder.cpp           order variables and free numbers
    LoadOptionCollection.cpp  collecting every option of a type
    VariableWalk.cpp          visiting all variables
    VariableReport.cpp        variable writes that report their failure
    PeHeaderCheck.cpp         whether a loaded file suits an option type
    DevicePathInstances.cpp   multi-instance path helpers, path printing
    BootLoadOption.cpp        booting one option
    RamDiskBoot.cpp           RAM disks made from downloaded disk images
    BootEnumeration.cpp       automatic boot options
    BootDescription.cpp       device descriptions
    Connect.cpp               connecting controllers and USB short forms
    ConsoleVariables.cpp      console variables and the system table's consoles
    DriverHealth.cpp          driver-health reports and repair
    Hotkey.cpp                the boot hot-key service
    MemoryTypeInformation.cpp the next boot's memory-type plan
    BootPerformance.cpp       the boot performance table
    LoadOptionExpansion.cpp   from an option's path to its file
    PartitionShortForm.cpp    hard-drive short forms and "HDDP"
    UsbShortForm.cpp          USB class and WWID short forms
    LoadFileExpansion.cpp     load-file devices and downloaded RAM disks
**/
#ifndef QUIL_INTERNAL_BOOT_MANAGER_LIB_H_
#define QUIL_INTERNAL_BOOT_MANAGER_LIB_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/VariableLock.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/UsbIo.h>
#include <Library/UefiLib.h>

/// Attributes of option and order variables (non-volatile, boot, runtime).
#define BM_OPTION_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

/// Attributes of PlatformRecovery#### variables (boot, runtime).
#define BM_RECOVERY_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

/// Characters of the longest option name ("PlatformRecovery" + 4) and its NUL.
#define BM_OPTION_NAME_LENGTH  (16 + 4 + 1)

/// Status-code value of a variable write that failed.
#define BM_SET_VARIABLE_FAILED_CODE  ((EFI_STATUS_CODE_VALUE) 0x03058002)

///
/// One kind of load option: the prefix of its variables, its order variable
/// (NULL when it has none) and the attributes its variables are written with.
///
typedef struct {
  CONST CHAR16    *Prefix;
  CONST CHAR16    *OrderVariableName;
  UINT32          Attributes;
} BmLoadOptionKind;

typedef VOID (*BmVariableVisitor)(
  CONST CHAR16    *Name,
  CONST EFI_GUID  *VendorGuid,
  VOID            *Context
  );

//
// Kinds and names.
//
CONST BmLoadOptionKind *
BmKindOf (
  IN LoadOptionType  OptionType
  );

/// Writes "<prefix><number as 4 upper-case hex digits>" into Name.
VOID
BmMakeOptionName (
  OUT CHAR16          Name[BM_OPTION_NAME_LENGTH],
  IN  LoadOptionType  OptionType,
  IN  UINTN           OptionNumber
  );

/// Value of an upper-case hexadecimal digit, or -1.
INTN
BmHexCharValue (
  IN CHAR16  Char
  );

/// TRUE when Name is "<prefix>XXXX" with four upper-case hex digits.
BOOLEAN
BmParseLoadOptionName (
  IN  CONST CHAR16    *Name,
  OUT LoadOptionType  *OptionType OPTIONAL,
  OUT UINTN           *OptionNumber OPTIONAL
  );

//
// Option variables read back.
//
/// Bytes of the UCS-2 string at String (terminator included) when it ends
/// within MaxBytes; else 0.
UINTN
BmBoundedStringSize (
  IN CONST VOID  *String,
  IN UINTN       MaxBytes
  );

/// Bytes of the device path up to and including its end node when every
/// node is whole and the path ends within MaxBytes; else 0.
UINTN
BmBoundedDevicePathSize (
  IN CONST VOID  *DevicePath,
  IN UINTN       MaxBytes
  );

BOOLEAN
BmIsValidLoadOptionBuffer (
  IN CONST VOID  *Buffer,
  IN UINTN       Size
  );

EFI_STATUS
BmReadLoadOptionVariable (
  IN  CONST CHAR16      *VariableName,
  IN  CONST EFI_GUID    *VendorGuid,
  OUT LoadOptionRecord  *Option
  );

//
// Order variables.
//
/// Reads an order variable. An absent one is EFI_SUCCESS with no numbers;
/// any other failure is returned and nothing is held.
EFI_STATUS
BmReadOptionOrder (
  IN  CONST CHAR16  *OrderVariableName,
  OUT UINT16        **Order,
  OUT UINTN         *Count
  );

/// Takes the first occurrence of the number out of the type's order
/// variable (nothing for PlatformRecovery, which has none).
VOID
BmRemoveOptionNumber (
  IN LoadOptionType  OptionType,
  IN UINTN           OptionNumber
  );

//
// Variables.
//
/// Calls Visitor for every variable; stops early only when the name buffer
/// cannot grow (EFI_OUT_OF_RESOURCES).
EFI_STATUS
BmVisitAllVariables (
  IN BmVariableVisitor  Visitor,
  IN VOID               *Context
  );

EFI_STATUS
BmSetVariableWithReport (
  IN CONST CHAR16    *VariableName,
  IN CONST EFI_GUID  *VendorGuid,
  IN UINT32          Attributes,
  IN UINTN           DataSize,
  IN CONST VOID      *Data
  );

//
// Loaded files and device paths.
//
BOOLEAN
BmIsPeHeaderValidForType (
  IN LoadOptionType  OptionType,
  IN CONST VOID      *FileBuffer,
  IN UINTN           FileSize
  );

/// The instances of Multi that do not match Single over their common
/// length (end nodes left out), as a new path in *Kept (NULL when none is
/// left). EFI_INVALID_PARAMETER for a NULL or unmeasurable path and
/// EFI_OUT_OF_RESOURCES when a copy fails; *Kept is then NULL and nothing
/// is held.
EFI_STATUS
BmCopyUnmatchedInstances (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Multi,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Single,
  OUT EFI_DEVICE_PATH_PROTOCOL        **Kept
  );

/// BmCopyUnmatchedInstances as a path: Multi itself (not a copy) when the
/// arguments are unusable or the copy fails, so no instance is ever lost.
EFI_DEVICE_PATH_PROTOCOL *
BmRemoveMatchingInstances (
  IN EFI_DEVICE_PATH_PROTOCOL        *Multi,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Single
  );

BOOLEAN
BmPathHasInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Multi,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Single
  );

VOID
BmDebugPrintDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

//
// Records.
//
/// TRUE when the records agree in type, attributes, description, device
/// path and optional data.
BOOLEAN
BmIsSameLoadOption (
  IN CONST LoadOptionRecord  *Key,
  IN CONST LoadOptionRecord  *Other
  );

/// Reads a variable that holds a (multi-instance) device path. EFI_NOT_FOUND
/// when absent, EFI_VOLUME_CORRUPTED when its bytes are not one whole path,
/// other errors as the read gave them; *Path is a pool copy on success.
EFI_STATUS
BmReadDevicePathVariable (
  IN  CONST CHAR16              *Name,
  IN  CONST EFI_GUID            *VendorGuid,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT UINTN                     *Size OPTIONAL
  );

/// TRUE for a USB class or USB WWID node.
BOOLEAN
BmIsUsbShortFormNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  );

//
// Downloaded RAM disks.
//
EFI_DEVICE_PATH_PROTOCOL *
BmRamDiskPathOf (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FullPath
  );

/// Start of the disk and its pages (0 when the node does not describe a
/// usable range).
EFI_PHYSICAL_ADDRESS
BmRamDiskRangeOf (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *RamDiskPath,
  OUT UINTN                           *Pages
  );

/// Unregisters the RAM disk and, once that succeeded, frees its pages.
EFI_STATUS
BmReleaseRamDisk (
  IN EFI_DEVICE_PATH_PROTOCOL  *RamDiskPath
  );

/// The path of the whole-disk block device that the load-file handle made
/// over the pages at Start, or NULL.
EFI_DEVICE_PATH_PROTOCOL *
BmFindRamDiskOfLoadFile (
  IN EFI_HANDLE            LoadFileHandle,
  IN EFI_PHYSICAL_ADDRESS  Start
  );

//
// Expansion. Depth counts the nested expansions so far.
//
VOID *
BmExpandLoadOption (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  );

VOID *
BmLoadDefaultFileFromDevice (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

BOOLEAN
BmIsFirmwareVolumeFilePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

VOID *
BmLoadFromFirmwareVolumePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

VOID *
BmResolveFileShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  );

VOID *
BmResolveUriShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

extern EFI_GUID  PartitionPathCacheVariableGuid;

VOID *
BmResolvePartitionShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  );

BOOLEAN
BmPartitionNodeMatches (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *BlockPath,
  IN CONST HARDDRIVE_DEVICE_PATH     *Node
  );

/// The cache with Path first, its matching instances dropped and at most
/// BM_PARTITION_CACHE_LIMIT instances, as a new path in *Updated.
EFI_STATUS
BmRememberPartitionPath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Cache OPTIONAL,
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Updated
  );

VOID *
BmResolveUsbShortForm (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  EFI_DEVICE_PATH_PROTOCOL  *UsbNode,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize,
  IN  UINTN                     Depth
  );

EFI_HANDLE *
BmCollectUsbIoHandles (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *UsbNode,
  OUT UINTN                           *Count
  );

BOOLEAN
BmUsbClassNodeMatches (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  );

BOOLEAN
BmUsbWwidNodeMatches (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  );

VOID *
BmLoadThroughAnyLoadFile (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

VOID *
BmLoadThroughLoadFile (
  IN  EFI_HANDLE                LoadFileHandle,
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

BOOLEAN
BmNetworkPathsCorrespond (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Left,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Right
  );

VOID *
BmLoadFromRamDiskDevice (
  IN  EFI_HANDLE                LoadFileHandle,
  IN  EFI_PHYSICAL_ADDRESS      Start,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

//
// Enumeration and descriptions.
//
typedef enum {
  BmDeviceClassFloppy,
  BmDeviceClassController,
  BmDeviceClassAta,
  BmDeviceClassUsb,
  BmDeviceClassScsi,
  BmDeviceClassMiscellaneous
} BmDeviceClass;

BmDeviceClass
BmClassifyDevicePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

VOID
BmSqueezeSpaces (
  IN OUT CHAR16  *Text
  );

CHAR16 *
BmDescribeDeviceClass (
  IN EFI_HANDLE  Handle
  );

/// A description handler of the platform: a replacement for the default
/// description, or NULL.
typedef CHAR16 *(EFIAPI *BmPlatformDescriptionHandler)(
  EFI_HANDLE    Handle,
  CONST CHAR16  *DefaultDescription
  );

#define BM_BOOT_DESCRIPTION_SIGNATURE  SIGNATURE_32 ('b', 'm', 'd', 'h')

typedef struct {
  UINT32                          Signature;
  LIST_ENTRY                      Link;
  BmPlatformDescriptionHandler    Handler;
} BootDescriptionHandler;

#define BM_BOOT_DESCRIPTION_FROM_LINK(Node) \
  CR (Node, BootDescriptionHandler, Link, BM_BOOT_DESCRIPTION_SIGNATURE)

/// Platform description handlers (none registers in this system).
extern LIST_ENTRY  mBmPlatformDescriptionHandlers;

typedef VOID (*BmLegacyRefreshHook)(VOID);

/// Called at the start of a refresh when set; NULL in this system.
extern BmLegacyRefreshHook  mBmRefreshLegacyBootOption;

LoadOptionRecord *
BmEnumerateBootOptionsWithStatus (
  OUT UINTN       *OptionCount,
  OUT EFI_STATUS  *Status
  );

//
// Hot keys.
//
#define BM_HOTKEY_SIGNATURE  SIGNATURE_32 ('b', 'm', 'h', 'k')
#define BM_HOTKEY_MAX_KEYS   3

typedef struct {
  UINT32          Signature;
  LIST_ENTRY      Link;
  BOOLEAN         IsContinue;
  UINT16          BootOption;
  UINT8           KeyCount;
  UINT8           WaitingKey;
  EFI_KEY_DATA    KeyData[BM_HOTKEY_MAX_KEYS];
} HotkeyEntry;

#define BM_HOTKEY_FROM_LINK(Node)  CR (Node, HotkeyEntry, Link, BM_HOTKEY_SIGNATURE)

extern LIST_ENTRY        mBmHotkeyList;
extern TplLock           mBmHotkeyLock;
extern LoadOptionRecord  mBmHotkeyBootOption;
extern EFI_EVENT         mBmHotkeyTriggered;

extern "C" EFI_STATUS
EFIAPI
BmHotkeyCallback (
  IN EFI_KEY_DATA  *KeyData
  );

//
// Memory-type information and boot performance.
//
/// Pages the next boot should set aside for a type that had Previous
/// planned and Current used.
UINT32
BmNextMemoryTypePages (
  IN UINT32   Previous,
  IN UINT32   Current,
  IN BOOLEAN  DefaultSettings
  );

extern "C" VOID
EFIAPI
BmWriteBootPerformanceTable (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

#endif // QUIL_INTERNAL_BOOT_MANAGER_LIB_H_
