/** @file
  The boot-script executor as the previous boot saved it: the lock box that
  holds the address of its variable (8 bytes) and the lock box of its image
  and data, restored in place. The variable lies inside that image's data.
**/
#ifndef QUIL_GUID_BOOT_SCRIPT_EXECUTOR_VARIABLE_H_
#define QUIL_GUID_BOOT_SCRIPT_EXECUTOR_VARIABLE_H_

#include <Uefi/UefiBaseType.h>

#define BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID \
  { 0x3079818C, 0x46D4, 0x4A73, { 0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB } }

#define BOOT_SCRIPT_EXECUTOR_CONTEXT_LOCK_BOX_GUID \
  { 0x79CB58C4, 0xAC51, 0x442F, { 0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08 } }

inline EFI_GUID BootScriptExecutorVariableLockBoxGuid = BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID;
inline EFI_GUID BootScriptExecutorContextLockBoxGuid  = BOOT_SCRIPT_EXECUTOR_CONTEXT_LOCK_BOX_GUID;

#pragma pack(push, 1)
typedef struct {
  EFI_PHYSICAL_ADDRESS    BootScriptExecutorEntrypoint;  ///< entered as (AcpiS3Context, PeiS3ResumeState)
} BOOT_SCRIPT_EXECUTOR_VARIABLE;
#pragma pack(pop)

static_assert (sizeof (BOOT_SCRIPT_EXECUTOR_VARIABLE) == 8, "executor variable layout");

#endif // QUIL_GUID_BOOT_SCRIPT_EXECUTOR_VARIABLE_H_
