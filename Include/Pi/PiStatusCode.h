/** @file
  Status codes: the type (class and severity), the value (class, subclass,
  operation) and the header in front of extended data.
**/
#ifndef QUIL_PI_STATUS_CODE_H_
#define QUIL_PI_STATUS_CODE_H_

#include <Uefi/UefiBaseType.h>

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

//
// Type: the low byte is the class of report, the top byte its severity.
//
#define EFI_STATUS_CODE_TYPE_MASK      0x000000FF
#define EFI_STATUS_CODE_SEVERITY_MASK  0xFF000000
#define EFI_STATUS_CODE_RESERVED_MASK  0x00FFFF00

#define EFI_PROGRESS_CODE  0x00000001
#define EFI_ERROR_CODE     0x00000002
#define EFI_DEBUG_CODE     0x00000003

#define EFI_ERROR_MINOR        0x40000000
#define EFI_ERROR_MAJOR        0x80000000
#define EFI_ERROR_UNRECOVERED  0x90000000
#define EFI_ERROR_UNCONTAINED  0xA0000000

#define EFI_DEBUG_CODE_SEVERITY_MASK  0xFF000000

//
// Value: class (top byte), subclass (next byte), operation (low 16 bits).
//
#define EFI_STATUS_CODE_CLASS_MASK      0xFF000000
#define EFI_STATUS_CODE_SUBCLASS_MASK   0x00FF0000
#define EFI_STATUS_CODE_OPERATION_MASK  0x0000FFFF

#define EFI_COMPUTING_UNIT  0x00000000
#define EFI_PERIPHERAL      0x01000000
#define EFI_IO_BUS          0x02000000
#define EFI_SOFTWARE        0x03000000

/// Operations below this value are common to every subclass.
#define EFI_SUBCLASS_SPECIFIC  0x1000
#define EFI_OEM_SPECIFIC       0x8000

//
// Software subclasses.
//
#define EFI_SOFTWARE_UNSPECIFIED         (EFI_SOFTWARE | 0x00000000)
#define EFI_SOFTWARE_SEC                 (EFI_SOFTWARE | 0x00010000)
#define EFI_SOFTWARE_PEI_CORE            (EFI_SOFTWARE | 0x00020000)
#define EFI_SOFTWARE_PEI_MODULE          (EFI_SOFTWARE | 0x00030000)
#define EFI_SOFTWARE_DXE_CORE            (EFI_SOFTWARE | 0x00040000)
#define EFI_SOFTWARE_DXE_BS_DRIVER       (EFI_SOFTWARE | 0x00050000)
#define EFI_SOFTWARE_DXE_RT_DRIVER       (EFI_SOFTWARE | 0x00060000)
#define EFI_SOFTWARE_SMM_DRIVER          (EFI_SOFTWARE | 0x00070000)
#define EFI_SOFTWARE_EFI_APPLICATION     (EFI_SOFTWARE | 0x00080000)
#define EFI_SOFTWARE_EFI_OS_LOADER       (EFI_SOFTWARE | 0x00090000)
#define EFI_SOFTWARE_RT                  (EFI_SOFTWARE | 0x000A0000)
#define EFI_SOFTWARE_AL                  (EFI_SOFTWARE | 0x000B0000)
#define EFI_SOFTWARE_EBC_EXCEPTION       (EFI_SOFTWARE | 0x000C0000)
#define EFI_SOFTWARE_IA32_EXCEPTION      (EFI_SOFTWARE | 0x000D0000)
#define EFI_SOFTWARE_IPF_EXCEPTION       (EFI_SOFTWARE | 0x000E0000)
#define EFI_SOFTWARE_PEI_SERVICE         (EFI_SOFTWARE | 0x000F0000)
#define EFI_SOFTWARE_EFI_BOOT_SERVICE    (EFI_SOFTWARE | 0x00100000)
#define EFI_SOFTWARE_EFI_RUNTIME_SERVICE (EFI_SOFTWARE | 0x00110000)
#define EFI_SOFTWARE_EFI_DXE_SERVICE     (EFI_SOFTWARE | 0x00120000)
#define EFI_SOFTWARE_X64_EXCEPTION       (EFI_SOFTWARE | 0x00130000)
#define EFI_SOFTWARE_ARM_EXCEPTION       (EFI_SOFTWARE | 0x00140000)

//
// Progress operations common to every software subclass.
//
#define EFI_SW_PC_INIT                0x00000000
#define EFI_SW_PC_LOAD                0x00000001
#define EFI_SW_PC_INIT_BEGIN          0x00000002
#define EFI_SW_PC_INIT_END            0x00000003
#define EFI_SW_PC_AUTHENTICATE_BEGIN  0x00000004
#define EFI_SW_PC_AUTHENTICATE_END    0x00000005
#define EFI_SW_PC_INPUT_WAIT          0x00000006
#define EFI_SW_PC_USER_SETUP          0x00000007

//
// Error operations common to every software subclass.
//
#define EFI_SW_EC_NON_SPECIFIC           0x00000000
#define EFI_SW_EC_LOAD_ERROR             0x00000001
#define EFI_SW_EC_INVALID_PARAMETER      0x00000002
#define EFI_SW_EC_UNSUPPORTED            0x00000003
#define EFI_SW_EC_INVALID_BUFFER         0x00000004
#define EFI_SW_EC_OUT_OF_RESOURCES       0x00000005
#define EFI_SW_EC_ABORTED                0x00000006
#define EFI_SW_EC_ILLEGAL_SOFTWARE_STATE 0x00000007
#define EFI_SW_EC_ILLEGAL_HARDWARE_STATE 0x00000008
#define EFI_SW_EC_START_ERROR            0x00000009
#define EFI_SW_EC_BAD_DATE_TIME          0x0000000A
#define EFI_SW_EC_CFG_INVALID            0x0000000B
#define EFI_SW_EC_CFG_CLR_REQUEST        0x0000000C
#define EFI_SW_EC_CFG_DEFAULT            0x0000000D
#define EFI_SW_EC_PWD_INVALID            0x0000000E
#define EFI_SW_EC_PWD_CLR_REQUEST        0x0000000F
#define EFI_SW_EC_PWD_CLEARED            0x00000010
#define EFI_SW_EC_EVENT_LOG_FULL         0x00000011

//
// Progress and error operations of the PEI foundation.
//
#define EFI_SW_PEI_CORE_PC_ENTRY_POINT       (EFI_SUBCLASS_SPECIFIC | 0x00000000)
#define EFI_SW_PEI_CORE_PC_HANDOFF_TO_NEXT   (EFI_SUBCLASS_SPECIFIC | 0x00000001)
#define EFI_SW_PEI_CORE_PC_RETURN_TO_LAST    (EFI_SUBCLASS_SPECIFIC | 0x00000002)

#define EFI_SW_PEI_CORE_EC_DXE_CORRUPT           (EFI_SUBCLASS_SPECIFIC | 0x00000000)
#define EFI_SW_PEI_CORE_EC_DXEIPL_NOT_FOUND      (EFI_SUBCLASS_SPECIFIC | 0x00000001)
#define EFI_SW_PEI_CORE_EC_MEMORY_NOT_INSTALLED  (EFI_SUBCLASS_SPECIFIC | 0x00000002)

//
// Error operations of the PEI services (reported under the PEI foundation).
//
#define EFI_SW_PS_EC_RESET_NOT_AVAILABLE     (EFI_SUBCLASS_SPECIFIC | 0x00000000)
#define EFI_SW_PS_EC_MEMORY_INSTALLED_TWICE  (EFI_SUBCLASS_SPECIFIC | 0x00000001)

//
// Progress operations of the DXE foundation and boot-services drivers.
//
#define EFI_SW_DXE_BS_PC_LEGACY_OPROM_INIT         (EFI_SUBCLASS_SPECIFIC | 0x00000000)
#define EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT       (EFI_SUBCLASS_SPECIFIC | 0x00000001)
#define EFI_SW_DXE_BS_PC_LEGACY_BOOT_EVENT         (EFI_SUBCLASS_SPECIFIC | 0x00000002)
#define EFI_SW_DXE_BS_PC_EXIT_BOOT_SERVICES_EVENT  (EFI_SUBCLASS_SPECIFIC | 0x00000003)
#define EFI_SW_DXE_BS_PC_VIRTUAL_ADDRESS_CHANGE_EVENT  (EFI_SUBCLASS_SPECIFIC | 0x00000004)

///
/// Header in front of the extended data of a status code. HeaderSize is the
/// size of this header; Size counts the data bytes that follow it.
///
#pragma pack(push, 1)
typedef struct {
  UINT16      HeaderSize;
  UINT16      Size;
  EFI_GUID    Type;
} EFI_STATUS_CODE_DATA;
#pragma pack(pop)
static_assert (sizeof (EFI_STATUS_CODE_DATA) == 20, "PI layout");
static_assert (OFFSET_OF (EFI_STATUS_CODE_DATA, Size) == 2, "PI layout");
static_assert (OFFSET_OF (EFI_STATUS_CODE_DATA, Type) == 4, "PI layout");

#endif // QUIL_PI_STATUS_CODE_H_
