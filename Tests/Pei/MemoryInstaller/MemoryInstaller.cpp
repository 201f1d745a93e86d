// Test PEIM of the QEMU boot, until the platform module exists: reads the
// low memory size from CMOS, describes low memory with resource HOBs and
// installs the top 64 MiB below 4 GiB's low-memory end as permanent memory.
#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesLib.h>

namespace {

constexpr UINT64  kPermanentMemorySize = 64 * 1024 * 1024;

UINT8
ReadCmos (
  UINT8  Index
  )
{
  IoWrite8 (0x70, Index);
  return IoRead8 (0x71);
}

// CMOS 0x34/0x35: memory above 16 MiB in 64-KiB units; 0x30/0x31: memory
// above 1 MiB in KiB (used when the first is 0).
UINT64
LowMemoryTop (
  VOID
  )
{
  UINT64  Above16M = ((UINT64) ReadCmos (0x35) << 8) | ReadCmos (0x34);

  if (Above16M != 0) {
    return (Above16M << 16) + 16 * 1024 * 1024;
  }

  UINT64  Above1M = ((UINT64) ReadCmos (0x31) << 8) | ReadCmos (0x30);

  return (Above1M << 10) + 1024 * 1024;
}

}  // namespace

extern "C" {

VOID EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  RunLibraryConstructors (FileHandle, PeiServices, DebugPortLibConstructor);
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  UINT64  Top  = LowMemoryTop ();
  UINT64  Base = Top - kPermanentMemorySize;

  DEBUG ((DEBUG_INFO, "QuilTestPeim: MemoryInstaller entered, low memory ends at 0x%Lx\n", Top));
  EFI_RESOURCE_ATTRIBUTE_TYPE  Attributes = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                           EFI_RESOURCE_ATTRIBUTE_TESTED;

  BuildResourceDescriptorHob (EFI_RESOURCE_SYSTEM_MEMORY, Attributes, 0, 0xA0000);
  BuildResourceDescriptorHob (EFI_RESOURCE_SYSTEM_MEMORY, Attributes, 0x100000, Top - 0x100000);
  return PeiServicesInstallPeiMemory (Base, kPermanentMemorySize);
}

}
