/** @file
  The ACPI Firmware ACPI Control Structure (FACS): the fields the firmware
  reads on a resume from S3 sleep to find the operating system's waking
  vector and the mode it asks to be woken in.
**/
#ifndef QUIL_INDUSTRY_STANDARD_ACPI_FACS_H_
#define QUIL_INDUSTRY_STANDARD_ACPI_FACS_H_

#include <Base.h>

#define EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE  SIGNATURE_32 ('F', 'A', 'C', 'S')

///
/// Flags: the platform can wake a 64-bit waking vector in long mode
/// (defined from version 2 of the structure).
///
#define EFI_ACPI_64BIT_WAKE_SUPPORTED_F  BIT1
///
/// OSPM flags: the operating system asks for its waking vector to be entered
/// in long mode (defined from version 2).
///
#define EFI_ACPI_OSPM_64BIT_WAKE_F  BIT0

/// The first version whose flags can offer and request a 64-bit wake.
#define EFI_ACPI_FACS_VERSION_WITH_64BIT_WAKE  2

#pragma pack(push, 1)
typedef struct {
  UINT32    Signature;
  UINT32    Length;
  UINT32    HardwareSignature;
  UINT32    FirmwareWakingVector;     ///< real-mode waking vector
  UINT32    GlobalLock;
  UINT32    Flags;
  UINT64    XFirmwareWakingVector;    ///< protected- or long-mode waking vector
  UINT8     Version;
  UINT8     Reserved0[3];
  UINT32    OspmFlags;
  UINT8     Reserved1[24];
} EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;
#pragma pack(pop)

static_assert (sizeof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64, "FACS layout");
static_assert (__builtin_offsetof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, FirmwareWakingVector) == 12, "FACS layout");
static_assert (__builtin_offsetof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20, "FACS layout");
static_assert (__builtin_offsetof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24, "FACS layout");
static_assert (__builtin_offsetof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32, "FACS layout");
static_assert (__builtin_offsetof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36, "FACS layout");

#endif // QUIL_INDUSTRY_STANDARD_ACPI_FACS_H_
