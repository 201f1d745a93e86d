/** @file
  Prelude's main routine: the first entry from the reset-vector code, the
  two re-entry calls after migration to permanent memory, and the hand-off
  to the DXE phase.
**/
#include "../PeiMain.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/TemporaryRamDone.h>

// Carries the foundation from first entry to the DXE phase, on a private record that lives on the
// stack of PreludeMain. The first entry builds that record, its arrays and the PPI database, then
// dispatches PEIMs. After migration PreludeMain is entered again with the moved record:
// RebaseAfterMigration repairs its pointers and calls PreludeMain once more, perhaps in a shadowed
// copy, which takes its own copy of the record, announces permanent memory and goes on
// dispatching. When dispatching returns, HandOffToDxe passes the HOB list on. This template is
// copied into each record, so the running table can be changed.
extern "C" CONST EFI_PEI_SERVICES  gPreludeServicesTemplate = {
  {
    PEI_SERVICES_SIGNATURE,
    PEI_SERVICES_REVISION,
    sizeof (EFI_PEI_SERVICES),
    0,
    0
  },
  PeiInstallPpi,
  PeiReInstallPpi,
  PeiLocatePpi,
  PeiNotifyPpi,
  PeiGetBootMode,
  PeiSetBootMode,
  PeiGetHobList,
  PeiCreateHob,
  PeiFfsFindNextVolume,
  PeiFfsFindNextFile,
  PeiFfsFindSectionData,
  PeiInstallPeiMemory,
  PeiAllocatePages,
  PeiAllocatePool,
  PeiCopyMem,
  PeiSetMem,
  PeiReportStatusCode,
  PeiResetSystem,
  &gPreludeDefaultCpuIoPpi,
  &gPreludeDefaultPciCfg2Ppi,
  PeiFfsFindFileByName,
  PeiFfsGetFileInfo,
  PeiFfsGetVolumeInfo,
  PeiRegisterForShadow,
  PeiFindSectionData3,
  PeiFfsGetFileInfo2,
  PeiResetSystem2
};

// A list of one, ended by its own terminate flag. The database stores the address of the
// descriptor rather than a copy, so it must outlive the call that installs it. It has no
// interface: a notify learns all it needs from the GUID.
static EFI_PEI_PPI_DESCRIPTOR  mMemoryDiscoveredPpi = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiPeiMemoryDiscoveredPpiGuid,
  NULL
};

// Both callers run this right after SetPeiServicesTablePointer, and so once on every pass through
// PreludeMain or RebaseAfterMigration.
extern "C" VOID
PreludeLibraryConstructors (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DebugPortLibConstructor ();
}

[[noreturn]] static VOID
StopForever (
  VOID
  )
{
  // The outer loop keeps the promise of not returning even if DeadLoop comes back.
  for ( ; ;) {
    DeadLoop ();
  }
}

///
/// Pool of Size bytes from the foundation's own service, or NULL.
///
static VOID *
AllocatePlainPool (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN UINTN                        Size
  )
{
  VOID  *Buffer = nullptr;

  // The services find the private record from this pointer, so it has to be the address of the Ps
  // field inside the record, not of a copy.
  if (EFI_ERROR (PeiAllocatePool ((CONST EFI_PEI_SERVICES **) &Private->Ps, Size, &Buffer))) {
    return nullptr;
  }

  return Buffer;
}

static VOID *
AllocateZeroedPool (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN UINTN                        Size
  )
{
  VOID  *Buffer = AllocatePlainPool (Private, Size);

  if (Buffer != nullptr) {
    ZeroMem (Buffer, Size);
  }

  return Buffer;
}

///
/// The arrays of the private data, in the foundation's pool. Every one is
/// needed to go on; a failure is fatal.
///
static VOID
AllocatePrivateArrays (
  IN OUT PEI_FOUNDATION_PRIVATE_DATA  &PrivateData
  )
{
  // The slots must exist before the first PPI or notify is stored. Lookups before that are
  // harmless, because PpiListEnd is still zero and PeiLocatePpi then reads no slot.
  PrivateData.PpiData.PpiListPtrs = (PEI_PPI_LIST_POINTERS *) AllocateZeroedPool (
                                                                 &PrivateData,
                                                                 sizeof (PEI_PPI_LIST_POINTERS) * PEI_FOUNDATION_MAX_PPI
                                                                 );
  ASSERT (PrivateData.PpiData.PpiListPtrs != NULL);

  PrivateData.Fv = (PEI_FOUNDATION_FV_RECORD *) AllocateZeroedPool (
                                                  &PrivateData,
                                                  sizeof (PEI_FOUNDATION_FV_RECORD) * PEI_FOUNDATION_MAX_FV
                                                  );
  ASSERT (PrivateData.Fv != NULL);

  if (PrivateData.Fv == nullptr) {
    // Without assertions: the slices below would have nowhere to go.
    StopForever ();
  }

  // One block serves all volumes, with PEI_FOUNDATION_MAX_PEIM entries for each; Fv[0] holds its
  // start. The handle block below is laid out the same way.
  PrivateData.Fv[0].PeimState = (UINT8 *) AllocateZeroedPool (
                                            &PrivateData,
                                            sizeof (UINT8) * PEI_FOUNDATION_MAX_PEIM * PEI_FOUNDATION_MAX_FV
                                            );
  ASSERT (PrivateData.Fv[0].PeimState != NULL);

  PrivateData.Fv[0].FvFileHandles = (EFI_PEI_FILE_HANDLE *) AllocateZeroedPool (
                                                              &PrivateData,
                                                              sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM * PEI_FOUNDATION_MAX_FV
                                                              );
  ASSERT (PrivateData.Fv[0].FvFileHandles != NULL);

  // Each slice starts where the previous one ends, so Fv[2] begins 2 * PEI_FOUNDATION_MAX_PEIM
  // entries into the block. Going upward matters, since each step reads the pointer set by the one
  // before.
  for (UINTN Index = 1; Index < PEI_FOUNDATION_MAX_FV; Index++) {
    PrivateData.Fv[Index].PeimState     = PrivateData.Fv[Index - 1].PeimState + PEI_FOUNDATION_MAX_PEIM;
    PrivateData.Fv[Index].FvFileHandles = PrivateData.Fv[Index - 1].FvFileHandles + PEI_FOUNDATION_MAX_PEIM;
  }

  PrivateData.UnknownFvInfo = (PEI_FOUNDATION_UNKNOWN_FV_RECORD *) AllocateZeroedPool (
                                                                     &PrivateData,
                                                                     sizeof (PEI_FOUNDATION_UNKNOWN_FV_RECORD) * PEI_FOUNDATION_MAX_FV
                                                                     );
  ASSERT (PrivateData.UnknownFvInfo != NULL);

  PrivateData.CurrentFvFileHandles = (EFI_PEI_FILE_HANDLE *) AllocateZeroedPool (
                                                               &PrivateData,
                                                               sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM
                                                               );
  ASSERT (PrivateData.CurrentFvFileHandles != NULL);

  // This array and FileHandles are not zeroed: an entry means nothing until it has been written.
  PrivateData.FileGuid = (EFI_GUID *) AllocatePlainPool (&PrivateData, sizeof (EFI_GUID) * PEI_FOUNDATION_MAX_PEIM);
  ASSERT (PrivateData.FileGuid != NULL);

  PrivateData.FileHandles = (EFI_PEI_FILE_HANDLE *) AllocatePlainPool (
                                                      &PrivateData,
                                                      sizeof (EFI_PEI_FILE_HANDLE) * (PEI_FOUNDATION_MAX_PEIM + 1)
                                                      );
  ASSERT (PrivateData.FileHandles != NULL);
}

// Reads the mode from the hand-off HOB, so HobList must already point at the list's present place.
static EFI_BOOT_MODE
BootModeOf (
  IN CONST PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return Private->HobList.HandoffInformationTable->BootMode;
}

///
/// First re-entry call: the private data was moved with the stack; rebase
/// what it holds of the moved heap, repair the hand-off HOB and continue in
/// the PreludeMain that is to run from now on. Never returns.
///
[[noreturn]] static VOID
RebaseAfterMigration (
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList,
  IN PEI_FOUNDATION_PRIVATE_DATA   *Private
  )
{
  UINTN    Offset   = Private->HeapOffset;
  BOOLEAN  Positive = Private->HeapOffsetPositive;

  // Ps and CpuIo point into the record itself, which moved with the stack and not with the heap.
  // They are therefore set afresh instead of being shifted by the heap offset.
  Private->Ps    = &Private->ServiceTableShadow;
  Private->CpuIo = &Private->ServiceTableShadow.CpuIo;

  // These blocks came from the temporary heap and share its offset. Each pointer may be moved just
  // once, and Fv has to be moved before the loop below reaches through it.
  Private->HobList.Raw          = PeiFoundationMovePointer (Private->HobList.Raw, Offset, Positive);
  Private->Fv                   = PeiFoundationMovePointer (Private->Fv, Offset, Positive);
  Private->UnknownFvInfo        = PeiFoundationMovePointer (Private->UnknownFvInfo, Offset, Positive);
  Private->CurrentFvFileHandles = PeiFoundationMovePointer (Private->CurrentFvFileHandles, Offset, Positive);
  Private->PpiData.PpiListPtrs  = PeiFoundationMovePointer (Private->PpiData.PpiListPtrs, Offset, Positive);

  // The records were copied with the heap, but the slice pointers inside them still hold old
  // addresses, so every one is shifted separately.
  for (UINTN Index = 0; Index < PEI_FOUNDATION_MAX_FV; Index++) {
    Private->Fv[Index].PeimState     = PeiFoundationMovePointer (Private->Fv[Index].PeimState, Offset, Positive);
    Private->Fv[Index].FvFileHandles = PeiFoundationMovePointer (Private->Fv[Index].FvFileHandles, Offset, Positive);
  }

  Private->FileHandles = PeiFoundationMovePointer (Private->FileHandles, Offset, Positive);
  Private->FileGuid    = PeiFoundationMovePointer (Private->FileGuid, Offset, Positive);

  // The library's pointer still leads to the record's old place; it is replaced before the
  // constructors and later service calls can use it.
  SetPeiServicesTablePointer ((CONST EFI_PEI_SERVICES **) &Private->Ps);
  PreludeLibraryConstructors ((CONST EFI_PEI_SERVICES **) &Private->Ps);

  EFI_HOB_HANDOFF_INFO_TABLE  *HandOffHob = Private->HobList.HandoffInformationTable;

  // The end of the list moves with the heap, while the memory limits now describe permanent
  // memory. Free memory starts just past the 8-byte end-of-list header: a list end moved to 0x6000
  // gives a free bottom of 0x6008.
  HandOffHob->EfiEndOfHobList     = PeiFoundationMove ((UINTN) HandOffHob->EfiEndOfHobList, Offset, Positive);
  HandOffHob->EfiMemoryTop        = Private->PhysicalMemoryBegin + Private->PhysicalMemoryLength;
  HandOffHob->EfiMemoryBottom     = Private->PhysicalMemoryBegin;
  HandOffHob->EfiFreeMemoryTop    = Private->FreePhysicalMemoryTop;
  HandOffHob->EfiFreeMemoryBottom = HandOffHob->EfiEndOfHobList + sizeof (EFI_HOB_GENERIC_HEADER);

  // Needs PpiListPtrs already moved, and SecCoreData still describing temporary RAM, because each
  // descriptor is matched against the ranges it occupied before migration.
  ConvertPpiPointers (SecCoreData, Private);

  // PreludeMain copies this record on the next call, so both flags carry over into it.
  Private->PeiMemoryInstalled    = TRUE;
  Private->PeimDispatcherReenter = TRUE;

  BOOLEAN  S3Resume = (BOOLEAN) (BootModeOf (Private) == BOOT_ON_S3_RESUME);

  if ((FixedPcdGet64 (PcdLoadModuleAtFixAddressEnable) != 0) && !S3Resume) {
    // The shift divides by 64, the bits in one UINT64, and the added word covers a remainder. 100
    // pages give 1 + 1 = 2 words, or 128 bits; 128 pages give 3 words.
    Private->PeiCodeUsageBitmap = (UINT64 *) AllocateZeroedPool (
                                               Private,
                                               sizeof (UINT64) * ((FixedPcdGet8 (PcdLoadFixAddressBootTimeCodePageNumber) >> 6) + 1)
                                               );
  }

  // A non-null value also marks this step as done: PreludeMain tests it to tell the second
  // re-entry from the first. It must be set before the call below, or the rebase would run again
  // on moved pointers.
  Private->ShadowedPreludeMain = PreludeMain;

  // S3 resume has its own setting, so shadowing can differ between a resume and the other boot
  // modes.
  BOOLEAN  ContinueFromCopy = S3Resume ? FixedPcdGetBool (PcdShadowPeimOnS3Boot) : FixedPcdGetBool (PcdShadowPeimOnBoot);

  if (ContinueFromCopy) {
    Private->ShadowedPreludeMain = ShadowPrelude (Private);
  }

  Private->ShadowedPreludeMain (SecCoreData, PpiList, Private);

  ASSERT (FALSE);
  StopForever ();
}

///
/// Calls the DXE IPL with the HOB list. Never returns.
///
[[noreturn]] static VOID
HandOffToDxe (
  IN PEI_FOUNDATION_PRIVATE_DATA  &PrivateData
  )
{
  // On S3 resume the hand-off may happen without permanent memory installed; in every other mode
  // it is required.
  if (BootModeOf (&PrivateData) != BOOT_ON_S3_RESUME) {
    ASSERT (PrivateData.PeiMemoryInstalled == TRUE);
  }

  EFI_DXE_IPL_PPI  *TempPtr = nullptr;
  EFI_STATUS       Status   = PeiLocatePpi (
                                (CONST EFI_PEI_SERVICES **) &PrivateData.Ps,
                                &gEfiDxeIplPpiGuid,
                                0,
                                nullptr,
                                (VOID **) &TempPtr
                                );

  ASSERT_EFI_ERROR (Status);
  // Still needed where assertions are compiled out: without the PPI there is nothing to call, so
  // the failure is reported and the boot stops here.
  if (EFI_ERROR (Status)) {
    REPORT_STATUS_CODE (
      EFI_ERROR_CODE | EFI_ERROR_MAJOR,
      (EFI_SOFTWARE_PEI_CORE | EFI_SW_PEI_CORE_EC_DXEIPL_NOT_FOUND)
      );
    StopForever ();
  }

  DEBUG ((DEBUG_INFO, "DXE IPL Entry\n"));
  // Entry is not expected to come back. If it does, even with success, the foundation has nothing
  // left to run and stops.
  Status = TempPtr->Entry (TempPtr, &PrivateData.Ps, PrivateData.HobList);

  ASSERT_EFI_ERROR (Status);
  StopForever ();
}

///
/// The services template copied over the table of a copied private record,
/// so that every service leads into the code now running; the CPU I/O and
/// PCI configuration slots keep what platform PEIMs put there.
///
static VOID
RefreshServiceTable (
  IN OUT PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  // Both slots are saved first because the copy overwrites the whole table, which would put the
  // default PPIs back.
  EFI_PEI_CPU_IO_PPI    *CpuIo  = Private->ServiceTableShadow.CpuIo;
  EFI_PEI_PCI_CFG2_PPI  *PciCfg = Private->ServiceTableShadow.PciCfg;

  CopyMem (&Private->ServiceTableShadow, &gPreludeServicesTemplate, sizeof (EFI_PEI_SERVICES));
  Private->ServiceTableShadow.CpuIo  = CpuIo;
  Private->ServiceTableShadow.PciCfg = PciCfg;
}

///
/// After the second re-entry call: tell the platform temporary RAM is done
/// with, announce permanent memory and run the notifies that wait for it.
///
static VOID
AnnouncePermanentMemory (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  CONST EFI_PEI_SERVICES          **PeiServices = (CONST EFI_PEI_SERVICES **) &Private->Ps;
  EFI_PEI_TEMPORARY_RAM_DONE_PPI  *TemporaryRamDonePpi;

  // The PPI is optional; a platform that does not install it simply gets no call.
  if (!EFI_ERROR (PeiLocatePpi (PeiServices, &gEfiTemporaryRamDonePpiGuid, 0, nullptr, (VOID **) &TemporaryRamDonePpi))) {
    TemporaryRamDonePpi->TemporaryRamDone ();
  }

  // Installing calls the matching callback notifies at once. Dispatch notifies are left waiting,
  // which is why ProcessPendingNotifies follows.
  EFI_STATUS  Status = PeiInstallPpi (PeiServices, &mMemoryDiscoveredPpi);

  ASSERT_EFI_ERROR (Status);
  ProcessPendingNotifies (Private);
}

// OldCoreData selects the path. NULL is the first entry; a record whose ShadowedPreludeMain is
// NULL is the first re-entry; a record with it set is the second.
extern "C" VOID EFIAPI
PreludeMain (
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList,
  IN VOID                          *OldCoreData
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  PrivateData;
  EFI_SEC_PEI_HAND_OFF         NewSecCoreData;
  PEI_FOUNDATION_PRIVATE_DATA  *OldCore = (PEI_FOUNDATION_PRIVATE_DATA *) OldCoreData;

  // The call does not return, so the code below sees either no old record or one that is already
  // rebased.
  if ((OldCore != nullptr) && (OldCore->ShadowedPreludeMain == nullptr)) {
    RebaseAfterMigration (SecCoreData, PpiList, OldCore);
  }

  if (OldCore != nullptr) {
    // Second re-entry call: from here on the copies on this stack are used.
    CopyMem (&NewSecCoreData, SecCoreData, sizeof (NewSecCoreData));
    SecCoreData = &NewSecCoreData;
    CopyMem (&PrivateData, OldCore, sizeof (PrivateData));
    RefreshServiceTable (&PrivateData);
  } else {
    // Zero is a meaningful start: ShadowedPreludeMain must be NULL for the first re-entry to be
    // recognised, and PpiListEnd must be 0 for an empty database.
    ZeroMem (&PrivateData, sizeof (PrivateData));
    PrivateData.Signature = PEI_FOUNDATION_SIGNATURE;
    CopyMem (&PrivateData.ServiceTableShadow, &gPreludeServicesTemplate, sizeof (EFI_PEI_SERVICES));
  }

  // After a copy these two still point into the old record, so they are aimed at this one on both
  // paths.
  PrivateData.Ps    = &PrivateData.ServiceTableShadow;
  PrivateData.CpuIo = &PrivateData.ServiceTableShadow.CpuIo;

  CONST EFI_PEI_SERVICES  **PeiServices = (CONST EFI_PEI_SERVICES **) &PrivateData.Ps;

  SetPeiServicesTablePointer (PeiServices);
  PreludeLibraryConstructors (PeiServices);

  // Memory services come first, since the arrays are taken from the pool. On re-entry the arrays
  // exist already and the copied record holds their rebased addresses.
  InitializeMemoryServices (&PrivateData, SecCoreData, OldCore);
  if (OldCore == nullptr) {
    AllocatePrivateArrays (PrivateData);
  }

  // Sets the notify boundaries on first entry only; with an old record it leaves the database as
  // copied.
  InitPpiDatabase (&PrivateData, OldCore);
  InitSecurityServices (&PrivateData, OldCore);

  if (OldCore == nullptr) {
    PrivateData.PeimDispatcherReenter = FALSE;
    PeiInitializeFv (&PrivateData, SecCoreData);
  } else {
    PeiReinitializeFv (&PrivateData);
  }

  InitImageServices (&PrivateData, OldCore);

  if (OldCore == nullptr) {
    REPORT_STATUS_CODE (EFI_PROGRESS_CODE, (EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT));

    // The list is optional and is installed only on first entry; later passes find its descriptors
    // in the database they inherit.
    if (PpiList != NULL) {
      EFI_STATUS  Status = PeiInstallPpi (PeiServices, PpiList);

      ASSERT_EFI_ERROR (Status);
    }
  } else {
    AnnouncePermanentMemory (&PrivateData);
  }

  DispatchPeims (SecCoreData, &PrivateData);
  HandOffToDxe (PrivateData);
}
