/** @file
  ACPI system description table (SDT) protocol: lists the installed
  description tables by index and reports installations to registered
  functions; the remaining members walk the AML of a table.
**/
#ifndef QUIL_PROTOCOL_ACPI_SYSTEM_DESCRIPTION_TABLE_H_
#define QUIL_PROTOCOL_ACPI_SYSTEM_DESCRIPTION_TABLE_H_

#include <Uefi.h>
#include <IndustryStandard/Acpi.h>

#define EFI_ACPI_SDT_PROTOCOL_GUID \
  { 0xEB97088E, 0xCFDF, 0x49C6, { 0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86 } }

/// Bits of the ACPI versions a table belongs to.
typedef UINT32 EFI_ACPI_TABLE_VERSION;
#define EFI_ACPI_TABLE_VERSION_NONE  (1 << 0)
#define EFI_ACPI_TABLE_VERSION_1_0B  (1 << 1)
#define EFI_ACPI_TABLE_VERSION_2_0   (1 << 2)
#define EFI_ACPI_TABLE_VERSION_3_0   (1 << 3)
#define EFI_ACPI_TABLE_VERSION_4_0   (1 << 4)
#define EFI_ACPI_TABLE_VERSION_5_0   (1 << 5)

typedef VOID    *EFI_ACPI_HANDLE;
typedef UINT32  EFI_ACPI_DATA_TYPE;

/// Tables are handed out with their common description header.
typedef EFI_ACPI_DESCRIPTION_HEADER EFI_ACPI_SDT_HEADER;

typedef struct _EFI_ACPI_SDT_PROTOCOL EFI_ACPI_SDT_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_ACPI_NOTIFICATION_FN)(
  EFI_ACPI_SDT_HEADER     *Table,
  EFI_ACPI_TABLE_VERSION  Version,
  UINTN                   TableKey
  );

/// The Index-th installed table (from 0); EFI_NOT_FOUND past the last.
/// *Table points at the protocol's own copy, which the caller must not free.
typedef EFI_STATUS (EFIAPI *EFI_ACPI_GET_ACPI_TABLE2)(
  UINTN                   Index,
  EFI_ACPI_SDT_HEADER     **Table,
  EFI_ACPI_TABLE_VERSION  *Version,
  UINTN                   *TableKey
  );

typedef EFI_STATUS (EFIAPI *EFI_ACPI_REGISTER_NOTIFY)(
  BOOLEAN                   Register,
  EFI_ACPI_NOTIFICATION_FN  Notification
  );

typedef EFI_STATUS (EFIAPI *EFI_ACPI_OPEN)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_OPEN_SDT)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_CLOSE)(EFI_ACPI_HANDLE Handle);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_GET_CHILD)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_GET_OPTION)(
  EFI_ACPI_HANDLE     Handle,
  UINTN               Index,
  EFI_ACPI_DATA_TYPE  *DataType,
  CONST VOID          **Data,
  UINTN               *DataSize
  );
typedef EFI_STATUS (EFIAPI *EFI_ACPI_SET_OPTION)(
  EFI_ACPI_HANDLE  Handle,
  UINTN            Index,
  CONST VOID       *Data,
  UINTN            DataSize
  );
typedef EFI_STATUS (EFIAPI *EFI_ACPI_FIND_PATH)(
  EFI_ACPI_HANDLE  HandleIn,
  VOID             *AcpiPath,
  EFI_ACPI_HANDLE  *HandleOut
  );

struct _EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION      AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2    GetAcpiTable;
  EFI_ACPI_REGISTER_NOTIFY    RegisterNotify;
  EFI_ACPI_OPEN               Open;
  EFI_ACPI_OPEN_SDT           OpenSdt;
  EFI_ACPI_CLOSE              Close;
  EFI_ACPI_GET_CHILD          GetChild;
  EFI_ACPI_GET_OPTION         GetOption;
  EFI_ACPI_SET_OPTION         SetOption;
  EFI_ACPI_FIND_PATH          FindPath;
};

static_assert (sizeof (EFI_ACPI_SDT_PROTOCOL) == 80, "PI layout");
static_assert (__builtin_offsetof (EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8, "PI layout");

inline EFI_GUID gEfiAcpiSdtProtocolGuid = EFI_ACPI_SDT_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_ACPI_SYSTEM_DESCRIPTION_TABLE_H_
