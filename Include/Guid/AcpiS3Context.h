/** @file
  The records an S3 resume reads, as the previous boot left them in lock
  boxes, and the hand-off records exchanged with the boot-script executor and
  the SMM environment on the way back to the operating system.

  Every one of them comes from outside the resuming firmware (the S3 saver,
  the executor and the SMM environment run at the previous boot or outside
  the system), so their fields are checked before anything is entered.
**/
#ifndef QUIL_GUID_ACPI_S3_CONTEXT_H_
#define QUIL_GUID_ACPI_S3_CONTEXT_H_

#include <Uefi/UefiBaseType.h>

///
/// The lock box holding the address of the ACPI S3 context (8 bytes); also
/// the name of the GUID HOB that describes SMRAM when an SMM access module
/// builds one.
///
#define ACPI_VARIABLE_LOCK_BOX_GUID \
  { 0xAF9FFD67, 0xEC10, 0x488A, { 0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E } }

///
/// The lock box holding the ACPI S3 context itself, restored in place.
///
#define ACPI_S3_CONTEXT_LOCK_BOX_GUID \
  { 0x0EF98D3A, 0x3E33, 0x497A, { 0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38 } }

inline EFI_GUID AcpiVariableLockBoxGuid  = ACPI_VARIABLE_LOCK_BOX_GUID;
inline EFI_GUID AcpiS3ContextLockBoxGuid = ACPI_S3_CONTEXT_LOCK_BOX_GUID;

#pragma pack(push, 1)
///
/// Written by the previous boot's S3 saver.
///
typedef struct {
  EFI_PHYSICAL_ADDRESS    AcpiFacsTable;           ///< address of the FACS
  EFI_PHYSICAL_ADDRESS    IdtrProfile;
  EFI_PHYSICAL_ADDRESS    S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS    BootScriptStackBase;     ///< the executor's stack
  UINT64                  BootScriptStackSize;
  EFI_PHYSICAL_ADDRESS    S3DebugBufferAddress;
} ACPI_S3_CONTEXT;

///
/// Handed to the boot-script executor, which fills ReturnStatus and
/// AsmTransferControl and comes back to ReturnEntryPoint on
/// ReturnStackPointer with the code selector ReturnCs.
///
typedef struct {
  UINT16             ReturnCs;
  UINT64             ReturnStatus;        ///< non-zero: the boot script failed
  UINT64             ReturnEntryPoint;
  UINT64             ReturnStackPointer;
  UINT64             AsmTransferControl;  ///< the executor's entry to a real-mode waking vector
  IA32_DESCRIPTOR    Idtr;                ///< as it was before the hand-off
} PEI_S3_RESUME_STATE;

///
/// In SMRAM, written by the SMM environment except for the return fields.
///
typedef struct {
  UINT64    Signature;
  UINT64    SmmS3ResumeEntryPoint;
  UINT64    SmmS3StackBase;
  UINT64    SmmS3StackSize;
  UINT64    SmmS3Cr0;
  UINT64    SmmS3Cr3;
  UINT64    SmmS3Cr4;
  UINT16    ReturnCs;
  UINT64    ReturnEntryPoint;
  UINT64    ReturnContext1;
  UINT64    ReturnContext2;
  UINT64    ReturnStackPointer;
  UINT64    Smst;
} SMM_S3_RESUME_STATE;

///
/// The data of the SMRAM descriptor HOB.
///
typedef struct {
  EFI_PHYSICAL_ADDRESS    PhysicalStart;
  EFI_PHYSICAL_ADDRESS    CpuStart;        ///< here: the address of SMM_S3_RESUME_STATE
  UINT64                  PhysicalSize;
  UINT64                  RegionState;
} EFI_SMRAM_DESCRIPTOR;
#pragma pack(pop)

#define SMM_S3_RESUME_SMM_32  SIGNATURE_64 ('S', 'M', 'M', 'S', '3', '_', '3', '2')
#define SMM_S3_RESUME_SMM_64  SIGNATURE_64 ('S', 'M', 'M', 'S', '3', '_', '6', '4')

static_assert (sizeof (ACPI_S3_CONTEXT) == 48, "S3 context layout");
static_assert (__builtin_offsetof (ACPI_S3_CONTEXT, BootScriptStackBase) == 24, "S3 context layout");
static_assert (__builtin_offsetof (ACPI_S3_CONTEXT, S3DebugBufferAddress) == 40, "S3 context layout");

static_assert (sizeof (PEI_S3_RESUME_STATE) == 44, "resume state layout");
static_assert (__builtin_offsetof (PEI_S3_RESUME_STATE, ReturnStatus) == 2, "resume state layout");
static_assert (__builtin_offsetof (PEI_S3_RESUME_STATE, ReturnEntryPoint) == 10, "resume state layout");
static_assert (__builtin_offsetof (PEI_S3_RESUME_STATE, ReturnStackPointer) == 18, "resume state layout");
static_assert (__builtin_offsetof (PEI_S3_RESUME_STATE, AsmTransferControl) == 26, "resume state layout");
static_assert (__builtin_offsetof (PEI_S3_RESUME_STATE, Idtr) == 34, "resume state layout");

static_assert (sizeof (SMM_S3_RESUME_STATE) == 98, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, SmmS3Cr4) == 48, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, ReturnCs) == 56, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, ReturnEntryPoint) == 58, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, ReturnContext1) == 66, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, ReturnContext2) == 74, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, ReturnStackPointer) == 82, "SMM resume state layout");
static_assert (__builtin_offsetof (SMM_S3_RESUME_STATE, Smst) == 90, "SMM resume state layout");

static_assert (sizeof (EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor layout");

#endif // QUIL_GUID_ACPI_S3_CONTEXT_H_
