/** @file
  Firmware-volume services of the foundation: the two FV PPIs, the table of
  known volumes, the FV-information notifies, FV-image files, and the PEI
  services that forward to the FV PPIs.
**/
#include "FwVol.h"

#include "../Dispatcher/Dispatcher.h"
#include "../Security/Security.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>

extern "C" {

// Keeps the table of known firmware volumes and routes requests to the PPI that can read each one.
// An announced volume enters through FvInfoNotify, which records it with its reader or queues it
// until FvFormatPpiNotify sees a reader for its format installed. Recording a volume opens its
// FV-image files, and ProcessFvImageFile announces each inner volume, so the same path runs again
// one level deeper. The PEI services at the end find a record by volume handle or by an address
// inside the volume and call its FvPpi. PeiInitializeFv has to come first, since it puts the boot
// volume in slot 0.
static EFI_STATUS EFIAPI PeiFfsFvPpiProcessVolume (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, VOID *, UINTN, EFI_PEI_FV_HANDLE *);
static EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByType (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_FV_FILETYPE, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *);
static EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByName (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, CONST EFI_GUID *, EFI_PEI_FV_HANDLE *, EFI_PEI_FILE_HANDLE *);
static EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO *);
static EFI_STATUS EFIAPI PeiFfsFvPpiGetVolumeInfo (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FV_HANDLE, EFI_FV_INFO *);
static EFI_STATUS EFIAPI PeiFfsFvPpiFindSectionByType (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE, VOID **);
static EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo2 (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO2 *);
static EFI_STATUS EFIAPI PeiFfsFvPpiFindSectionByType2 (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_SECTION_TYPE, UINTN, EFI_PEI_FILE_HANDLE, VOID **, UINT32 *);
static EFI_STATUS EFIAPI FvInfoNotify (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *);
static EFI_STATUS EFIAPI FvFormatPpiNotify (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *);

}

// A positional initializer: the order has to follow the members of the PPI structure. The
// signature and revision at its end are what IsFvPpiWithSection2 tests.
#define PEI_FW_VOL_PPI_MEMBERS                                                   \
  {                                                                              \
    PeiFfsFvPpiProcessVolume, PeiFfsFvPpiFindFileByType, PeiFfsFvPpiFindFileByName, \
    PeiFfsFvPpiGetFileInfo, PeiFfsFvPpiGetVolumeInfo, PeiFfsFvPpiFindSectionByType, \
    PeiFfsFvPpiGetFileInfo2, PeiFfsFvPpiFindSectionByType2,                       \
    EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION   \
  }

// Both instances share the same functions and differ only in IsFfs3Fv, which the section search
// reads back through This. They are static objects of the foundation's image, so after migration
// the running image has its own pair at other addresses and PeiReinitializeFv has to switch to it.
static PEI_FW_VOL_INSTANCE  mPeiFfs2FwVol = { PEI_FW_VOL_SIGNATURE, FALSE, PEI_FW_VOL_PPI_MEMBERS };
static PEI_FW_VOL_INSTANCE  mPeiFfs3FwVol = { PEI_FW_VOL_SIGNATURE, TRUE, PEI_FW_VOL_PPI_MEMBERS };

// The PPI is published under the file-system GUID itself, so the FileSystemGuid in a volume's
// header serves directly as the key for LocateFvPpi.
static EFI_PEI_PPI_DESCRIPTOR  mPeiFfs2FvPpiList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiFirmwareFileSystem2Guid,
  &mPeiFfs2FwVol.Fv
};

static EFI_PEI_PPI_DESCRIPTOR  mPeiFfs3FvPpiList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiFirmwareFileSystem3Guid,
  &mPeiFfs3FwVol.Fv
};

// Both kinds of announcement reach the same callback, which tells them apart by the descriptor's
// Guid. Only the last entry carries the terminate flag; an entry added behind it would not be
// seen.
static EFI_PEI_NOTIFY_DESCRIPTOR  mNotifyOnFvInfoList[] = {
  {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK,
    &gEfiPeiFirmwareVolumeInfoPpiGuid,
    FvInfoNotify
  },
  {
    (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
    &gEfiPeiFirmwareVolumeInfo2PpiGuid,
    FvInfoNotify
  }
};

/// Queued volumes waiting for a reader: one slot is kept free.
#define PEI_FW_VOL_MAX_QUEUED  (PEI_FOUNDATION_MAX_FV - 1)

// For functions whose signature carries no PeiServices, such as the FV PPI members. The private
// data is recovered from the current services table pointer.
extern "C" PEI_FOUNDATION_PRIVATE_DATA *
PeiFoundationPrivate (
  VOID
  )
{
  return PEI_FOUNDATION_FROM_SERVICES (GetPeiServicesTablePointer ());
}

// The reverse of PEI_FOUNDATION_FROM_SERVICES: the address of the Ps field is what the services
// take as PeiServices, and the private data can be found again from it.
static CONST EFI_PEI_SERVICES **
ServicesOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return (CONST EFI_PEI_SERVICES **) &Private->Ps;
}

// Finds the innermost known volume that holds an address. Nested volumes can lie inside their
// parent's range, so several records may match, and the one with the highest base wins. With an
// outer volume at 0x1000 of length 0x8000 and an inner one at 0x3000 of length 0x2000, address
// 0x3500 gives the inner record and 0x5800 the outer one. Returns null when no volume holds the
// address.
extern "C" PEI_FOUNDATION_FV_RECORD *
FindFvRecordOfFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST VOID                   *Address
  )
{
  PEI_FOUNDATION_FV_RECORD  *Best = nullptr;

  for (UINTN Index = 0; Index < Private->FvCount && Index < PEI_FOUNDATION_MAX_FV; Index++) {
    PEI_FOUNDATION_FV_RECORD  *Record = &Private->Fv[Index];
    UINTN                     Base    = (UINTN) Record->FvHeader;

    // The lower bound is tested first so that the subtraction cannot wrap. Comparing the offset
    // with FvLength also avoids computing Base + FvLength, which could overflow near the top of
    // the address space.
    if ((Record->FvHeader == nullptr) || ((UINTN) Address < Base) ||
        ((UINTN) Address - Base >= Record->FvHeader->FvLength))
    {
      continue;
    }

    if ((Best == nullptr) || (Base > (UINTN) Best->FvHeader)) {
      Best = Record;
    }
  }

  return Best;
}

// Returns a pointer into the table itself, so a change made through it changes the record. A null
// handle matches nothing, not even a record whose handle is null.
extern "C" PEI_FOUNDATION_FV_RECORD *
FindFvRecordOfHandle (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FV_HANDLE            FvHandle
  )
{
  for (UINTN Index = 0; Index < Private->FvCount && Index < PEI_FOUNDATION_MAX_FV; Index++) {
    if ((FvHandle != nullptr) && (Private->Fv[Index].FvHandle == FvHandle)) {
      return &Private->Fv[Index];
    }
  }

  return nullptr;
}

// Tells whether GetFileInfo2 and FindSectionByType2 may be called on a PPI that may come from
// another module. The revision has to match exactly; with any other value the PPI is used only
// through its older members.
extern "C" BOOLEAN
IsFvPpiWithSection2 (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi
  )
{
  return (BOOLEAN) ((FvPpi != nullptr) && (FvPpi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE) &&
                    (FvPpi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION));
}

//
// The FV PPI members.
//

static EFI_STATUS EFIAPI
PeiFfsFvPpiProcessVolume (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN VOID                               *Buffer,
  IN UINTN                              BufferSize,
  OUT EFI_PEI_FV_HANDLE                 *FvHandle
  )
{
  // Null arguments get the same status as a bad volume, so a caller sees one kind of failure here.
  if ((Buffer == NULL) || (FvHandle == nullptr)) {
    return EFI_VOLUME_CORRUPTED;
  }

  // The volume comes from outside: its header must describe a volume that
  // lies inside the buffer it came in before anything walks it.
  if (!IsValidFvHeader ((CONST EFI_FIRMWARE_VOLUME_HEADER *) Buffer, BufferSize)) {
    DEBUG ((DEBUG_ERROR, "Fail to verify FV which address is 0x%11p", Buffer));
    return EFI_VOLUME_CORRUPTED;
  }

  *FvHandle = (EFI_PEI_FV_HANDLE) Buffer;
  // The handle is simply the address of the volume's header. AddProcessedFv relies on this when it
  // casts a handle back to a header.
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiFindFileByType (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_FV_FILETYPE                    SearchType,
  IN EFI_PEI_FV_HANDLE                  FvHandle,
  IN OUT EFI_PEI_FILE_HANDLE            *FileHandle
  )
{
  return FindFileEx (FvHandle, nullptr, SearchType, FileHandle);
}

// FvHandle is both input and output. If it points to a handle, only that volume is searched; if it
// points to null, the known volumes are searched and the handle of the one holding the file is
// stored there. When the name is not found, the file handle is set to null.
static EFI_STATUS EFIAPI
PeiFfsFvPpiFindFileByName (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN CONST EFI_GUID                     *FileName,
  IN EFI_PEI_FV_HANDLE                  *FvHandle,
  OUT EFI_PEI_FILE_HANDLE               *FileHandle
  )
{
  if ((FileName == NULL) || (FvHandle == NULL) || (FileHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*FvHandle != NULL) {
    EFI_STATUS  Status = FindFileEx (*FvHandle, FileName, 0, FileHandle);

    if (EFI_ERROR (Status)) {
      *FileHandle = nullptr;
    }

    return Status;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PeiFoundationPrivate ();

  // Goes through the table in recording order, so when two volumes hold a file of the same name,
  // the one recorded first wins.
  for (UINTN Index = 0; Index < Private->FvCount && Index < PEI_FOUNDATION_MAX_FV; Index++) {
    // A boot volume that could not be read is kept without a PPI; its contents must not be walked.
    if (Private->Fv[Index].FvPpi == nullptr) {
      continue;
    }

    if (!EFI_ERROR (FindFileEx (Private->Fv[Index].FvHandle, FileName, 0, FileHandle))) {
      *FvHandle = Private->Fv[Index].FvHandle;
      return EFI_SUCCESS;
    }
  }

  *FileHandle = nullptr;
  return EFI_NOT_FOUND;
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiGetFileInfo (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT EFI_FV_FILE_INFO                  *FileInfo
  )
{
  return GetFileInfoOf (PeiFoundationPrivate (), FileHandle, FileInfo, nullptr);
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiGetFileInfo2 (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT EFI_FV_FILE_INFO2                 *FileInfo
  )
{
  if (FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // The cast below lets one routine fill both record types. It holds only while the fields up to
  // BufferSize lie at the same offsets, and AuthenticationStatus is passed separately because the
  // older record has no such field.
  static_assert (OFFSET_OF (EFI_FV_FILE_INFO2, BufferSize) == OFFSET_OF (EFI_FV_FILE_INFO, BufferSize),
                 "the second record extends the first");
  return GetFileInfoOf (PeiFoundationPrivate (), FileHandle, (EFI_FV_FILE_INFO *) FileInfo, &FileInfo->AuthenticationStatus);
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiGetVolumeInfo (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FV_HANDLE                  FvHandle,
  OUT EFI_FV_INFO                       *VolumeInfo
  )
{
  return GetVolumeInfoOf (FvHandle, VolumeInfo);
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiFindSectionByType2 (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_SECTION_TYPE                   SearchType,
  IN UINTN                              SearchInstance,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT VOID                              **SectionData,
  OUT UINT32                            *AuthenticationStatus
  )
{
  // This has to be the Fv member of one of the two instances above, because the enclosing
  // structure is derived from its address. A copy of the PPI placed elsewhere would yield a wrong
  // IsFfs3Fv.
  CONST PEI_FW_VOL_INSTANCE  *Instance = PEI_FW_VOL_INSTANCE_FROM_FV_THIS (This);

  return FindSectionInFile (
           PeiFoundationPrivate (),
           Instance->IsFfs3Fv,
           SearchType,
           SearchInstance,
           FileHandle,
           SectionData,
           AuthenticationStatus,
           nullptr
           );
}

static EFI_STATUS EFIAPI
PeiFfsFvPpiFindSectionByType (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_SECTION_TYPE                   SearchType,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT VOID                              **SectionData
  )
{
  // The older member has no way to return the status, so it asks for instance 0 and drops it.
  UINT32  AuthenticationStatus;

  return PeiFfsFvPpiFindSectionByType2 (This, SearchType, 0, FileHandle, SectionData, &AuthenticationStatus);
}

//
// The table of known volumes.
//

static EFI_PEI_FIRMWARE_VOLUME_PPI *
LocateFvPpi (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_GUID               *FvFormat
  )
{
  EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi = nullptr;

  // Any failure becomes null, which callers take as "no reader for this format". FvInfoNotify then
  // queues the volume, while PeiInitializeFv keeps the boot volume without a reader.
  if (EFI_ERROR (PeiLocatePpi (ServicesOf (Private), FvFormat, 0, nullptr, (VOID **) &FvPpi))) {
    return nullptr;
  }

  return FvPpi;
}

// Appends a record and returns it, or null when the table is full. Nothing here removes or moves
// records, so a record's slot number and address stay the same while nested volumes are added. The
// header must have been checked before, since FvLength is read from it for the message.
static PEI_FOUNDATION_FV_RECORD *
RecordFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_FIRMWARE_VOLUME_HEADER   *FvHeader,
  IN EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi,
  IN EFI_PEI_FV_HANDLE            FvHandle,
  IN UINT32                       AuthenticationStatus
  )
{
  if (Private->FvCount >= PEI_FOUNDATION_MAX_FV) {
    DEBUG ((
      DEBUG_ERROR,
      "The number of Fv Images (%d) exceed the max supported FVs (%d) in Pei",
      Private->FvCount + 1,
      PEI_FOUNDATION_MAX_FV
      ));
    DEBUG ((DEBUG_ERROR, "PcdPreludeMaxFvSupported value need be reconfigurated in DSC"));
    return nullptr;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = &Private->Fv[Private->FvCount];

  Record->FvHeader             = FvHeader;
  Record->FvPpi                = FvPpi;
  Record->FvHandle             = FvHandle;
  Record->AuthenticationStatus = AuthenticationStatus;
  DEBUG ((
    DEBUG_INFO,
    "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n",
    (UINT32) Private->FvCount,
    (VOID *) FvHeader,
    (UINT32) FvHeader->FvLength,
    FvHandle
    ));
  Private->FvCount++;
  return Record;
}

///
/// Opens the FV-image files of a newly recorded volume whose dependency
/// expressions allow it.
///
static VOID
ProcessFvImageFilesOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *Record
  )
{
  // Record points into the Fv array, so the difference is its slot number; it is used only in
  // messages.
  UINTN                RecordIndex = (UINTN) (Record - Private->Fv);
  EFI_PEI_FILE_HANDLE  FileHandle  = nullptr;
  UINTN                Guard       = 0;

  // FileHandle is the cursor of the walk: null asks for the first file, and each call goes on from
  // the file found before.
  while (!EFI_ERROR (Record->FvPpi->FindFileByType (Record->FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Record->FvHandle, &FileHandle))) {
    CONST VOID  *Depex;
    UINTN       DepexSize;

    //
    // Every volume opened installs two FV-info PPIs, whether or not a record
    // is left for it: once the records are full, the rest of the files would
    // only fill the PPI database.
    //
    if (Private->FvCount >= PEI_FOUNDATION_MAX_FV) {
      DEBUG ((
        DEBUG_ERROR,
        "The FV image files left in FV[%d] are skipped: the max supported FVs (%d) are known\n",
        (UINT32) RecordIndex,
        PEI_FOUNDATION_MAX_FV
        ));
      break;
    }

    // A file for which no dependency expression is found is opened at once. One whose expression
    // is FALSE now is passed over, and this walk does not come back to it.
    if (!FindDepexOfFile (Private, FileHandle, &Depex, &DepexSize) || EvaluateDepex (Private, Depex, DepexSize)) {
      DEBUG ((DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", FileHandle, (UINT32) RecordIndex, Record->FvHandle));
      // The result is not looked at, so a corrupted or refused inner volume does not keep its
      // siblings from being opened. The call can record several nested volumes before it returns,
      // which is why the limit above is tested again for each file.
      ProcessFvImageFile (Private, Record, FileHandle);
    }

    // Another module's FV PPI might not move forward: bound the walk.
    if (++Guard > PEI_FOUNDATION_MAX_PEIM) {
      break;
    }
  }
}

///
/// Records a volume a reader was found for, unless it is known already.
///
static VOID
AddProcessedFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi,
  IN EFI_PEI_FV_HANDLE            FvHandle,
  IN UINT32                       AuthenticationStatus,
  IN BOOLEAN                      HasAuthenticationStatus
  )
{
  // An inner volume is announced twice by ProcessFvImageFile, once by each kind of FV-info PPI.
  // The second announcement finds the record here and must not add another or open the volume's
  // files again.
  PEI_FOUNDATION_FV_RECORD  *Known = FindFvRecordOfHandle (Private, FvHandle);

  if (Known != nullptr) {
    // Only an FvInfo2 announcement carries a status. Without this condition, the zero that stands
    // in for the missing field of the older PPI would overwrite the real status.
    if (HasAuthenticationStatus && (Known->AuthenticationStatus != AuthenticationStatus)) {
      Known->AuthenticationStatus = AuthenticationStatus;
      DEBUG ((DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n", (UINT32) (Known - Private->Fv), AuthenticationStatus));
    }

    DEBUG ((DEBUG_INFO, "The Fv %p has already been processed!\n", FvHandle));
    return;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = RecordFv (
                                        Private,
                                        (EFI_FIRMWARE_VOLUME_HEADER *) FvHandle,
                                        FvPpi,
                                        FvHandle,
                                        AuthenticationStatus
                                        );

  // A null record means the table is full; the volume stays unknown and its FV-image files are not
  // opened.
  if (Record != nullptr) {
    ProcessFvImageFilesOf (Private, Record);
  }
}

// Handles both kinds of announcement in four steps: bring the PPI into the newer form, check a
// volume that claims FFS2, find a reader for the format, then process or queue the volume. A
// queued volume counts as success.
static EFI_STATUS EFIAPI
FvInfoNotify (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  PEI_FOUNDATION_PRIVATE_DATA        *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI  FvInfo2Ppi;
  BOOLEAN                            IsFvInfo2 = CompareGuid (NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid);

  if (Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (&FvInfo2Ppi, sizeof (FvInfo2Ppi));
  // The older PPI is shorter and lacks AuthenticationStatus. Copying the newer size from it would
  // read past its end; copying its own size leaves the status at the zero set just above.
  CopyMem (&FvInfo2Ppi, Ppi, IsFvInfo2 ? sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));

  // The announced volume is outside input: one that claims FFS2 but is not
  // is reported and left alone rather than stopping the boot.
  if (CompareGuid (&FvInfo2Ppi.FvFormat, &gEfiFirmwareFileSystem2Guid) &&
      !IsValidFvHeader ((CONST EFI_FIRMWARE_VOLUME_HEADER *) FvInfo2Ppi.FvInfo, FvInfo2Ppi.FvInfoSize))
  {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }

  // A well-formed volume of another file system announced as FFS2 is refused too. This test reads
  // the volume's header and so has to come after the validity check.
  if (CompareGuid (&FvInfo2Ppi.FvFormat, &gEfiFirmwareFileSystem2Guid) &&
      !CompareGuid (&((CONST EFI_FIRMWARE_VOLUME_HEADER *) FvInfo2Ppi.FvInfo)->FileSystemGuid, &gEfiFirmwareFileSystem2Guid))
  {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }

  EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi = LocateFvPpi (Private, &FvInfo2Ppi.FvFormat);

  if (FvPpi == nullptr) {
    DEBUG ((DEBUG_ERROR, "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n", FvInfo2Ppi.FvInfo));
    // With the queue full the volume is dropped, and the announcer's notify returns an error
    // instead of overwriting a slot.
    if (Private->UnknownFvInfoCount >= PEI_FW_VOL_MAX_QUEUED) {
      return EFI_OUT_OF_RESOURCES;
    }

    PEI_FOUNDATION_UNKNOWN_FV_RECORD  *Queued = &Private->UnknownFvInfo[Private->UnknownFvInfoCount++];

    CopyGuid (&Queued->FvFormat, &FvInfo2Ppi.FvFormat);
    Queued->FvInfo                  = FvInfo2Ppi.FvInfo;
    Queued->FvInfoSize              = FvInfo2Ppi.FvInfoSize;
    Queued->AuthenticationStatus    = FvInfo2Ppi.AuthenticationStatus;
    Queued->NotifyDescriptor.Flags  = (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
    // Points at the slot's own copy of the format. FvInfo2Ppi is a local variable, and a pointer
    // into it would dangle once this function returns.
    Queued->NotifyDescriptor.Guid   = &Queued->FvFormat;
    Queued->NotifyDescriptor.Notify = FvFormatPpiNotify;
    // Registered only after the slot is filled, because the notification uses the descriptor
    // inside the slot, whose storage outlives this call.
    PeiNotifyPpi (ServicesOf (Private), &Queued->NotifyDescriptor);
    return EFI_SUCCESS;
  }

  EFI_PEI_FV_HANDLE  FvHandle = nullptr;

  // Formats other than FFS2 had no header check above; for them, validation is up to the
  // ProcessVolume of the PPI that was found.
  if (EFI_ERROR (FvPpi->ProcessVolume (FvPpi, FvInfo2Ppi.FvInfo, FvInfo2Ppi.FvInfoSize, &FvHandle))) {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }

  AddProcessedFv (Private, FvPpi, FvHandle, FvInfo2Ppi.AuthenticationStatus, IsFvInfo2);
  return EFI_SUCCESS;
}

// Runs when a PPI for a queued format is installed and processes the queued volumes of that
// format. Volumes of other formats stay in the queue in their order.
static EFI_STATUS EFIAPI
FvFormatPpiNotify (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi   = (EFI_PEI_FIRMWARE_VOLUME_PPI *) Ppi;
  EFI_GUID                     Format;

  // The descriptor's Guid can point into a queue slot, and the loop below overwrites slots when it
  // closes gaps. A local copy keeps the format being searched for unchanged.
  CopyGuid (&Format, NotifyDescriptor->Guid);

  UINTN  Index = 0;

  // Index advances only past records of other formats, since a removal brings the next record to
  // the same place. For a queue A, B, A and format A, the first A is removed, B is skipped at
  // index 0, and the second A is removed at index 1, leaving B.
  while (Index < Private->UnknownFvInfoCount) {
    // Copied by value, because the slot is overwritten as the later records move up.
    PEI_FOUNDATION_UNKNOWN_FV_RECORD  Queued = Private->UnknownFvInfo[Index];

    if (!CompareGuid (&Queued.FvFormat, &Format)) {
      Index++;
      continue;
    }

    // Take it out of the queue; the later records move up.
    for (UINTN Later = Index; Later + 1 < Private->UnknownFvInfoCount; Later++) {
      Private->UnknownFvInfo[Later] = Private->UnknownFvInfo[Later + 1];
      // The copied descriptor still points at the format in its former slot, which the next step
      // of the loop may overwrite with another record's; point it at the copy in its new slot.
      Private->UnknownFvInfo[Later].NotifyDescriptor.Guid = &Private->UnknownFvInfo[Later].FvFormat;
    }

    // The count is lowered before the volume is processed: processing can announce inner volumes
    // of unknown formats, and those are appended to this same queue.
    Private->UnknownFvInfoCount--;

    EFI_PEI_FV_HANDLE  FvHandle = nullptr;

    // A volume that its reader rejects has already left the queue, so it is dropped and the
    // remaining ones still get their turn.
    if (EFI_ERROR (FvPpi->ProcessVolume (FvPpi, Queued.FvInfo, Queued.FvInfoSize, &FvHandle))) {
      DEBUG ((DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", Queued.FvInfo));
      continue;
    }

    // FALSE leaves the status of an already known record alone; the queued status is used only for
    // a new record.
    AddProcessedFv (Private, FvPpi, FvHandle, Queued.AuthenticationStatus, FALSE);
  }

  return EFI_SUCCESS;
}

// Sets up the volume services in a fixed order: the two readers, then the boot volume, then the
// FV-info notifies. The boot volume's reader is located through the PPI database, so the PPIs must
// be installed before it is looked up.
extern "C" VOID
PeiInitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData
  )
{
  EFI_STATUS  Status = PeiInstallPpi (ServicesOf (Private), &mPeiFfs2FvPpiList);

  ASSERT_EFI_ERROR (Status);
  Status = PeiInstallPpi (ServicesOf (Private), &mPeiFfs3FvPpiList);
  ASSERT_EFI_ERROR (Status);

  EFI_FIRMWARE_VOLUME_HEADER   *BfvHeader = (EFI_FIRMWARE_VOLUME_HEADER *) SecCoreData->BootFirmwareVolumeBase;
  EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi     = nullptr;
  EFI_PEI_FV_HANDLE            FvHandle   = nullptr;

  // The boot volume is read only when its header holds up; otherwise it is
  // kept as FV 0 without a reader, and nothing in it is dispatched.
  if (IsValidFvHeader (BfvHeader, SecCoreData->BootFirmwareVolumeSize)) {
    FvPpi = LocateFvPpi (Private, &BfvHeader->FileSystemGuid);
    ASSERT (FvPpi != NULL);
  }

  if ((FvPpi == nullptr) ||
      EFI_ERROR (FvPpi->ProcessVolume (FvPpi, BfvHeader, SecCoreData->BootFirmwareVolumeSize, &FvHandle)))
  {
    DEBUG ((DEBUG_ERROR, "The boot firmware volume at 0x%p cannot be read\n", (VOID *) BfvHeader));
    // Filled in by hand, because RecordFv reads FvLength from the header and this header may have
    // failed its check. The null FvPpi makes the lookup functions below report that nothing is
    // found.
    Private->Fv[0].FvHeader = BfvHeader;
    Private->Fv[0].FvHandle = (EFI_PEI_FV_HANDLE) BfvHeader;
    Private->Fv[0].FvPpi    = nullptr;
    Private->FvCount        = 1;
  } else {
    // The boot volume goes straight to RecordFv and not through AddProcessedFv, so its FV-image
    // files are not opened at this point.
    RecordFv (Private, BfvHeader, FvPpi, FvHandle, 0);
  }

  // Registered last so that the boot volume already holds slot 0. An announcement handled earlier
  // would take that slot, and the failure branch above would overwrite it.
  Status = PeiNotifyPpi (ServicesOf (Private), mNotifyOnFvInfoList);
  ASSERT_EFI_ERROR (Status);
}

///
/// Reinstalls one FV PPI from the running image over the one installed
/// before migration and points the FV records at it.
///
static VOID
ReinstallFvPpi (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_PPI_DESCRIPTOR       *NewList
  )
{
  EFI_PEI_PPI_DESCRIPTOR  *OldDescriptor = nullptr;
  VOID                    *OldPpi        = nullptr;
  // The old descriptor and PPI address are fetched before the reinstall, since a later lookup
  // would return the new ones. Both are needed: one for the replacement, the other to find the
  // records to change.
  EFI_STATUS              Status         = PeiLocatePpi (ServicesOf (Private), NewList->Guid, 0, &OldDescriptor, &OldPpi);

  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }

  Status = PeiReInstallPpi (ServicesOf (Private), OldDescriptor, NewList);
  ASSERT_EFI_ERROR (Status);

  // Records left with the old pointer would keep calling the image from before migration, and
  // IsOwnFvPpi would take them for another module's. Records that belong to other PPIs are left as
  // they are.
  for (UINTN Index = 0; Index < PEI_FOUNDATION_MAX_FV; Index++) {
    if (Private->Fv[Index].FvPpi == OldPpi) {
      Private->Fv[Index].FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *) NewList->Ppi;
    }
  }
}

// Has to run from the migrated image, because the two lists named here are the statics of
// whichever image is executing.
extern "C" VOID
PeiReinitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  ReinstallFvPpi (Private, &mPeiFfs2FvPpiList);
  ReinstallFvPpi (Private, &mPeiFfs3FvPpiList);
}

//
// FV-image files.
//

static BOOLEAN
IsFvFileDispatched (
  IN CONST EFI_GUID  *FileName
  )
{
  // The FV2 HOBs serve as the list of files already opened, as ProcessFvImageFile builds one for
  // each volume it announces. Only the file name is compared, so a file of the same name in
  // another volume also counts as opened.
  for (EFI_PEI_HOB_POINTERS Hob = { (EFI_HOB_GENERIC_HEADER *) GetFirstHob (EFI_HOB_TYPE_FV2) };
       Hob.Raw != nullptr;
       Hob.Raw = (UINT8 *) GetNextHob (EFI_HOB_TYPE_FV2, GET_NEXT_HOB (Hob)))
  {
    if (CompareGuid (FileName, &Hob.FirmwareVolume2->FileName)) {
      return TRUE;
    }
  }

  return FALSE;
}

// Compares addresses, so it recognises only the instances of the running image.
// FindSectionWithSize needs this before it treats a PPI as part of a PEI_FW_VOL_INSTANCE.
static BOOLEAN
IsOwnFvPpi (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi
  )
{
  return (BOOLEAN) ((FvPpi == &mPeiFfs2FwVol.Fv) || (FvPpi == &mPeiFfs3FwVol.Fv));
}

///
/// The size of a section's data from the header in front of it, for
/// sections another module's FV PPI found.
///
static UINTN
SectionDataSizeFromHeader (
  IN CONST VOID  *Data
  )
{
  CONST EFI_COMMON_SECTION_HEADER  *Header = (CONST EFI_COMMON_SECTION_HEADER *) ((CONST UINT8 *) Data - sizeof (EFI_COMMON_SECTION_HEADER));
  UINTN                            Size    = SECTION_SIZE (Header);

  if (Size != SECTION_SIZE_LIMIT) {
    return Size < sizeof (EFI_COMMON_SECTION_HEADER) ? 0 : Size - sizeof (EFI_COMMON_SECTION_HEADER);
  }

  Header = (CONST EFI_COMMON_SECTION_HEADER *) ((CONST UINT8 *) Data - sizeof (EFI_COMMON_SECTION_HEADER2));
  Size   = SECTION2_SIZE (Header);
  return Size < sizeof (EFI_COMMON_SECTION_HEADER2) ? 0 : Size - sizeof (EFI_COMMON_SECTION_HEADER2);
}

// Like the section members of the FV PPI, but also gives the size of the data, which those do not
// return. The foundation's own volumes are read directly through FindSectionInFile, which reports
// the size itself; for another module's PPI the section is found through that PPI.
// AuthenticationStatus is cleared first, so it is defined even where the PPI reports none.
extern "C" EFI_STATUS
FindSectionWithSize (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_SECTION_TYPE             SectionType,
  IN UINTN                        SearchInstance,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT VOID                        **SectionData,
  OUT UINTN                       *SectionDataSize,
  OUT UINT32                      *AuthenticationStatus
  )
{
  PEI_FOUNDATION_FV_RECORD     *Record = FindFvRecordOfFile (Private, FileHandle);
  EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi  = Record == nullptr ? nullptr : Record->FvPpi;

  *AuthenticationStatus = 0;
  if (FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (IsOwnFvPpi (FvPpi)) {
    return FindSectionInFile (
             Private,
             PEI_FW_VOL_INSTANCE_FROM_FV_THIS (FvPpi)->IsFfs3Fv,
             SectionType,
             SearchInstance,
             FileHandle,
             SectionData,
             AuthenticationStatus,
             SectionDataSize
             );
  }

  EFI_STATUS  Status;

  if (IsFvPpiWithSection2 (FvPpi)) {
    Status = FvPpi->FindSectionByType2 (FvPpi, SectionType, SearchInstance, FileHandle, SectionData, AuthenticationStatus);
  } else if (SearchInstance == 0) {
    // The older member takes no instance number, so it can answer only for the first section; a
    // request for a later one ends as not found.
    Status = FvPpi->FindSectionByType (FvPpi, SectionType, FileHandle, SectionData);
  } else {
    Status = EFI_NOT_FOUND;
  }

  if (!EFI_ERROR (Status)) {
    *SectionDataSize = SectionDataSizeFromHeader (*SectionData);
  }

  return Status;
}

// Opens the volume inside an FV-image file: find its section, authenticate, validate, align,
// announce, and build its HOBs. A file opened before, or one met when the table is full, returns
// success without being touched. Installing the PPIs runs FvInfoNotify, so volumes nested deeper
// are opened before this call returns.
extern "C" EFI_STATUS
ProcessFvImageFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *ParentFvCoreHandle,
  IN EFI_PEI_FILE_HANDLE          ParentFvFileHandle
  )
{
  EFI_PEI_FIRMWARE_VOLUME_PPI  *ParentFvPpi = ParentFvCoreHandle->FvPpi;
  CONST EFI_FFS_FILE_HEADER    *FileHeader  = (CONST EFI_FFS_FILE_HEADER *) ParentFvFileHandle;

  if (IsFvFileDispatched (&FileHeader->Name)) {
    DEBUG ((DEBUG_INFO, "FV file %p has been dispatched!\r\n", ParentFvFileHandle));
    return EFI_SUCCESS;
  }

  //
  // Past the volume limit the inner volume would get no record, and its
  // FV-info PPIs would only fill the PPI database. The file is done with:
  // it is never opened.
  //
  if (Private->FvCount >= PEI_FOUNDATION_MAX_FV) {
    DEBUG ((DEBUG_ERROR, "FV file %p is skipped: the max supported FVs (%d) are known\n", ParentFvFileHandle, PEI_FOUNDATION_MAX_FV));
    return EFI_SUCCESS;
  }

  EFI_FIRMWARE_VOLUME_HEADER  *FvHeader   = nullptr;
  UINTN                       SectionSize = 0;
  UINT32                      AuthenticationStatus;
  EFI_STATUS                  Status = FindSectionWithSize (
                                         Private,
                                         EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
                                         0,
                                         ParentFvFileHandle,
                                         (VOID **) &FvHeader,
                                         &SectionSize,
                                         &AuthenticationStatus
                                         );

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Only a security violation ends the processing; other results of the check let the volume
  // through. It comes before the inner volume's header is read, so a refused volume is neither
  // copied nor announced.
  if (AuthenticatePeim (Private, ParentFvCoreHandle->FvHandle, ParentFvFileHandle, AuthenticationStatus) == EFI_SECURITY_VIOLATION) {
    return EFI_SECURITY_VIOLATION;
  }

  // The section's size is the bound for the inner volume. FvLength is used below as the length of
  // the copy, so it has to be checked against the section first.
  if (!IsValidFvHeader (FvHeader, SectionSize)) {
    return EFI_VOLUME_CORRUPTED;
  }

  // The attribute field holds the power of two of the required alignment: a value of 12 gives 1 <<
  // 12 = 4096 bytes. A volume marked as weakly aligned may stay wherever its section happens to
  // lie.
  if ((FvHeader->Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    UINT64  Alignment = LShiftU64 (1, (FvHeader->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);

    // Smaller requirements are raised to 8: a field of 0 would give an alignment of 1, yet the
    // header contains 64-bit fields.
    if (Alignment < 8) {
      Alignment = 8;
    }

    // A volume at a misaligned address is copied to aligned pages, and from here on FvHeader means
    // the copy. The PPIs and HOBs below then describe the copy, not the bytes in the parent file.
    if (((UINTN) FvHeader % Alignment) != 0) {
      VOID  *Copy = AllocateAlignedPages (EFI_SIZE_TO_PAGES ((UINTN) FvHeader->FvLength), (UINTN) Alignment);

      if (Copy == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }

      CopyMem (Copy, FvHeader, (UINTN) FvHeader->FvLength);
      FvHeader = (EFI_FIRMWARE_VOLUME_HEADER *) Copy;
    }
  }

  EFI_FV_INFO       ParentFvImageInfo;
  EFI_FV_FILE_INFO  FileInfo;

  // The names of the parent volume and file go into the announcements and the FV2 HOB, so the
  // origin of the inner volume stays known even if it was copied.
  Status = ParentFvPpi->GetVolumeInfo (ParentFvPpi, ParentFvCoreHandle->FvHandle, &ParentFvImageInfo);
  ASSERT_EFI_ERROR (Status);
  Status = ParentFvPpi->GetFileInfo (ParentFvPpi, ParentFvFileHandle, &FileInfo);
  ASSERT_EFI_ERROR (Status);

  // The FvInfo2 PPI must come first, as it carries the authentication status. In the other order
  // the volume would be recorded with status 0, and its own FV-image files would be opened before
  // the real status arrived.
  PeiServicesInstallFvInfo2Ppi (
    &FvHeader->FileSystemGuid,
    FvHeader,
    (UINT32) FvHeader->FvLength,
    &ParentFvImageInfo.FvName,
    &FileInfo.FileName,
    AuthenticationStatus
    );
  PeiServicesInstallFvInfoPpi (
    &FvHeader->FileSystemGuid,
    FvHeader,
    (UINT32) FvHeader->FvLength,
    &ParentFvImageInfo.FvName,
    &FileInfo.FileName
    );
  BuildFvHob ((EFI_PHYSICAL_ADDRESS) (UINTN) FvHeader, FvHeader->FvLength);
  // The file name in this HOB is what makes IsFvFileDispatched skip the file from now on.
  BuildFv2Hob ((EFI_PHYSICAL_ADDRESS) (UINTN) FvHeader, FvHeader->FvLength, &ParentFvImageInfo.FvName, &FileInfo.FileName);
  return EFI_SUCCESS;
}

//
// PEI services.
//

extern "C" EFI_STATUS EFIAPI
PeiFfsFindNextVolume (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINTN                   Instance,
  IN OUT EFI_PEI_FV_HANDLE   *VolumeHandle
  )
{
  // Instance is a slot number of the table, so 0 is the boot volume, even when it could not be
  // read. Past the last record the handle is set to null.
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  if (VolumeHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (Instance >= Private->FvCount) {
    *VolumeHandle = nullptr;
    return EFI_NOT_FOUND;
  }

  *VolumeHandle = Private->Fv[Instance].FvHandle;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindNextFile (
  IN CONST EFI_PEI_SERVICES    **PeiServices,
  IN EFI_FV_FILETYPE           SearchType,
  IN CONST EFI_PEI_FV_HANDLE   FvHandle,
  IN OUT EFI_PEI_FILE_HANDLE   *FileHandle
  )
{
  // The volume has to be a recorded one: a handle that is unknown, or whose record has no reader,
  // gives not found and is never dereferenced here.
  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfHandle (PEI_FOUNDATION_FROM_SERVICES (PeiServices), FvHandle);

  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_NOT_FOUND;
  }

  return Record->FvPpi->FindFileByType (Record->FvPpi, SearchType, FvHandle, FileHandle);
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindSectionData (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_SECTION_TYPE        SectionType,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  OUT VOID                   **SectionData
  )
{
  // No volume handle is passed, so the volume is worked out from the file's address. For a file in
  // a nested volume that gives the inner volume's reader.
  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfFile (PEI_FOUNDATION_FROM_SERVICES (PeiServices), FileHandle);

  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_NOT_FOUND;
  }

  return Record->FvPpi->FindSectionByType (Record->FvPpi, SectionType, FileHandle, SectionData);
}

extern "C" EFI_STATUS EFIAPI
PeiFindSectionData3 (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_SECTION_TYPE        SectionType,
  IN UINTN                   SectionInstance,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  OUT VOID                   **SectionData,
  OUT UINT32                 *AuthenticationStatus
  )
{
  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfFile (PEI_FOUNDATION_FROM_SERVICES (PeiServices), FileHandle);

  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_NOT_FOUND;
  }

  // Another module's older PPI may lack this member. The caller gets an unsupported status, even
  // for instance 0, which the older member could have served.
  if (!IsFvPpiWithSection2 (Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }

  return Record->FvPpi->FindSectionByType2 (Record->FvPpi, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus);
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindFileByName (
  IN CONST EFI_GUID        *FileName,
  IN EFI_PEI_FV_HANDLE     VolumeHandle,
  OUT EFI_PEI_FILE_HANDLE  *FileHandle
  )
{
  if ((VolumeHandle == NULL) || (FileName == NULL) || (FileHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfHandle (PeiFoundationPrivate (), VolumeHandle);

  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_NOT_FOUND;
  }

  // VolumeHandle is this function's own parameter and is not null here, so the foundation's reader
  // searches just that volume, and a handle written back does not reach the caller.
  return Record->FvPpi->FindFileByName (Record->FvPpi, FileName, &VolumeHandle, FileHandle);
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetFileInfo (
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO    *FileInfo
  )
{
  if ((FileHandle == NULL) || (FileInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfFile (PeiFoundationPrivate (), FileHandle);

  // A file outside the known volumes counts as a bad argument here, whereas the section services
  // above answer not found.
  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  return Record->FvPpi->GetFileInfo (Record->FvPpi, FileHandle, FileInfo);
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetFileInfo2 (
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO2   *FileInfo
  )
{
  if ((FileHandle == NULL) || (FileInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfFile (PeiFoundationPrivate (), FileHandle);

  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // Tested before the call because GetFileInfo2 is one of the members an older PPI may not have;
  // there is no fallback to GetFileInfo, which could not supply the status.
  if (!IsFvPpiWithSection2 (Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }

  return Record->FvPpi->GetFileInfo2 (Record->FvPpi, FileHandle, FileInfo);
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetVolumeInfo (
  IN EFI_PEI_FV_HANDLE  VolumeHandle,
  OUT EFI_FV_INFO       *VolumeInfo
  )
{
  if ((VolumeHandle == NULL) || (VolumeInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_FV_RECORD  *Record = FindFvRecordOfHandle (PeiFoundationPrivate (), VolumeHandle);

  // As with the file information, an unknown handle or a volume without a reader is an invalid
  // parameter, so the unreadable boot volume has a handle but no information.
  if ((Record == nullptr) || (Record->FvPpi == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  return Record->FvPpi->GetVolumeInfo (Record->FvPpi, VolumeHandle, VolumeInfo);
}
