/** @file
  Image services of the foundation: the load-file PPI, PEIM loading (in
  place before permanent memory, copied and relocated after it), and the
  copy of Prelude itself in permanent memory.

  The image bytes are outside input: the loader reads them only through a
  source that knows the section's size, an image that runs in place is
  never written (it was rebased for its address when the volume was built),
  and only images for this processor are entered.
**/
#include "Image.h"

#include "../Dispatcher/Dispatcher.h"
#include "../FwVol/FwVol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CacheMaintenanceLib.h>
#include <Library/PeCoffLib.h>

static EFI_STATUS EFIAPI
PeiLoadFile (
  IN CONST EFI_PEI_LOAD_FILE_PPI  *This,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT EFI_PHYSICAL_ADDRESS        *ImageAddressArg,
  OUT UINT64                      *ImageSizeArg,
  OUT EFI_PHYSICAL_ADDRESS        *EntryPoint,
  OUT UINT32                      *AuthenticationState
  );

static EFI_PEI_LOAD_FILE_PPI  mPeiLoadImagePpi = { PeiLoadFile };

static EFI_PEI_PPI_DESCRIPTOR  mPpiLoadFile = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiPeiLoadFilePpiGuid,
  &mPeiLoadImagePpi
};

static CONST EFI_PEI_SERVICES **
ServicesOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return (CONST EFI_PEI_SERVICES **) &Private->Ps;
}

static BOOLEAN
IsPeimKindFile (
  IN EFI_FV_FILETYPE  FileType
  )
{
  return (BOOLEAN) ((FileType == EFI_FV_FILETYPE_PEI_CORE) || (FileType == EFI_FV_FILETYPE_PEIM) ||
                    (FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER));
}

///
/// Pages for a copy of the image, aligned as its sections need, with the TE
/// header placed so that the sections land on their alignment.
///
static EFI_STATUS
AllocateImagePages (
  IN PEI_FOUNDATION_PRIVATE_DATA        *Private,
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT   *ImageContext
  )
{
  UINT64  TeShift = 0;

  if (ImageContext->IsTeImage) {
    CONST EFI_TE_IMAGE_HEADER  *Te = (CONST EFI_TE_IMAGE_HEADER *) ((PE_COFF_LOADER_IMAGE_SOURCE *) ImageContext->Handle)->Buffer;

    TeShift = Te->StrippedSize - sizeof (EFI_TE_IMAGE_HEADER);
  }

  UINT64  Size = ImageContext->ImageSize + TeShift;

  if (ImageContext->SectionAlignment > EFI_PAGE_SIZE) {
    Size += ImageContext->SectionAlignment;
  }

  EFI_PHYSICAL_ADDRESS  Address;
  EFI_STATUS            Status = PeiAllocatePages (ServicesOf (Private), EfiBootServicesData, EFI_SIZE_TO_PAGES ((UINTN) Size), &Address);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (ImageContext->SectionAlignment > EFI_PAGE_SIZE) {
    Address = ALIGN_VALUE (Address, (UINT64) ImageContext->SectionAlignment);
  }

  ImageContext->ImageAddress = Address + TeShift;
  return EFI_SUCCESS;
}

///
/// Loads and relocates the image of a PE32 or TE section: in place before
/// permanent memory (and for PEIMs on an S3 resume), else into pages.
///
static EFI_STATUS
LoadAndRelocatePeCoffImage (
  IN PEI_FOUNDATION_PRIVATE_DATA    *Private,
  IN EFI_PEI_FILE_HANDLE            FileHandle,
  IN PE_COFF_LOADER_IMAGE_SOURCE    *Source,
  OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  )
{
  ZeroMem (ImageContext, sizeof (*ImageContext));
  ImageContext->Handle    = Source;
  ImageContext->ImageRead = PeCoffLoaderImageReadFromMemory;

  EFI_STATUS  Status = PeCoffLoaderGetImageInfo (ImageContext);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_FV_FILE_INFO  FileInfo;

  Status = GetFileInfoOf (Private, FileHandle, &FileInfo, nullptr);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  BOOLEAN  S3Resume    = (BOOLEAN) (Private->HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME);
  BOOLEAN  Copied      = FALSE;
  UINTN    SectionData = (UINTN) Source->Buffer;

  if (Private->PeiMemoryInstalled && (!IsPeimKindFile (FileInfo.FileType) || !S3Resume)) {
    if (ImageContext->RelocationsStripped) {
      DEBUG ((DEBUG_INFO | DEBUG_LOAD, "The image at 0x%08x without reloc section can't be loaded into memory\n", (UINT32) SectionData));
      ImageContext->ImageAddress = SectionData;
    } else if (!EFI_ERROR (AllocateImagePages (Private, ImageContext))) {
      Copied = TRUE;
    } else if (ImageContext->ImageAddress == SectionData) {
      Status = EFI_WARN_BUFFER_TOO_SMALL;
    } else {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    ImageContext->ImageAddress = SectionData;
  }

  EFI_STATUS  LoadStatus = PeCoffLoaderLoadImage (ImageContext);

  if (EFI_ERROR (LoadStatus)) {
    return LoadStatus;
  }

  LoadStatus = PeCoffLoaderRelocateImage (ImageContext);
  if (EFI_ERROR (LoadStatus)) {
    return LoadStatus;
  }

  if (Copied) {
    InstructionCacheInvalidate ((VOID *) (UINTN) ImageContext->ImageAddress, (UINTN) ImageContext->ImageSize);
  }

  return Status;
}

///
/// The base name of the image's debug file with "efi" after its first dot.
///
static VOID
PrintDebugFileName (
  IN CONST CHAR8  *PdbPointer
  )
{
  if (PdbPointer == nullptr) {
    return;
  }

  UINTN  Start = 0;
  UINTN  End   = 0;

  for (UINTN Index = 0; PdbPointer[Index] != '\0'; Index++) {
    if ((PdbPointer[Index] == '\\') || (PdbPointer[Index] == '/')) {
      Start = Index + 1;
    }

    End = Index + 1;
  }

  CHAR8  Name[512];
  UINTN  Length = 0;

  for (UINTN Index = Start; Index < End && Length < 508; Index++) {
    Name[Length++] = PdbPointer[Index];
    if (PdbPointer[Index] == '.') {
      break;
    }
  }

  if ((Length > 0) && (Name[Length - 1] == '.')) {
    Name[Length++] = 'e';
    Name[Length++] = 'f';
    Name[Length++] = 'i';
  }

  Name[Length] = '\0';
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "%a", Name));
}

static EFI_STATUS
FindImageSection (
  IN PEI_FOUNDATION_PRIVATE_DATA    *Private,
  IN EFI_PEI_FILE_HANDLE            FileHandle,
  OUT PE_COFF_LOADER_IMAGE_SOURCE   *Source,
  OUT UINT32                        *AuthenticationState
  )
{
  static CONST EFI_SECTION_TYPE  kImageSections[] = { EFI_SECTION_TE, EFI_SECTION_PE32 };
  EFI_STATUS                     Status           = EFI_NOT_FOUND;

  for (UINTN Index = 0; Index < ARRAY_SIZE (kImageSections); Index++) {
    VOID   *Data = nullptr;
    UINTN  Size  = 0;

    Status = FindSectionWithSize (Private, kImageSections[Index], 0, FileHandle, &Data, &Size, AuthenticationState);
    if (!EFI_ERROR (Status)) {
      Source->Buffer = Data;
      Source->Size   = Size;
      return EFI_SUCCESS;
    }
  }

  return Status;
}

static EFI_STATUS EFIAPI
PeiLoadFile (
  IN CONST EFI_PEI_LOAD_FILE_PPI  *This,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT EFI_PHYSICAL_ADDRESS        *ImageAddressArg,
  OUT UINT64                      *ImageSizeArg,
  OUT EFI_PHYSICAL_ADDRESS        *EntryPoint,
  OUT UINT32                      *AuthenticationState
  )
{
  PEI_FOUNDATION_PRIVATE_DATA   *Private = PeiFoundationPrivate ();
  PE_COFF_LOADER_IMAGE_SOURCE   Source;
  PE_COFF_LOADER_IMAGE_CONTEXT  ImageContext;

  if ((ImageAddressArg == nullptr) || (EntryPoint == nullptr) || (AuthenticationState == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = FindImageSection (Private, FileHandle, &Source, AuthenticationState);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = LoadAndRelocatePeCoffImage (Private, FileHandle, &Source, &ImageContext);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT16  Machine = ImageContext.Machine;

  if ((Machine != IMAGE_FILE_MACHINE_X64) && (Machine != IMAGE_FILE_MACHINE_EBC) && (Machine != IMAGE_FILE_MACHINE_I386)) {
    return EFI_UNSUPPORTED;
  }

  *ImageAddressArg = ImageContext.ImageAddress;
  if (ImageSizeArg != nullptr) {
    *ImageSizeArg = ImageContext.ImageSize;
  }

  *EntryPoint = ImageContext.EntryPoint;

  DEBUG ((
    DEBUG_INFO | DEBUG_LOAD,
    "Loading PEIM at 0x%11p EntryPoint=0x%11p ",
    (VOID *) (UINTN) ImageContext.ImageAddress,
    (VOID *) (UINTN) ImageContext.EntryPoint
    ));
  PrintDebugFileName (ImageContext.PdbPointer);
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "\n"));
  return Status;
}

///
/// What the loaded image says of itself: machine and stripped relocations.
///
static EFI_STATUS
InspectLoadedImage (
  IN EFI_PHYSICAL_ADDRESS  ImageAddress,
  IN UINT64                ImageSize,
  OUT UINT16               *Machine,
  OUT BOOLEAN              *RelocationsStripped
  )
{
  PE_COFF_LOADER_IMAGE_SOURCE   Source = { (CONST VOID *) (UINTN) ImageAddress, (UINTN) ImageSize };
  PE_COFF_LOADER_IMAGE_CONTEXT  ImageContext;

  ZeroMem (&ImageContext, sizeof (ImageContext));
  ImageContext.Handle    = &Source;
  ImageContext.ImageRead = PeCoffLoaderImageReadFromMemory;

  EFI_STATUS  Status = PeCoffLoaderGetImageInfo (&ImageContext);

  *Machine             = ImageContext.Machine;
  *RelocationsStripped = ImageContext.RelocationsStripped;
  return Status;
}

extern "C" EFI_STATUS
LoadPeimImage (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT8                        PeimState,
  OUT EFI_PHYSICAL_ADDRESS        *EntryPoint,
  OUT UINT32                      *AuthenticationState
  )
{
  for (UINTN Instance = 0; ; Instance++) {
    EFI_PEI_LOAD_FILE_PPI  *LoadFile = nullptr;
    EFI_STATUS             PpiStatus = PeiLocatePpi (ServicesOf (Private), &gEfiPeiLoadFilePpiGuid, Instance, nullptr, (VOID **) &LoadFile);

    if (EFI_ERROR (PpiStatus)) {
      return PpiStatus;
    }

    EFI_PHYSICAL_ADDRESS  ImageAddress = 0;
    UINT64                ImageSize    = 0;

    if (EFI_ERROR (LoadFile->LoadFile (LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState))) {
      continue;
    }

    UINT16   Machine  = 0;
    BOOLEAN  Stripped = FALSE;

    if (EFI_ERROR (InspectLoadedImage (ImageAddress, ImageSize, &Machine, &Stripped))) {
      return EFI_UNSUPPORTED;
    }

    if ((PeimState == PEIM_STATE_REGISTER_FOR_SHADOW) && Stripped) {
      return EFI_UNSUPPORTED;
    }

    // Only code for this processor is entered: an EBC image would need an
    // interpreter that is not here.
    if (Machine != IMAGE_FILE_MACHINE_X64) {
      return EFI_UNSUPPORTED;
    }

    return EFI_SUCCESS;
  }
}

extern "C" VOID
InitImageServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  )
{
  if (OldCoreData == nullptr) {
    Private->XipLoadFile = &mPpiLoadFile;
    EFI_STATUS  Status = PeiInstallPpi (ServicesOf (Private), &mPpiLoadFile);

    ASSERT_EFI_ERROR (Status);
    return;
  }

  EFI_STATUS  Status = PeiReInstallPpi (ServicesOf (Private), Private->XipLoadFile, &mPpiLoadFile);

  ASSERT_EFI_ERROR (Status);
  Private->XipLoadFile = &mPpiLoadFile;
}

extern "C" PRELUDE_MAIN_FUNCTION
ShadowPrelude (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  PEI_FOUNDATION_FV_RECORD  *Boot = &Private->Fv[0];
  EFI_PEI_FILE_HANDLE       PeiCoreFile = nullptr;

  // Without Prelude's own file in the boot volume (a test bed that enters
  // Prelude directly) the code that is running goes on.
  if ((Boot->FvPpi == nullptr) ||
      EFI_ERROR (Boot->FvPpi->FindFileByType (Boot->FvPpi, EFI_FV_FILETYPE_PEI_CORE, Boot->FvHandle, &PeiCoreFile)))
  {
    DEBUG ((DEBUG_WARN, "Prelude is not in the boot volume; it goes on where it runs\n"));
    return PreludeMain;
  }

  EFI_PHYSICAL_ADDRESS  EntryPoint;
  UINT32                AuthenticationState;
  EFI_STATUS            Status = LoadPeimImage (Private, PeiCoreFile, PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint, &AuthenticationState);

  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return PreludeMain;
  }

  return (PRELUDE_MAIN_FUNCTION) (UINTN) (EntryPoint + ((UINTN) PreludeMain - (UINTN) PreludeEntryPoint));
}
