/** @file
  The PEIM dispatcher: passes over the known volumes, the a-priori order,
  dependency checks, authentication, loading and entering PEIMs, and the
  re-entry of PEIMs that asked to run again from permanent memory.
**/
#include "Dispatcher.h"

#include "../FwVol/FwVol.h"
#include "../Image/Image.h"
#include "../Security/Security.h"

#include <Library/BaseMemoryLib.h>
#include <Library/ReportStatusCodeLib.h>

//
// A PEIM whose image could not be loaded is not tried on every pass: once
// before permanent memory (it may load there), then never again.
//
#define PEIM_STATE_LOAD_FAILED_BEFORE_MEMORY  0x80
#define PEIM_STATE_LOAD_FAILED                0x81

static CONST EFI_PEI_SERVICES **
ServicesOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return (CONST EFI_PEI_SERVICES **) &Private->Ps;
}

static BOOLEAN
IsS3Resume (
  IN CONST PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return (BOOLEAN) (Private->HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME);
}

///
/// Takes the a-priori files of the volume to the front of the dispatch
/// order. Names that are not in the volume are skipped; a file named twice
/// is taken once.
///
static VOID
OrderByAprioriFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *CoreFvHandle,
  IN UINTN                        FileCount
  )
{
  EFI_PEI_FV_HANDLE    FvHandle    = CoreFvHandle->FvHandle;
  EFI_PEI_FILE_HANDLE  AprioriFile = nullptr;
  VOID                 *List       = nullptr;
  UINTN                ListSize    = 0;
  UINT32               AuthenticationStatus;

  Private->AprioriCount = 0;
  if (EFI_ERROR (CoreFvHandle->FvPpi->FindFileByName (CoreFvHandle->FvPpi, &gEfiPeiAprioriFileNameGuid, &FvHandle, &AprioriFile)) ||
      EFI_ERROR (FindSectionWithSize (Private, EFI_SECTION_RAW, 0, AprioriFile, &List, &ListSize, &AuthenticationStatus)))
  {
    return;
  }

  EFI_PEI_FILE_HANDLE  *Current = Private->CurrentFvFileHandles;

  for (UINTN Index = 0; Index < FileCount; Index++) {
    CopyGuid (&Private->FileGuid[Index], &((CONST EFI_FFS_FILE_HEADER *) Current[Index])->Name);
  }

  UINTN  Taken = 0;

  for (UINTN Entry = 0; Entry < ListSize / sizeof (EFI_GUID); Entry++) {
    EFI_GUID  Name;

    CopyMem (&Name, (UINT8 *) List + Entry * sizeof (EFI_GUID), sizeof (EFI_GUID));
    for (UINTN Index = 0; Index < FileCount; Index++) {
      if ((Current[Index] != nullptr) && CompareGuid (&Private->FileGuid[Index], &Name)) {
        Private->FileHandles[Taken++] = Current[Index];
        Current[Index]                = nullptr;
        break;
      }
    }
  }

  Private->AprioriCount = Taken;
  for (UINTN Index = 0; Index < FileCount; Index++) {
    if (Current[Index] != nullptr) {
      Private->FileHandles[Taken++] = Current[Index];
    }
  }

  Private->FileHandles[Taken] = nullptr;
  CopyMem (Current, Private->FileHandles, sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM);
}

extern "C" VOID
DiscoverPeimsInFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *CoreFvHandle
  )
{
  if (CoreFvHandle->ScanFv) {
    CopyMem (Private->CurrentFvFileHandles, CoreFvHandle->FvFileHandles, sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM);
    // Each volume keeps the count of its own a-priori files.
    Private->AprioriCount = CoreFvHandle->AprioriCount;
    return;
  }

  UINTN                FileCount  = 0;
  EFI_PEI_FILE_HANDLE  FileHandle = nullptr;

  ZeroMem (Private->CurrentFvFileHandles, sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM);
  while (FileCount < PEI_FOUNDATION_MAX_PEIM &&
         !EFI_ERROR (CoreFvHandle->FvPpi->FindFileByType (CoreFvHandle->FvPpi, PEI_FV_FILETYPE_DISPATCHABLE, CoreFvHandle->FvHandle, &FileHandle)))
  {
    Private->CurrentFvFileHandles[FileCount++] = FileHandle;
  }

  OrderByAprioriFile (Private, CoreFvHandle, FileCount);

  CoreFvHandle->ScanFv       = TRUE;
  CoreFvHandle->AprioriCount = Private->AprioriCount;
  CopyMem (CoreFvHandle->FvFileHandles, Private->CurrentFvFileHandles, sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM);
}

extern "C" BOOLEAN
CheckPeimDepex (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINTN                        PeimCount
  )
{
  EFI_FV_FILE_INFO  FileInfo;

  if (EFI_ERROR (GetFileInfoOf (Private, FileHandle, &FileInfo, nullptr))) {
    DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
  } else {
    DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &FileInfo.FileName));
  }

  if (PeimCount < Private->AprioriCount) {
    DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n"));
    return TRUE;
  }

  CONST VOID  *Expression;
  UINTN       Size;

  if (!FindDepexOfFile (Private, FileHandle, &Expression, &Size)) {
    DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }

  return EvaluateDepex (Private, Expression, Size);
}

extern "C" EFI_STATUS EFIAPI
PeiRegisterForShadow (
  IN EFI_PEI_FILE_HANDLE  FileHandle
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PeiFoundationPrivate ();

  if ((FileHandle == nullptr) || (Private->CurrentFileHandle != FileHandle)) {
    return EFI_NOT_FOUND;
  }

  UINT8  *State = &Private->Fv[Private->CurrentPeimFvCount].PeimState[Private->CurrentPeimCount];

  if (*State >= PEIM_STATE_REGISTER_FOR_SHADOW) {
    return EFI_ALREADY_STARTED;
  }

  *State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}

static VOID
ReportPeimProgress (
  IN EFI_STATUS_CODE_VALUE  Value,
  IN EFI_PEI_FILE_HANDLE    FileHandle
  )
{
  REPORT_STATUS_CODE_WITH_EXTENDED_DATA (EFI_PROGRESS_CODE, Value, (VOID *) &FileHandle, sizeof (FileHandle));
}

///
/// Loads, authenticates and enters one PEIM whose dependencies are met.
/// Returns the entry point it was entered at (0 when it was not entered).
///
static EFI_PHYSICAL_ADDRESS
EnterPeim (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT8                        *State
  )
{
  EFI_PHYSICAL_ADDRESS  EntryPoint = 0;
  UINT32                AuthenticationState;
  EFI_STATUS            Status = LoadPeimImage (Private, FileHandle, *State, &EntryPoint, &AuthenticationState);

  if (EFI_ERROR (Status)) {
    *State = Private->PeiMemoryInstalled ? PEIM_STATE_LOAD_FAILED : PEIM_STATE_LOAD_FAILED_BEFORE_MEMORY;
    return 0;
  }

  ReportPeimProgress (EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN, FileHandle);

  Status = AuthenticatePeim (Private, Private->Fv[Private->CurrentPeimFvCount].FvHandle, FileHandle, AuthenticationState);
  if (Status == EFI_SECURITY_VIOLATION) {
    EntryPoint = 0;
  } else {
    *State = PEIM_STATE_DISPATCHED;
    CallPeimEntryPoint ((EFI_PEIM_ENTRY_POINT2) (UINTN) EntryPoint, FileHandle, ServicesOf (Private));
    Private->PeimDispatchOnThisPass = TRUE;
  }

  ReportPeimProgress (EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, FileHandle);
  return EntryPoint;
}

///
/// A PEIM that registered for shadow before memory existed is loaded again
/// into memory and entered there.
///
static VOID
ReenterFromMemory (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT8                        *State
  )
{
  EFI_PHYSICAL_ADDRESS  EntryPoint = 0;
  UINT32                AuthenticationState;

  if (!EFI_ERROR (LoadPeimImage (Private, FileHandle, *State, &EntryPoint, &AuthenticationState))) {
    *State = PEIM_STATE_DONE;
    CallPeimEntryPoint ((EFI_PEIM_ENTRY_POINT2) (UINTN) EntryPoint, FileHandle, ServicesOf (Private));
  }

  ProcessPendingNotifies (Private);
}

///
/// A PEIM that registered for shadow while memory was already there already
/// runs from memory: its entry point is called a second time.
///
static VOID
ReenterInMemory (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN EFI_PHYSICAL_ADDRESS         EntryPoint,
  IN UINT8                        *State
  )
{
  VOID  *PeimEntryPoint = (VOID *) (UINTN) EntryPoint;

  ASSERT (PeimEntryPoint != NULL);
  *State = PEIM_STATE_DONE;
  CallPeimEntryPoint ((EFI_PEIM_ENTRY_POINT2) PeimEntryPoint, FileHandle, ServicesOf (Private));
  ProcessPendingNotifies (Private);
}

static BOOLEAN
MayDispatch (
  IN CONST PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN UINT8                              State
  )
{
  return (BOOLEAN) ((State == PEIM_STATE_NOT_DISPATCHED) ||
                    ((State == PEIM_STATE_LOAD_FAILED_BEFORE_MEMORY) && Private->PeiMemoryInstalled));
}

static VOID
DispatchSlot (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *CoreFvHandle,
  IN UINTN                        PeimCount
  )
{
  EFI_PEI_FILE_HANDLE  FileHandle = Private->CurrentFvFileHandles[PeimCount];
  UINT8                *State     = &CoreFvHandle->PeimState[PeimCount];

  if (!MayDispatch (Private, *State)) {
    return;
  }

  if (!CheckPeimDepex (Private, FileHandle, PeimCount)) {
    Private->PeimNeedingDispatch = TRUE;
    return;
  }

  EFI_FV_FILE_INFO      FileInfo;
  EFI_PHYSICAL_ADDRESS  EntryPoint = 0;
  EFI_STATUS            Status     = GetFileInfoOf (Private, FileHandle, &FileInfo, nullptr);

  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }

  if (FileInfo.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    if (!EFI_ERROR (ProcessFvImageFile (Private, CoreFvHandle, FileHandle))) {
      *State                          = PEIM_STATE_DISPATCHED;
      Private->PeimDispatchOnThisPass = TRUE;
    } else {
      Private->PeimNeedingDispatch = TRUE;
    }
  } else {
    EntryPoint = EnterPeim (Private, FileHandle, State);
  }

  // An InstallPeiMemory made by the PEIM or by a notify it caused is
  // honoured at once.
  SwitchToPermanentMemory (SecCoreData, Private);
  ProcessPendingNotifies (Private);
  SwitchToPermanentMemory (SecCoreData, Private);

  if (Private->PeiMemoryInstalled && (*State == PEIM_STATE_REGISTER_FOR_SHADOW) && !IsS3Resume (Private)) {
    ReenterInMemory (Private, FileHandle, EntryPoint, State);
  }
}

///
/// After migration: the PEIMs that registered for shadow run again from
/// their copies in memory.
///
static VOID
ShadowRegisteredPeims (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  UINTN                SavedFvCount   = Private->CurrentPeimFvCount;
  UINTN                SavedPeimCount = Private->CurrentPeimCount;
  EFI_PEI_FILE_HANDLE  SavedFile      = Private->CurrentFileHandle;

  for (UINTN FvCount = 0; FvCount <= SavedFvCount && FvCount < Private->FvCount; FvCount++) {
    PEI_FOUNDATION_FV_RECORD  *CoreFvHandle = &Private->Fv[FvCount];

    for (UINTN PeimCount = 0; PeimCount < PEI_FOUNDATION_MAX_PEIM && CoreFvHandle->FvFileHandles[PeimCount] != nullptr; PeimCount++) {
      if (CoreFvHandle->PeimState[PeimCount] != PEIM_STATE_REGISTER_FOR_SHADOW) {
        continue;
      }

      Private->CurrentPeimFvCount = FvCount;
      Private->CurrentPeimCount   = PeimCount;
      Private->CurrentFileHandle  = CoreFvHandle->FvFileHandles[PeimCount];
      ReenterFromMemory (Private, Private->CurrentFileHandle, &CoreFvHandle->PeimState[PeimCount]);
    }
  }

  Private->CurrentPeimFvCount = SavedFvCount;
  Private->CurrentPeimCount   = SavedPeimCount;
  Private->CurrentFileHandle  = SavedFile;
}

extern "C" VOID
DispatchPeims (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  // Dispatch notifies of PPIs installed before any PEIM ran (those SEC
  // passed among them, the Security2 PPI for one) fire before the first
  // PEIM, so that none is entered unchecked.
  ProcessPendingNotifies (Private);

  if (Private->PeiMemoryInstalled && !IsS3Resume (Private)) {
    ShadowRegisteredPeims (Private);
  }

  do {
    if (Private->PeimDispatcherReenter) {
      // Resumed after migration: the flags of the pass in progress stand.
      Private->PeimDispatcherReenter = FALSE;
    } else {
      Private->PeimNeedingDispatch    = FALSE;
      Private->PeimDispatchOnThisPass = FALSE;
    }

    for (UINTN FvCount = Private->CurrentPeimFvCount; FvCount < Private->FvCount; FvCount++) {
      PEI_FOUNDATION_FV_RECORD  *CoreFvHandle = &Private->Fv[FvCount];

      ASSERT (CoreFvHandle != NULL);
      if (CoreFvHandle->FvPpi == nullptr) {
        continue;
      }

      Private->CurrentPeimFvCount = FvCount;
      if (Private->CurrentPeimCount == 0) {
        DiscoverPeimsInFv (Private, CoreFvHandle);
      }

      for (UINTN PeimCount = Private->CurrentPeimCount;
           PeimCount < PEI_FOUNDATION_MAX_PEIM && Private->CurrentFvFileHandles[PeimCount] != nullptr;
           PeimCount++)
      {
        Private->CurrentPeimCount  = PeimCount;
        Private->CurrentFileHandle = Private->CurrentFvFileHandles[PeimCount];
        DispatchSlot (SecCoreData, Private, CoreFvHandle, PeimCount);
      }

      Private->CurrentFileHandle = nullptr;
      Private->CurrentPeimCount  = 0;
      ZeroMem (Private->CurrentFvFileHandles, sizeof (EFI_PEI_FILE_HANDLE) * PEI_FOUNDATION_MAX_PEIM);
    }

    Private->CurrentPeimFvCount = 0;
  } while (Private->PeimNeedingDispatch && Private->PeimDispatchOnThisPass);
}
