/** @file
  Sleepreturn, the PEI module that completes a resume from S3 sleep: private
  declarations shared by its parts and its host tests.

  On an S3 resume the DXE IPL calls S3RestoreConfig2 in place of entering the
  DXE phase, and control never comes back: the lock boxes of the previous
  boot are restored, the SMM environment (where one exists) gets its resume
  hand-off, the boot-script executor replays the saved hardware
  configuration and comes back to S3ResumeBootOs, which wakes the operating
  system through the FACS waking vector. Every record on that road was
  written outside this boot, so each one is checked before it is entered; a
  corrupt record stops the resume with a message instead.

  The module keeps no state of its own: it runs in place from its firmware
  volume on the resume path.
**/
#ifndef QUIL_SLEEPRETURN_H_
#define QUIL_SLEEPRETURN_H_

#include <PiPei.h>
#include <Guid/AcpiS3Context.h>
#include <Guid/BootScriptExecutorVariable.h>
#include <IndustryStandard/AcpiFacs.h>
#include <Ppi/S3Resume2.h>

///
/// The module's file name, the caller id of its status codes.
///
#define SLEEPRETURN_FILE_GUID \
  { 0x89E549B0, 0x7CFE, 0x449D, { 0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71 } }

inline EFI_GUID SleepreturnFileGuid = SLEEPRETURN_FILE_GUID;

//
// Status codes (values of the S3 resume class of PEI software).
//
#define SLEEPRETURN_S3_BOOT_SCRIPT  0x03031005  ///< progress: the executor is entered; error: no resume state
#define SLEEPRETURN_S3_SCRIPT_ERROR 0x03031003  ///< minor error: the boot script failed
#define SLEEPRETURN_S3_OS_WAKE      0x03031006  ///< progress: the waking vector is entered
#define SLEEPRETURN_S3_WAKE_ERROR   0x03031004  ///< major error: no way to wake the operating system

//
// The module GDT: 9 descriptors, loaded before the executor is entered.
//
#define SLEEPRETURN_GDT_ENTRIES      9
#define SLEEPRETURN_CODE32_SELECTOR  0x10
#define SLEEPRETURN_DATA_SELECTOR    0x18
#define SLEEPRETURN_CODE16_SELECTOR  0x28
#define SLEEPRETURN_DATA16_SELECTOR  0x30
#define SLEEPRETURN_CODE64_SELECTOR  0x38

/// Bytes of the stack in S3ResumeBootOs's frame that a waking vector starts on.
#define SLEEPRETURN_WAKE_STACK_SIZE  0x80

///
/// How the operating system is woken, decided from the FACS alone.
///
typedef enum {
  S3WakeNoFacs,             ///< no FACS, or not one (signature, length)
  S3WakeNoVector,           ///< both waking vectors are 0
  S3WakeRealMode,           ///< the 32-bit field, entered in real mode by the executor's routine
  S3WakeProtectedMode,      ///< the 64-bit field in 32-bit protected mode, paging off
  S3WakeLongMode,           ///< the 64-bit field in long mode: asked for and offered
  S3WakeLongModeNotOffered, ///< long mode asked for, but the FACS does not offer it
  S3WakeVectorOutOfReach    ///< a protected-mode vector above 4 GB
} S3_WAKE_MODE;

///
/// The executor's routine that enters a real-mode waking vector.
///
typedef VOID (EFIAPI *S3_REAL_MODE_TRANSFER)(UINT64 WakingVector, UINT64 AcpiLowMemoryBase);

extern "C" {

EFI_STATUS EFIAPI SleepreturnEntryPoint (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices);

///
/// The S3 resume-2 PPI's member. Never returns.
///
EFI_STATUS EFIAPI S3RestoreConfig2 (IN EFI_PEI_S3_RESUME2_PPI *This);

///
/// Closes and locks SMRAM, builds the resume state and enters the
/// boot-script executor. Never returns. Also the SMM environment's way back.
///
VOID EFIAPI S3ResumeExecuteBootScript (IN ACPI_S3_CONTEXT *AcpiS3Context, IN BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);

///
/// Where the executor comes back to, on the stack and with the code selector
/// of the resume state; wakes the operating system. Never returns.
///
VOID EFIAPI S3ResumeBootOs (IN ACPI_S3_CONTEXT *AcpiS3Context, IN PEI_S3_RESUME_STATE *PeiS3ResumeState);

///
/// Writes the S3 resume time and records into the boot performance table
/// (called only with performance measurement on).
///
VOID EFIAPI S3ResumeLogPerfData (VOID);

}

/// The wake decision for a FACS (NULL allowed).
S3_WAKE_MODE
S3WakeModeOfFacs (
  IN CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE  *Facs
  );

/// The module GDT's descriptors (for tests); SLEEPRETURN_GDT_ENTRIES of them.
CONST UINT64 *
SleepreturnGdt (
  VOID
  );

/// With interrupts off: loads the module GDT, CS (the 64-bit code selector)
/// and the data selectors; restores the interrupt state.
VOID
LoadModuleGdt (
  VOID
  );

/// Stops the resume for good (the caller has printed why).
[[noreturn]] VOID
S3ResumeHalt (
  VOID
  );

/// Whether [Address, Address + Length) lies inside the memory the in-place
/// lock box Guid restores; prints why not and returns FALSE otherwise.
BOOLEAN
S3RecordLiesInLockBox (
  IN UINT64          Address,
  IN UINT64          Length,
  IN CONST EFI_GUID  *Guid,
  IN CONST CHAR8     *What
  );

/// The 16-byte aligned top of a stack of Size bytes at Base, or 0 when the
/// stack is empty, wraps or touches the firmware's memory (printed as What).
UINT64
S3StackTop (
  IN UINT64       Base,
  IN UINT64       Size,
  IN CONST CHAR8  *What
  );

/// The SMRAM descriptor of the SMM access module, or NULL when there is none.
CONST EFI_SMRAM_DESCRIPTOR *
S3SmramDescriptor (
  VOID
  );

/// Opens, closes or locks every SMRAM region through the SMM access PPI.
VOID
S3ForEachSmramRegion (
  IN UINTN  Member
  );

#define S3_SMRAM_OPEN   0
#define S3_SMRAM_CLOSE  1
#define S3_SMRAM_LOCK   2

#endif // QUIL_SLEEPRETURN_H_
