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
struct SavedLockBox {
  EFI_GUID Guid;
  UINT64 From;      // restored in place to here
  UINT64 Copy;      // the saved bytes
  UINT32 Size;
  UINT64 Attributes;
};
#pragma pack(pop)
static_assert(sizeof(SavedLockBox) == 44, "lock-box slot");

constexpr UINT32 kStoreSignature = SIGNATURE_32('L', 'B', 'G', 'S');
constexpr UINT64 kRestoreInPlace = 1;
constexpr UINT64 kMarkedRamBase = 0x4000000;  // 64 MiB: the OS's RAM on both boots
constexpr UINT64 kMarkedRamSize = 0x100000;
constexpr UINT32 kMarkedRamSeed = 0x53335241;
constexpr UINTN kPage = 0x1000;

// The PM control register: SLP_TYP 1 (QEMU's S3) with SLP_EN.
constexpr UINT16 kSuspendToRam = (1 << 10) | (1 << 13);

UINT32 Pattern(UINT32& State) {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

VOID FillPattern(UINT64 Base, UINT64 Size, UINT32 Seed) {
  UINT32* Word = (UINT32*)(UINTN)Base;
  for (UINT64 Index = 0; Index < Size / 4; Index++) {
    Word[Index] = Pattern(Seed);
  }
}

BOOLEAN MarkedRamIsThere(VOID) {
  UINT32 Seed = kMarkedRamSeed;
  const UINT32* Word = (const UINT32*)(UINTN)kMarkedRamBase;
  for (UINTN Index = 0; Index < 64; Index++) {
    if (Word[Index] != Pattern(Seed)) {
      return FALSE;
    }
  }
  return TRUE;
}

// "32" or "64" from the fw_cfg file; 0 when no round trip is asked for.
UINTN WakeForm(VOID) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  CHAR8 Text[3] = {0, 0, 0};
  if (EFI_ERROR(QemuFwCfgFindFile("opt/quil/S3Wake", &Item, &Size)) || (Size < 2) || (Size > 3)) {
    return 0;
  }
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(2, Text);
  if ((Text[0] == '3') && (Text[1] == '2')) return 32;
  if ((Text[0] == '6') && (Text[1] == '4')) return 64;
  return 0;
}

UINT64 AllocateNvs(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = PeiServicesAllocatePages(EfiACPIMemoryNVS, Pages, &Memory);
  ASSERT_EFI_ERROR(Status);
  ZeroMem((VOID*)(UINTN)Memory, Pages * kPage);
  return Memory;
}

// The power-management I/O base the platform module programmed.
UINT16 PmBase(VOID) {
  UINT16 HostBridge = PciRead16(PCI_LIB_ADDRESS(0, 0, 0, 2));
  UINTN Register = (HostBridge == 0x29C0) ? PCI_LIB_ADDRESS(0, 0x1F, 0, 0x40) : PCI_LIB_ADDRESS(0, 1, 3, 0x40);
  return (UINT16)(PciRead32(Register) & 0xFFC0);
}

VOID EFIAPI SuspendIfAsked(VOID) {
  UINTN Form = WakeForm();
  if (Form == 0) {
    return;
  }
  if (MarkedRamIsThere()) {
    DEBUG((DEBUG_ERROR, "S3-FIRSTBOOT marked RAM found: this boot follows the wake\n"));
    return;
  }

  // The saver's records, each where it lives and its saved copy.
  UINT64 Records = AllocateNvs(1);
  UINT64 Copies = AllocateNvs(1);
  UINT64 Executor = AllocateNvs(1);
  UINT64 ExecutorCopy = AllocateNvs(1);
  UINT64 ExecutorStack = AllocateNvs(4);
  UINT64 Kept = AllocateNvs(1);
  UINT64 KeptCopy = AllocateNvs(1);

  auto* Facs = (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*)(UINTN)Records;
  auto* Context = (ACPI_S3_CONTEXT*)(UINTN)(Records + 0x100);
  UINT64* ContextAddress = (UINT64*)(UINTN)(Copies + 0x100);
  UINT64* VariableAddress = (UINT64*)(UINTN)(Copies + 0x108);
  UINT64 ContextCopy = Copies + 0x200;

  Facs->Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  Facs->Length = sizeof(*Facs);
  Facs->Version = 2;
  if (Form == 64) {
    Facs->Flags = EFI_ACPI_64BIT_WAKE_SUPPORTED_F;
    Facs->OspmFlags = EFI_ACPI_OSPM_64BIT_WAKE_F;
    Facs->XFirmwareWakingVector = (UINTN)S3WakeStub64;
  } else {
    Facs->XFirmwareWakingVector = (UINTN)S3WakeStub32;
  }

  Context->AcpiFacsTable = (UINTN)Facs;
  Context->BootScriptStackBase = ExecutorStack;
  Context->BootScriptStackSize = 4 * kPage;
  CopyMem((VOID*)(UINTN)ContextCopy, Context, sizeof(*Context));
  *ContextAddress = (UINTN)Context;

  UINTN BlobSize = (UINTN)(S3ExecutorBlobEnd - S3ExecutorBlobStart);
  CopyMem((VOID*)(UINTN)ExecutorCopy, S3ExecutorBlobStart, BlobSize);
  UINT64 VariableOffset = (UINT64)(S3ExecutorBlobVariable - S3ExecutorBlobStart);
  *(UINT64*)(UINTN)(ExecutorCopy + VariableOffset) = Executor;
  *VariableAddress = Executor + VariableOffset;

  FillPattern(KeptCopy, kPage, 0x4B455054);
  FillPattern(kMarkedRamBase, kMarkedRamSize, kMarkedRamSeed);

  S3WakeParameters[0] = kMarkedRamBase;
  S3WakeParameters[1] = kMarkedRamSize;
  S3WakeParameters[2] = Kept;
  S3WakeParameters[3] = kPage;
  S3WakeParameters[4] = Executor + (UINT64)(S3ExecutorBlobMarker - S3ExecutorBlobStart);

  const SavedLockBox Boxes[] = {
      {gAcpiVariableLockBoxGuid, 0, (UINTN)ContextAddress, 8, 0},
      {gAcpiS3ContextLockBoxGuid, (UINTN)Context, ContextCopy, sizeof(*Context), kRestoreInPlace},
      {gBootScriptExecutorVariableLockBoxGuid, 0, (UINTN)VariableAddress, 8, 0},
      {gBootScriptExecutorContextLockBoxGuid, Executor, ExecutorCopy, (UINT32)kPage, kRestoreInPlace},
      {{0x4B455054, 0x5333, 0x4F53, {0x53, 0x54, 0x41, 0x4E, 0x44, 0x49, 0x4E, 0x31}}, Kept, KeptCopy,
       (UINT32)kPage, kRestoreInPlace},
  };
  UINT8* Store = (UINT8*)(UINTN)FixedPcdGet32(PcdLockBoxStorageBase);
  ZeroMem(Store, FixedPcdGet32(PcdLockBoxStorageSize));
  *(UINT32*)Store = kStoreSignature;
  CopyMem(Store + 12, Boxes, sizeof(Boxes));

  // Reused by the OS since: only the restores bring these back.
  ZeroMem(Context, sizeof(*Context));
  ZeroMem((VOID*)(UINTN)Executor, kPage);
  ZeroMem((VOID*)(UINTN)Kept, kPage);

  DEBUG((DEBUG_ERROR, "S3-FIRSTBOOT form=%u facs=0x%lx vector=0x%lx executor=0x%lx RAMSUM=%08X SAVEDSUM=%08X\n",
         (UINT32)Form, (UINT64)(UINTN)Facs, Facs->XFirmwareWakingVector, Executor,
         S3RegionSum(kMarkedRamBase, kMarkedRamSize), S3RegionSum(KeptCopy, kPage)));

  UINT16 Port = PmBase() + 4;
  DEBUG((DEBUG_ERROR, "S3-FIRSTBOOT suspending through port 0x%x\n", Port));
  DisableInterrupts();
  IoWrite16(Port, kSuspendToRam);
  for (;;) {
    HaltCpu();
  }
}

QUIL_S3_OS_STAND_IN_PPI mOsStandIn = {SuspendIfAsked};
EFI_PEI_PPI_DESCRIPTOR mOsStandInList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &gQuilS3OsStandInPpiGuid, &mOsStandIn};

}  // namespace

extern "C" {

VOID EFIAPI ProcessLibraryConstructorList(IN EFI_PEI_FILE_HANDLE FileHandle,
                                         IN CONST EFI_PEI_SERVICES** PeiServices) {
  DebugPortLibConstructor();
  RETURN_STATUS Status = QemuFwCfgInitialize();
  ASSERT_RETURN_ERROR(Status);
}

EFI_STATUS EFIAPI ProcessModuleEntryPointList(IN EFI_PEI_FILE_HANDLE FileHandle,
                                              IN CONST EFI_PEI_SERVICES** PeiServices) {
  return PeiServicesInstallPpi(&mOsStandInList);
}

}
