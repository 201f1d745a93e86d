/** @file
  Announcing a firmware volume through an FV-information PPI (or its
  second form, which carries the authentication status).
**/
#include <Library/PeiServicesLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>

// Both public functions pass their arguments to one worker, which builds the PPI and its
// descriptor in pool and installs them. The parent names are copied, while the volume itself is
// only pointed to and must stay where it is. The pool blocks are not released after a successful
// install, since the PPI database goes on using them. This GUID is the format assumed when the
// caller names none.
static EFI_GUID  mFirmwareFileSystem2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;

// The worker fills either form through a pointer to the second, which works only while the shared
// members lie at the same offsets.
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, ParentFileName) ==
               OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName),
               "the second form only adds the authentication status");

static EFI_GUID *
CopyOfName (
  IN CONST EFI_GUID  *Name
  )
{
  return (EFI_GUID *) AllocateCopyPool (sizeof (EFI_GUID), Name);
}

static VOID
InstallFvInfoPpiWorker (
  IN BOOLEAN         IsFvInfo2,
  IN CONST EFI_GUID  *FvFormat,
  IN CONST VOID      *FvInfo,
  IN UINT32          FvInfoSize,
  IN CONST EFI_GUID  *ParentFvName,
  IN CONST EFI_GUID  *ParentFileName,
  IN UINT32          AuthenticationStatus
  )
{
  // The first form gets only its own, smaller size, so AuthenticationStatus lies beyond its end
  // and may be written for the second form alone.
  UINTN                              PpiSize   = IsFvInfo2 ? sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI  *FvInfoPpi = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *) AllocateZeroPool (PpiSize);

  ASSERT (FvInfoPpi != NULL);
  // Assertions can be compiled out; then a failed allocation ends here and nothing is announced.
  if (FvInfoPpi == nullptr) {
    return;
  }

  // A format given by the caller is taken as it is, without a look at the volume header. Without
  // one, FvInfo must point to a readable volume header whose file system is FFS2.
  if (FvFormat != NULL) {
    CopyGuid (&FvInfoPpi->FvFormat, FvFormat);
  } else {
    CopyGuid (&FvInfoPpi->FvFormat, &mFirmwareFileSystem2Guid);
    ASSERT (CompareGuid (&((CONST EFI_FIRMWARE_VOLUME_HEADER *) FvInfo)->FileSystemGuid, &mFirmwareFileSystem2Guid));
  }

  FvInfoPpi->FvInfo     = (VOID *) FvInfo;
  FvInfoPpi->FvInfoSize = FvInfoSize;

  // When no name is given the member stays null, because the record came from zeroed pool.
  if (ParentFvName != NULL) {
    EFI_GUID  *ParentFvNameValue = CopyOfName (ParentFvName);

    ASSERT (ParentFvNameValue != NULL);
    FvInfoPpi->ParentFvName = ParentFvNameValue;
  }

  if (ParentFileName != NULL) {
    EFI_GUID  *ParentFileNameValue = CopyOfName (ParentFileName);

    ASSERT (ParentFileNameValue != NULL);
    FvInfoPpi->ParentFileName = ParentFileNameValue;
  }

  if (IsFvInfo2) {
    FvInfoPpi->AuthenticationStatus = AuthenticationStatus;
  }

  EFI_PEI_PPI_DESCRIPTOR  *FvInfoPpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *) AllocatePool (sizeof (EFI_PEI_PPI_DESCRIPTOR));

  ASSERT (FvInfoPpiDescriptor != NULL);
  if (FvInfoPpiDescriptor == nullptr) {
    return;
  }

  FvInfoPpiDescriptor->Flags = (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  // The GUID must match the form that was built, as readers use it to decide which structure they
  // get.
  FvInfoPpiDescriptor->Guid  = IsFvInfo2 ? &gEfiPeiFirmwareVolumeInfo2PpiGuid : &gEfiPeiFirmwareVolumeInfoPpiGuid;
  FvInfoPpiDescriptor->Ppi   = FvInfoPpi;

  // Installing comes last: it can run notifications for this GUID at once, and they read the
  // finished record.
  EFI_STATUS  Status = PeiServicesInstallPpi (FvInfoPpiDescriptor);

  ASSERT_EFI_ERROR (Status);
}

extern "C" VOID EFIAPI
PeiServicesInstallFvInfoPpi (
  IN CONST EFI_GUID  *FvFormat,
  IN CONST VOID      *FvInfo,
  IN UINT32          FvInfoSize,
  IN CONST EFI_GUID  *ParentFvName,
  IN CONST EFI_GUID  *ParentFileName
  )
{
  InstallFvInfoPpiWorker (FALSE, FvFormat, FvInfo, FvInfoSize, ParentFvName, ParentFileName, 0);
}

extern "C" VOID EFIAPI
PeiServicesInstallFvInfo2Ppi (
  IN CONST EFI_GUID  *FvFormat,
  IN CONST VOID      *FvInfo,
  IN UINT32          FvInfoSize,
  IN CONST EFI_GUID  *ParentFvName,
  IN CONST EFI_GUID  *ParentFileName,
  IN UINT32          AuthenticationStatus
  )
{
  InstallFvInfoPpiWorker (TRUE, FvFormat, FvInfo, FvInfoSize, ParentFvName, ParentFileName, AuthenticationStatus);
}
