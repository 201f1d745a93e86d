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

//
// ---------------------------------------------------------------------------
// Boot option enumeration and descriptions.
// ---------------------------------------------------------------------------
//

//
// ---------------------------------------------------------------------------
// Connecting controllers and consoles.
// ---------------------------------------------------------------------------
//

//
// ---------------------------------------------------------------------------
// Driver health collection and repair.
// ---------------------------------------------------------------------------
//

//
// ---------------------------------------------------------------------------
// Hot keys, memory-type information and boot performance data.
// ---------------------------------------------------------------------------
//

//
// ---------------------------------------------------------------------------
// Device-path expansion.
// ---------------------------------------------------------------------------
//

}

#endif // QUIL_UEFI_BOOT_MANAGER_LIB_H_
