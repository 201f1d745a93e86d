/** @file
  ACPI table protocol: installs a description table into the tables the
  operating system finds through the RSDP and XSDT, and removes it again by
  the key installation returned.
**/
#ifndef QUIL_PROTOCOL_ACPI_TABLE_H_
#define QUIL_PROTOCOL_ACPI_TABLE_H_

#include <Uefi.h>

#define EFI_ACPI_TABLE_PROTOCOL_GUID \
  { 0xFFE06BDD, 0x6107, 0x46A6, { 0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C } }

typedef struct _EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

/// The protocol keeps its own copy of the table; the caller may free its
/// buffer at once. AcpiTableBufferSize must equal the table's Length.
typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(
  EFI_ACPI_TABLE_PROTOCOL  *This,
  VOID                     *AcpiTableBuffer,
  UINTN                    AcpiTableBufferSize,
  UINTN                    *TableKey
  );

typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(
  EFI_ACPI_TABLE_PROTOCOL  *This,
  UINTN                    TableKey
  );

struct _EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE      InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE    UninstallAcpiTable;
};

static_assert (sizeof (EFI_ACPI_TABLE_PROTOCOL) == 16, "UEFI layout");

inline EFI_GUID gEfiAcpiTableProtocolGuid = EFI_ACPI_TABLE_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_ACPI_TABLE_H_
