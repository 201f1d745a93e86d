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
  The booting, enumeration, connection, driver-health, hot-key and
  expansion families each get files of their own beside these.
**/
#ifndef QUIL_INTERNAL_BOOT_MANAGER_LIB_H_
#define QUIL_INTERNAL_BOOT_MANAGER_LIB_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/VariableLock.h>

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

#endif // QUIL_INTERNAL_BOOT_MANAGER_LIB_H_
