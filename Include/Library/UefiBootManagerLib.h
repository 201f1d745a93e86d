/** @file
  The boot manager library: the machine's load options kept in UEFI
  variables of the global-variable vendor (Boot####, Driver####, SysPrep####,
  PlatformRecovery#### and the order variables), read back, created, ordered
  and repaired.

  Every record and array handed out is pool memory owned by the caller, who
  releases it with BmFreeLoadOption / BmFreeLoadOptions.
**/
#ifndef QUIL_UEFI_BOOT_MANAGER_LIB_H_
#define QUIL_UEFI_BOOT_MANAGER_LIB_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

//
// ---------------------------------------------------------------------------
// Load options and their variables.
// ---------------------------------------------------------------------------
//

typedef enum {
  LoadOptionTypeDriver           = 0,
  LoadOptionTypeSysPrep          = 1,
  LoadOptionTypeBoot             = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax              = 4
} LoadOptionType;

/// The option number of a record that has no variable yet.
#define OptionNumberUnassigned  ((UINTN) 0x10000)

/// Highest number an option variable name can carry (four hex digits).
#define MAX_LOAD_OPTION_NUMBER  ((UINTN) 0xFFFF)

///
/// The in-memory form of one load-option variable. Description, FilePath,
/// OptionalData and ExitData are pool buffers owned by the record.
///
typedef struct {
  UINTN                       OptionNumber;      ///< 0..0xFFFF, or OptionNumberUnassigned
  UINT32                      OptionType;        ///< LoadOptionType
  UINT32                      Attributes;        ///< LOAD_OPTION_* bits
  CHAR16                      *Description;
  EFI_DEVICE_PATH_PROTOCOL    *FilePath;
  UINT8                       *OptionalData;     ///< NULL when there is none
  UINT32                      OptionalDataSize;  ///< 0 when there is none
  EFI_GUID                    VendorGuid;        ///< vendor of the variable it was read from
  EFI_STATUS                  Status;            ///< outcome of the last boot attempt
  CHAR16                      *ExitData;         ///< exit data of the started image, or NULL
  UINTN                       ExitDataSize;
} LoadOptionRecord;

#pragma pack(1)
///
/// Fixed head of an EFI_LOAD_OPTION variable. It is followed, without any
/// alignment, by the NUL-terminated UCS-2 description, FilePathListLength
/// bytes of device path, and the optional data up to the variable's size.
///
typedef struct {
  UINT32    Attributes;
  UINT16    FilePathListLength;
} EFI_LOAD_OPTION_HEADER;
#pragma pack()

static_assert (sizeof (EFI_LOAD_OPTION_HEADER) == 6, "UEFI layout");
static_assert (OFFSET_OF (EFI_LOAD_OPTION_HEADER, FilePathListLength) == 4, "UEFI layout");

/// Position that appends to an order variable.
#define LOAD_OPTION_ORDER_APPEND  ((UINTN) -1)

extern "C" {

///
/// Fills Option with pool copies of Description, FilePath and OptionalData.
/// EFI_INVALID_PARAMETER for a NULL record, description or path, a type
/// above LoadOptionTypePlatformRecovery, or exactly one of OptionalData and
/// OptionalDataSize absent; EFI_OUT_OF_RESOURCES (nothing held) when a copy
/// cannot be had.
///
EFI_STATUS
EFIAPI
BmInitializeLoadOption (
  OUT LoadOptionRecord                *Option,
  IN  UINTN                           OptionNumber,
  IN  LoadOptionType                  OptionType,
  IN  UINT32                          Attributes,
  IN  CONST CHAR16                    *Description,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  IN  CONST UINT8                     *OptionalData OPTIONAL,
  IN  UINT32                          OptionalDataSize
  );

///
/// Writes the record as its option variable "<prefix><number>" and returns
/// the SetVariable status.
///
EFI_STATUS
EFIAPI
BmWriteLoadOptionVariable (
  IN CONST LoadOptionRecord  *Option
  );

///
/// Gives the record a free number when it has none, inserts the number into
/// the type's order variable at Position (LOAD_OPTION_ORDER_APPEND appends)
/// and writes the option variable. A failed write takes the number out of
/// the order again.
///
EFI_STATUS
EFIAPI
BmAddLoadOptionVariable (
  IN OUT LoadOptionRecord  *Option,
  IN     UINTN             Position
  );

///
/// Removes the number from the type's order variable and deletes the option
/// variable; returns the status of the delete.
///
EFI_STATUS
EFIAPI
BmDeleteLoadOptionVariable (
  IN UINTN           OptionNumber,
  IN LoadOptionType  OptionType
  );

///
/// Reads one option variable of the global-variable vendor.
///
EFI_STATUS
EFIAPI
BmVariableToLoadOption (
  IN  CONST CHAR16      *VariableName,
  OUT LoadOptionRecord  *Option
  );

///
/// All options of the type, in their order (PlatformRecovery: ascending
/// number), or NULL with *OptionCount 0. Order entries whose variable is
/// missing or invalid are removed from the order variable.
///
LoadOptionRecord *
EFIAPI
BmGetLoadOptions (
  OUT UINTN           *OptionCount,
  IN  LoadOptionType  OptionType
  );

///
/// Index of the first record of the array equal to Key (type, attributes,
/// description, device path, optional data), or -1.
///
INTN
EFIAPI
BmFindLoadOption (
  IN CONST LoadOptionRecord  *Key,
  IN CONST LoadOptionRecord  *Array,
  IN UINTN                   Count
  );

///
/// Frees the record's description, path, optional data and exit data;
/// EFI_NOT_FOUND for NULL.
///
EFI_STATUS
EFIAPI
BmFreeLoadOption (
  IN OUT LoadOptionRecord  *Option
  );

///
/// Frees each record's buffers and the array; EFI_NOT_FOUND for NULL.
///
EFI_STATUS
EFIAPI
BmFreeLoadOptions (
  IN LoadOptionRecord  *Options,
  IN UINTN             Count
  );

///
/// The smallest number that neither the type's order variable nor (for
/// Boot) BootNext holds; EFI_OUT_OF_RESOURCES when every number is taken.
///
EFI_STATUS
EFIAPI
BmGetFreeOptionNumber (
  IN  LoadOptionType  OptionType,
  OUT UINTN           *FreeOptionNumber
  );

///
/// Inserts the number into the order variable at min(Position, count);
/// EFI_ALREADY_STARTED when it is already there.
///
EFI_STATUS
EFIAPI
BmInsertOptionNumber (
  IN CONST CHAR16  *OrderVariableName,
  IN UINTN         OptionNumber,
  IN UINTN         Position
  );

//
// ---------------------------------------------------------------------------
// Booting a load option.
// ---------------------------------------------------------------------------
//

/// Firmware-volume file name of the boot-manager menu application.
#define BOOT_MANAGER_MENU_FILE_GUID \
  { 0x462CAA21, 0x7614, 0x4503, { 0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31 } }

/// Seconds of the watchdog armed while a booted image runs.
#define BM_BOOT_WATCHDOG_SECONDS  300

///
/// Starts the image the boot option describes and returns when it returns;
/// the outcome is left in the record's Status, ExitData and ExitDataSize.
///
VOID
EFIAPI
BmBootLoadOption (
  IN OUT LoadOptionRecord  *BootOption
  );

///
/// The number of the Boot#### variable equal to the record, or
/// OptionNumberUnassigned.
///
UINTN
EFIAPI
BmFindBootOptionNumber (
  IN CONST LoadOptionRecord  *BootOption
  );

///
/// TRUE when the path leads to the boot-manager menu application's file in
/// a firmware volume.
///
BOOLEAN
EFIAPI
BmIsMenuApplicationPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

//
// ---------------------------------------------------------------------------
// Boot option enumeration and descriptions.
// ---------------------------------------------------------------------------
//

/// Optional data that marks a boot option as created by the enumeration.
#define AUTO_CREATED_BOOT_OPTION_GUID \
  { 0x8108AC4E, 0x9F11, 0x4D59, { 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2 } }

///
/// Deletes automatically created boot options whose device is gone and
/// appends one for every bootable device that has none.
///
VOID
EFIAPI
BmRefreshBootOptions (
  VOID
  );

///
/// One record (number unassigned) per bootable device: removable block
/// devices, fixed ones, file systems without block I/O, load files.
///
LoadOptionRecord *
EFIAPI
BmEnumerateBootOptions (
  OUT UINTN  *OptionCount
  );

///
/// "UEFI " and the best description of the device; a pool string, NULL
/// only when no memory can be had.
///
CHAR16 *
EFIAPI
BmGetBootDescription (
  IN EFI_HANDLE  Handle
  );

///
/// Gives later records with an equal description the suffix " 2", " 3"...
///
VOID
EFIAPI
BmMakeDescriptionsUnique (
  IN OUT LoadOptionRecord  *Options,
  IN     UINTN             OptionCount
  );

BOOLEAN
EFIAPI
BmHasAutoCreatedMarker (
  IN CONST LoadOptionRecord  *Option
  );

//
// ---------------------------------------------------------------------------
// Connecting controllers and consoles.
// ---------------------------------------------------------------------------
//

/// Indexes of the console variables.
#define BM_CONSOLE_IN       0
#define BM_CONSOLE_OUT      1
#define BM_CONSOLE_ERR      2
#define BM_CONSOLE_IN_DEV   3
#define BM_CONSOLE_OUT_DEV  4
#define BM_CONSOLE_ERR_DEV  5

/// Consoles, then every controller, then the consoles again.
VOID
EFIAPI
BmConnectAll (
  VOID
  );

/// Connects every handle recursively while the DXE dispatcher finds new
/// drivers; returns the last Dispatch status.
EFI_STATUS
EFIAPI
BmConnectEveryController (
  VOID
  );

/// Connects the controllers along the path; the deepest handle reached is
/// returned in *MatchingHandle.
EFI_STATUS
EFIAPI
BmConnectDevicePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_HANDLE                *MatchingHandle OPTIONAL
  );

/// Offers a path starting with a USB class or WWID node to every USB host
/// controller.
EFI_STATUS
EFIAPI
BmConnectUsbShortFormPath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

/// Connects the instances of ConIn (0), ConOut (1) or ErrOut (2); the ones
/// that cannot be reached are taken out of the variable.
EFI_STATUS
EFIAPI
BmConnectConsoleVariable (
  IN UINTN  Index
  );

/// Adds and/or removes one instance of a console variable (index 0 to 5)
/// and writes it. A stored value that cannot be read is left untouched.
EFI_STATUS
EFIAPI
BmUpdateConsoleVariable (
  IN UINTN                           Index,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Add OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Remove OPTIONAL
  );

/// Points a console field pair of the system table at the first working
/// device of the variable; TRUE when the fields changed.
BOOLEAN
EFIAPI
BmRefreshSystemTableConsole (
  IN     CONST CHAR16  *VariableName,
  IN     EFI_GUID      *ProtocolGuid,
  IN OUT EFI_HANDLE    *ConsoleHandle,
  IN OUT VOID          **ProtocolInterface
  );

/// ConOut, ConIn and ErrOut; EFI_DEVICE_ERROR when none connected.
EFI_STATUS
EFIAPI
BmConnectDefaultConsoles (
  VOID
  );

//
// ---------------------------------------------------------------------------
// Driver health collection and repair.
// ---------------------------------------------------------------------------
//

/// The form set shown when a driver needs configuration.
#define DRIVER_HEALTH_CONFIGURE_FORMSET_GUID \
  { 0x4296D9F4, 0xF6FC, 0x4DDE, { 0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0 } }

///
/// One driver-health report: of a driver as a whole (no controller), of a
/// controller, or of a controller's child.
///
typedef struct {
  VOID              *DriverHealth;        ///< EFI_DRIVER_HEALTH_PROTOCOL *
  EFI_HANDLE        DriverHealthHandle;
  EFI_HANDLE        ControllerHandle;     ///< NULL: the whole driver
  EFI_HANDLE        ChildHandle;
  VOID              *MessageList;         ///< EFI_DRIVER_HEALTH_HII_MESSAGE *, owned by the record
  EFI_HII_HANDLE    HiiHandle;
  UINT32            HealthStatus;         ///< EFI_DRIVER_HEALTH_STATUS
} DriverHealthRecord;

DriverHealthRecord *
EFIAPI
BmGetDriverHealthInfo (
  OUT UINTN  *Count
  );

EFI_STATUS
EFIAPI
BmFreeDriverHealthInfo (
  IN DriverHealthRecord  *Records,
  IN UINTN               Count
  );

/// Appends the report of (driver, controller, child) to the array.
EFI_STATUS
EFIAPI
BmCollectDriverHealth (
  IN OUT DriverHealthRecord  **Records,
  IN OUT UINTN               *Count,
  IN     EFI_HANDLE          DriverHealthHandle,
  IN     EFI_HANDLE          ControllerHandle OPTIONAL,
  IN     EFI_HANDLE          ChildHandle OPTIONAL
  );

/// Repairs, configures and reconnects what the drivers ask for; may reset
/// the machine.
VOID
EFIAPI
BmRunDriverHealthRepair (
  VOID
  );

/// Pool name of a controller: its driver's name for it, else its path.
CHAR16 *
EFIAPI
BmControllerDisplayName (
  IN EFI_HANDLE  DriverHealthHandle,
  IN EFI_HANDLE  ControllerHandle,
  IN EFI_HANDLE  ChildHandle OPTIONAL
  );

//
// ---------------------------------------------------------------------------
// Hot keys, memory-type information and boot performance data.
// ---------------------------------------------------------------------------
//

/// Event notify (both arguments may be NULL): stops the hot-key service.
VOID
EFIAPI
BmStopHotkeyService (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

/// Writes the next boot's memory-type plan into "MemoryTypeInformation".
VOID
EFIAPI
BmUpdateMemoryTypeInformation (
  IN BOOLEAN  Boot
  );

//
// ---------------------------------------------------------------------------
// Device-path expansion.
// ---------------------------------------------------------------------------
//

/// Vendor of the "HDDP" variable.
#define PARTITION_PATH_CACHE_VARIABLE_GUID \
  { 0xFAB7E9E1, 0x39DD, 0x4F2B, { 0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE } }

/// Partitions the "HDDP" variable remembers.
#define BM_PARTITION_CACHE_LIMIT  12

///
/// The whole file the option's path leads to, in pool, with the full path
/// it was read from; NULL (with a NULL path and size 0) when there is none.
///
VOID *
EFIAPI
BmGetLoadOptionBuffer (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT EFI_DEVICE_PATH_PROTOCOL  **FullPath,
  OUT UINTN                     *FileSize
  );

}

#endif // QUIL_UEFI_BOOT_MANAGER_LIB_H_
