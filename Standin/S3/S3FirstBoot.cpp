// The first boot of an S3 round trip: what the firmware's DXE-phase S3 saver
// and the operating system would leave for the wake, then the suspend.
//
// The saver's part: an ACPI S3 context, a FACS whose waking vector is one
// of this image's stubs, a boot-script executor copied into a page of its
// own, its stack, and the lock boxes of all of these in the store at its
// fixed address (written here from the store's layout, independently of the
// system's lock-box library). The operating system's part: a megabyte of RAM
// at 64 MiB filled with a pattern, one more page kept in an in-place lock
// box, and the suspend through the PM control register. The records, the
// executor page and the kept page are cleared once saved (memory the OS has
// since reused), so only the resume's in-place restores bring them back.
#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Library/PcdLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Guid/AcpiS3Context.h>
#include <Guid/BootScriptExecutorVariable.h>
#include <IndustryStandard/AcpiFacs.h>

#include "S3StandIn.h"
#include "WakeStubs.h"

namespace {

// The store's layout as the saving side writes it.
#pragma pack(push, 1)
struct SAVED_LOCK_BOX {
  EFI_GUID    Guid;
  UINT64      From;         // restored in place to here
  UINT64      Copy;         // the saved bytes
  UINT32      Size;
  UINT64      Attributes;
};
#pragma pack(pop)
static_assert (sizeof (SAVED_LOCK_BOX) == 44, "lock-box slot");

constexpr UINT32  kStoreSignature = SIGNATURE_32 ('L', 'B', 'G', 'S');
constexpr UINTN   kStoreHeader    = 12;
constexpr UINT64  kRestoreInPlace = 1;
constexpr UINT64  kMarkedRamBase  = 0x4000000;  // 64 MiB: the OS's RAM on both boots
constexpr UINT64  kMarkedRamSize  = 0x100000;
constexpr UINT32  kMarkedRamSeed  = 0x53335241;
constexpr UINT32  kKeptSeed       = 0x4B455054;
constexpr UINTN   kPage           = 0x1000;
constexpr UINTN   kExecutorStackPages = 4;

// The kept page's lock box.
constexpr EFI_GUID  kKeptPageGuid = { 0x4B455054, 0x5333, 0x4F53, { 0x53, 0x54, 0x41, 0x4E, 0x44, 0x49, 0x4E, 0x31 } };

// The PM control register: SLP_TYP 1 (QEMU's S3) with SLP_EN.
constexpr UINT16  kSuspendToRam = (1 << 10) | (1 << 13);

// What the saver leaves: where each record lives, and its saved copy.
struct SAVED_RECORDS {
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE    *Facs;
  ACPI_S3_CONTEXT                             *Context;
  UINT64                                      ContextCopy;
  UINT64                                      *ContextAddress;   // the 8-byte lock box's copy
  UINT64                                      Executor;
  UINT64                                      ExecutorCopy;
  UINT64                                      *VariableAddress;  // the 8-byte lock box's copy
  UINT64                                      Kept;
  UINT64                                      KeptCopy;
};

UINT32
Pattern (
  UINT32  &State
  )
{
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

VOID
FillPattern (
  UINT64  Base,
  UINT64  Size,
  UINT32  Seed
  )
{
  UINT32  *Word = (UINT32 *) (UINTN) Base;

  for (UINT64 Index = 0; Index < Size / 4; Index++) {
    Word[Index] = Pattern (Seed);
  }
}

BOOLEAN
MarkedRamIsThere (
  VOID
  )
{
  UINT32        Seed  = kMarkedRamSeed;
  const UINT32  *Word = (const UINT32 *) (UINTN) kMarkedRamBase;

  for (UINTN Index = 0; Index < 64; Index++) {
    if (Word[Index] != Pattern (Seed)) {
      return FALSE;
    }
  }

  return TRUE;
}

// 32 or 64 from the fw_cfg file; 0 when no round trip is asked for.
UINTN
WakeForm (
  VOID
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  CHAR8                 Text[2] = { 0, 0 };

  if (EFI_ERROR (QemuFwCfgFindFile ("opt/quil/S3Wake", &Item, &Size)) || (Size < 2) || (Size > 3)) {
    return 0;
  }

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (sizeof (Text), Text);
  if ((Text[0] == '3') && (Text[1] == '2')) {
    return 32;
  }

  return ((Text[0] == '6') && (Text[1] == '4')) ? 64 : 0;
}

UINT64
AllocateNvs (
  UINTN  Pages
  )
{
  EFI_PHYSICAL_ADDRESS  Memory = 0;
  EFI_STATUS            Status = PeiServicesAllocatePages (EfiACPIMemoryNVS, Pages, &Memory);

  ASSERT_EFI_ERROR (Status);
  ZeroMem ((VOID *) (UINTN) Memory, Pages * kPage);
  return Memory;
}

// The FACS, the ACPI S3 context and the executor, each with its saved copy.
SAVED_RECORDS
SaveResumeRecords (
  UINTN  Form
  )
{
  SAVED_RECORDS  R;
  UINT64         Records = AllocateNvs (1);
  UINT64         Copies  = AllocateNvs (1);
  UINT64         Stack   = AllocateNvs (kExecutorStackPages);

  R.Facs            = (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *) (UINTN) Records;
  R.Context         = (ACPI_S3_CONTEXT *) (UINTN) (Records + 0x100);
  R.ContextAddress  = (UINT64 *) (UINTN) (Copies + 0x100);
  R.VariableAddress = (UINT64 *) (UINTN) (Copies + 0x108);
  R.ContextCopy     = Copies + 0x200;
  R.Executor        = AllocateNvs (1);
  R.ExecutorCopy    = AllocateNvs (1);
  R.Kept            = AllocateNvs (1);
  R.KeptCopy        = AllocateNvs (1);

  R.Facs->Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  R.Facs->Length    = sizeof (*R.Facs);
  R.Facs->Version   = 2;
  if (Form == 64) {
    R.Facs->Flags                 = EFI_ACPI_64BIT_WAKE_SUPPORTED_F;
    R.Facs->OspmFlags             = EFI_ACPI_OSPM_64BIT_WAKE_F;
    R.Facs->XFirmwareWakingVector = (UINTN) S3WakeStub64;
  } else {
    R.Facs->XFirmwareWakingVector = (UINTN) S3WakeStub32;
  }

  R.Context->AcpiFacsTable       = (UINTN) R.Facs;
  R.Context->BootScriptStackBase = Stack;
  R.Context->BootScriptStackSize = kExecutorStackPages * kPage;
  CopyMem ((VOID *) (UINTN) R.ContextCopy, R.Context, sizeof (*R.Context));
  *R.ContextAddress = (UINTN) R.Context;

  UINT64  VariableOffset = (UINT64) (S3ExecutorBlobVariable - S3ExecutorBlobStart);
  CopyMem ((VOID *) (UINTN) R.ExecutorCopy, S3ExecutorBlobStart, (UINTN) (S3ExecutorBlobEnd - S3ExecutorBlobStart));
  *(UINT64 *) (UINTN) (R.ExecutorCopy + VariableOffset) = R.Executor;
  *R.VariableAddress = R.Executor + VariableOffset;

  FillPattern (R.KeptCopy, kPage, kKeptSeed);
  return R;
}

// The lock boxes of the records, in the store at its fixed address.
VOID
SaveLockBoxes (
  const SAVED_RECORDS  &R
  )
{
  const SAVED_LOCK_BOX  Boxes[] = {
    { AcpiVariableLockBoxGuid,               0,                    (UINTN) R.ContextAddress,  8,                        0               },
    { AcpiS3ContextLockBoxGuid,              (UINTN) R.Context,    R.ContextCopy,             sizeof (ACPI_S3_CONTEXT), kRestoreInPlace },
    { BootScriptExecutorVariableLockBoxGuid, 0,                    (UINTN) R.VariableAddress, 8,                        0               },
    { BootScriptExecutorContextLockBoxGuid,  R.Executor,           R.ExecutorCopy,            (UINT32) kPage,           kRestoreInPlace },
    { kKeptPageGuid,                          R.Kept,               R.KeptCopy,                (UINT32) kPage,           kRestoreInPlace },
  };
  UINT8  *Store = (UINT8 *) (UINTN) FixedPcdGet32 (PcdLockBoxStorageBase);

  ZeroMem (Store, FixedPcdGet32 (PcdLockBoxStorageSize));
  *(UINT32 *) Store = kStoreSignature;
  CopyMem (Store + kStoreHeader, Boxes, sizeof (Boxes));
}

// The power-management I/O base the platform module programmed.
UINT16
PmBase (
  VOID
  )
{
  UINT16  HostBridge = PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 2));
  UINTN   Register   = (HostBridge == 0x29C0) ? PCI_LIB_ADDRESS (0, 0x1F, 0, 0x40) : PCI_LIB_ADDRESS (0, 1, 3, 0x40);

  return (UINT16) (PciRead32 (Register) & 0xFFC0);
}

VOID EFIAPI
SuspendIfAsked (
  VOID
  )
{
  UINTN  Form = WakeForm ();

  if (Form == 0) {
    return;
  }

  if (MarkedRamIsThere ()) {
    DEBUG ((DEBUG_ERROR, "S3-FIRSTBOOT marked RAM found: this boot follows the wake\n"));
    return;
  }

  SAVED_RECORDS  R = SaveResumeRecords (Form);
  SaveLockBoxes (R);
  FillPattern (kMarkedRamBase, kMarkedRamSize, kMarkedRamSeed);
  S3WakeParameters[0] = kMarkedRamBase;
  S3WakeParameters[1] = kMarkedRamSize;
  S3WakeParameters[2] = R.Kept;
  S3WakeParameters[3] = kPage;
  S3WakeParameters[4] = R.Executor + (UINT64) (S3ExecutorBlobMarker - S3ExecutorBlobStart);

  // Reused by the OS since: only the restores bring these back.
  ZeroMem (R.Context, sizeof (*R.Context));
  ZeroMem ((VOID *) (UINTN) R.Executor, kPage);
  ZeroMem ((VOID *) (UINTN) R.Kept, kPage);

  DEBUG ((
    DEBUG_ERROR,
    "S3-FIRSTBOOT form=%u facs=0x%lx vector=0x%lx executor=0x%lx RAMSUM=%08X SAVEDSUM=%08X\n",
    (UINT32) Form,
    (UINT64) (UINTN) R.Facs,
    R.Facs->XFirmwareWakingVector,
    R.Executor,
    S3RegionSum (kMarkedRamBase, kMarkedRamSize),
    S3RegionSum (R.KeptCopy, kPage)
    ));

  UINT16  Port = PmBase () + 4;
  DEBUG ((DEBUG_ERROR, "S3-FIRSTBOOT suspending through port 0x%x\n", Port));
  DisableInterrupts ();
  IoWrite16 (Port, kSuspendToRam);
  for ( ; ;) {
    HaltCpu ();
  }
}

QUIL_S3_OS_STAND_IN_PPI  mOsStandIn = { SuspendIfAsked };

EFI_PEI_PPI_DESCRIPTOR  mOsStandInList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gQuilS3OsStandInPpiGuid,
  &mOsStandIn
};

}  // namespace

extern "C" {

VOID EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DebugPortLibConstructor ();
  RETURN_STATUS  Status = QemuFwCfgInitialize ();

  ASSERT_RETURN_ERROR (Status);
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return PeiServicesInstallPpi (&mOsStandInList);
}

}
