/** @file
  The built-in self-test (BIST) results of every processor: what the MP
  library recorded, overridden by what the reset-vector code handed over
  through a SEC platform information PPI, into the BIST HOB and this
  module's SEC platform information 2 PPI.
**/
#include "Corewake.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

EFI_SEC_PLATFORM_INFORMATION2_PPI  mSecPlatformInformation2Ppi = { BistPlatformInformation2 };

EFI_PEI_PPI_DESCRIPTOR  mSecPlatformInformation2PpiList = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiSecPlatformInformation2PpiGuid,
  &mSecPlatformInformation2Ppi
};

///
/// Calls a SEC platform information member twice: with size 0, which must
/// answer EFI_BUFFER_TOO_SMALL and the size, then with a buffer of that
/// size. EFI_NOT_FOUND without the PPI; any other failure is a device error.
///
template <typename PPI, typename RECORD>
EFI_STATUS
GetBistFromPpi (
  EFI_GUID                *PpiGuid,
  EFI_STATUS (EFIAPI      *PPI::*Member)(CONST EFI_PEI_SERVICES **, UINT64 *, RECORD *),
  EFI_PEI_PPI_DESCRIPTOR  **Descriptor,
  RECORD                  **Record
  )
{
  PPI         *Ppi;
  // Descriptor may be null. A caller passes it only when it may later replace the PPI, since
  // reinstalling needs the old descriptor.
  EFI_STATUS  Status = PeiServicesLocatePpi (PpiGuid, 0, Descriptor, (VOID **)&Ppi);

  if (Status == EFI_NOT_FOUND) {
    return EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }

  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();
  UINT64                  Size          = 0;

  // Member selects the function pointer inside the PPI structure, so one template serves both PPIs
  // although their records differ in type. Size 0 lets the null buffer pass as a pure size query.
  Status = (Ppi->*Member)(PeiServices, &Size, nullptr);
  // Success here is a failure too: no record was delivered, and there is no size to allocate.
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Size == 0)) {
    return EFI_DEVICE_ERROR;
  }

  *Record = (RECORD *)AllocatePool ((UINTN)Size);
  // The buffer is not freed here or in CollectBistData, which keeps reading the entries inside it
  // until its loop is done.
  if (*Record == nullptr) {
    return EFI_DEVICE_ERROR;
  }

  Status = (Ppi->*Member)(PeiServices, &Size, *Record);
  return EFI_ERROR (Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
BistPlatformInformation2 (
  IN CONST EFI_PEI_SERVICES                 **PeiServices,
  IN OUT UINT64                             *StructureSize,
  OUT EFI_SEC_PLATFORM_INFORMATION_RECORD2  *PlatformInformationRecord2
  )
{
  // The HOB is looked up on each call instead of being remembered, because the HOB list can move
  // when permanent memory is installed.
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (&gEfiSecPlatformInformation2PpiGuid);

  // With no BIST recorded the answer is success and size 0, and the caller's buffer stays
  // untouched, so a caller must look at the size as well as the status.
  if (GuidHob == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }

  UINT64  Needed = GET_GUID_HOB_DATA_SIZE (GuidHob);

  // The record pointer is not touched on this path, so a size query may pass null. With four
  // processors a size of 0 comes back as 328.
  if (*StructureSize < Needed) {
    *StructureSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  *StructureSize = Needed;
  CopyMem (PlatformInformationRecord2, GET_GUID_HOB_DATA (GuidHob), (UINTN)Needed);
  return EFI_SUCCESS;
}

VOID
CollectBistData (
  VOID
  )
{
  UINTN  NumberOfProcessors = 0;

  MpInitLibGetNumberOfProcessors (&NumberOfProcessors, nullptr);

  // The record type already holds one CpuInstance, so the buffer has room for one entry more than
  // there are processors: 72 + 64 * 4 = 328 bytes for four. Readers must take the count from
  // NumberOfCpus, not from the size.
  UINTN                                 RecordSize = sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD2) +
                                                     sizeof (EFI_SEC_PLATFORM_INFORMATION_CPU) * NumberOfProcessors;
  // Zeroed because the loop below sets just two fields of each entry, while the whole buffer,
  // spare entry included, goes into the HOB.
  EFI_SEC_PLATFORM_INFORMATION_RECORD2  *Record2   = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)AllocateZeroPool (RecordSize);

  ASSERT (Record2 != nullptr);
  // Without memory neither the HOB nor the PPI is published, and CorewakeInit still goes on to
  // install the MP services.
  if (Record2 == nullptr) {
    return;
  }

  Record2->NumberOfCpus = (UINT32)NumberOfProcessors;

  //
  // What SEC collected: every processor's record, or the BSP's health alone.
  //
  EFI_PEI_PPI_DESCRIPTOR                *SecDescriptor = nullptr;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2  *SecRecord2    = nullptr;
  // Declared at function level because SecEntries may point to it throughout the loop below.
  EFI_SEC_PLATFORM_INFORMATION_CPU      BspOnly;
  EFI_SEC_PLATFORM_INFORMATION_CPU      *SecEntries = nullptr;
  UINTN                                 SecCount    = 0;
  BOOLEAN                               FromPpi2    = FALSE;

  EFI_STATUS  Status = GetBistFromPpi (
                         &gEfiSecPlatformInformation2PpiGuid,
                         &EFI_SEC_PLATFORM_INFORMATION2_PPI::PlatformInformation2,
                         &SecDescriptor,
                         &SecRecord2
                         );

  if (!EFI_ERROR (Status)) {
    FromPpi2   = TRUE;
    SecEntries = SecRecord2->CpuInstance;
    SecCount   = SecRecord2->NumberOfCpus;
  } else {
    EFI_SEC_PLATFORM_INFORMATION_RECORD  *SecRecord = nullptr;

    Status = GetBistFromPpi (
               &gEfiSecPlatformInformationPpiGuid,
               &EFI_SEC_PLATFORM_INFORMATION_PPI::PlatformInformation,
               nullptr,
               &SecRecord
               );
    if (!EFI_ERROR (Status)) {
      ZeroMem (&BspOnly, sizeof (BspOnly));
      // The older record names no processor, so its health is tied to the APIC ID of the processor
      // running this code, the BSP.
      BspOnly.CpuLocation                           = GetInitialApicId ();
      BspOnly.InfoRecord.x64HealthFlags.Uint32 = SecRecord->x64HealthFlags.Uint32;
      SecEntries                                    = &BspOnly;
      SecCount                                      = 1;
    } else {
      DEBUG ((DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
    }
  }

  for (UINTN Index = 0; Index < NumberOfProcessors; Index++) {
    EFI_PROCESSOR_INFORMATION  Info;
    UINT32                     Health = 0;

    MpInitLibGetProcessorInfo (Index, &Info, &Health);
    for (UINTN Entry = 0; Entry < SecCount; Entry++) {
      EFI_SEC_PLATFORM_INFORMATION_CPU  *CpuInstance = &SecEntries[Entry];

      ASSERT (CpuInstance != NULL);
      // Entries are matched by APIC ID, not by position, as SEC may list processors in another
      // order. The first match wins and replaces the library's value even when it is 0; a
      // processor without a match keeps the library's value.
      if (CpuInstance->CpuLocation == (UINT32)Info.ProcessorId) {
        Health = CpuInstance->InfoRecord.x64HealthFlags.Uint32;
        break;
      }
    }

    // Tested after the override, so an error is reported for the health that goes into the record.
    if (Health != 0) {
      REPORT_STATUS_CODE (COREWAKE_BIST_ERROR_TYPE, COREWAKE_BIST_ERROR_VALUE);
    }

    DEBUG ((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", (UINT32)Info.ProcessorId, Health));
    Record2->CpuInstance[Index].CpuLocation                       = (UINT32)Info.ProcessorId;
    Record2->CpuInstance[Index].InfoRecord.x64HealthFlags.Uint32 = Health;
  }

  // The HOB has to exist before the PPI is installed: installing can run notification callbacks at
  // once, and BistPlatformInformation2 answers from the HOB.
  BuildGuidDataHob (&gEfiSecPlatformInformation2PpiGuid, Record2, RecordSize);

  //
  // A SEC record of fewer processors is replaced by the whole one.
  //
  if (FromPpi2 && (SecCount < NumberOfProcessors)) {
    // The new PPI takes the old one's place, so a lookup of instance 0 finds the whole record. A
    // SEC record of 1 processor out of 4 comes here; one of 4 out of 4 stays, with this PPI added
    // after it.
    Status = PeiServicesReInstallPpi (SecDescriptor, &mSecPlatformInformation2PpiList);
  } else {
    Status = PeiServicesInstallPpi (&mSecPlatformInformation2PpiList);
  }

  ASSERT_EFI_ERROR (Status);
}
