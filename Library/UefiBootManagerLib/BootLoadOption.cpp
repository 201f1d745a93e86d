/** @file
  Booting one boot option: BootCurrent, the ready-to-boot group, the
  driver-health repair, the memory-type plan, the expansion of the path
  into a file, the PE check, LoadImage and StartImage under the watchdog,
  the status codes of the attempt, and the teardown of a downloaded RAM
  disk.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Takes one option record through a whole boot attempt and leaves the outcome in the record
// itself, in Status and ExitData. BmBootLoadOption settles on a Boot#### number, writing a
// temporary variable when no stored option matches, publishes that number, prepares the system,
// and has BmLoadBootImage turn the device path into an image handle. Two things must be undone on
// the exits that follow their creation: the temporary variable, and the RAM disk path that
// BmLoadBootImage hands over. The image borrows the record's optional data, so the record has to
// outlive the run.
EFI_GUID  BootManagerMenuFileGuid = BOOT_MANAGER_MENU_FILE_GUID;
EFI_GUID  BootLogoProtocolGuid    = EFI_BOOT_LOGO_PROTOCOL_GUID;

constexpr EFI_STATUS_CODE_VALUE  mBmReadyToBootCode   = 0x03051001;
constexpr EFI_STATUS_CODE_VALUE  mBmLoadFailedCode    = 0x03051002;
constexpr EFI_STATUS_CODE_VALUE  mBmBootFailedCode    = 0x03051003;
constexpr EFI_STATUS_CODE_VALUE  mBmLoaderLoadCode    = 0x03058000;
constexpr EFI_STATUS_CODE_VALUE  mBmLoaderStartCode   = 0x03058001;

BOOLEAN
BmIsLegacyBbsPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  return (DevicePathType (DevicePath) == BBS_DEVICE_PATH) && (DevicePathSubType (DevicePath) == BBS_BBS_DP);
}

VOID
BmReportProgress (
  EFI_STATUS_CODE_VALUE  Value
  )
{
  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, Value);
}

VOID
BmReportBootError (
  EFI_STATUS_CODE_VALUE  Value
  )
{
  REPORT_STATUS_CODE (EFI_ERROR_CODE | EFI_ERROR_MINOR, Value);
}

// TRUE when a Boot#### variable of that number exists, or cannot be told
// apart from one (any answer but "not found").
BOOLEAN
BmBootVariableTaken (
  UINTN  Number
  )
{
  CHAR16  Name[BM_OPTION_NAME_LENGTH];
  // With no buffer and a size of zero, an existing variable answers EFI_BUFFER_TOO_SMALL, so its
  // presence shows without its contents being read.
  UINTN   Size = 0;

  BmMakeOptionName (Name, LoadOptionTypeBoot, Number);
  return gRT->GetVariable (Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

// A number for a temporary Boot####: free in BootOrder and BootNext, and
// held by no Boot#### variable either (an orphan not in BootOrder is still
// somebody's option).
EFI_STATUS
BmGetTemporaryBootNumber (
  UINTN  *Number
  )
{
  // This is just the starting point of the search: lower numbers are not tried, and the number
  // itself is checked again, since BootNext or an orphan variable may hold it.
  EFI_STATUS  Status = BmGetFreeOptionNumber (LoadOptionTypeBoot, Number);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT16  *Order = nullptr;
  UINTN   Count  = 0;
  Status = BmReadOptionOrder (u"BootOrder", &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A BootNext of another size is ignored. A well-formed one blocks its number, because a
  // temporary option stored there would be taken for the one BootNext names.
  UINT16   Next        = 0;
  UINTN    NextSize    = sizeof (Next);
  BOOLEAN  HasBootNext = !EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"BootNext", &gEfiGlobalVariableGuid, nullptr,
                                                       &NextSize, &Next)) && (NextSize == sizeof (Next));
  // Example: starting at 3 with BootNext 3 and BootOrder {0, 1, 4}, candidate 3 falls to BootNext,
  // 4 to the order list, and 5 is returned if no Boot0005 exists. The variable lookup comes last,
  // for candidates that passed the two checks in memory.
  for (UINTN Candidate = *Number; Candidate <= MAX_LOAD_OPTION_NUMBER; Candidate++) {
    BOOLEAN  Taken = HasBootNext && (Candidate == Next);
    for (UINTN Index = 0; !Taken && (Index < Count); Index++) {
      Taken = (Order[Index] == Candidate);
    }

    if (!Taken && !BmBootVariableTaken (Candidate)) {
      *Number = Candidate;
      if (Order != nullptr) {
        FreePool (Order);
      }

      return EFI_SUCCESS;
    }
  }

  if (Order != nullptr) {
    FreePool (Order);
  }

  return EFI_OUT_OF_RESOURCES;
}

VOID
BmDeleteTemporaryBootOption (
  UINTN  Number
  )
{
  CHAR16  Name[BM_OPTION_NAME_LENGTH];

  BmMakeOptionName (Name, LoadOptionTypeBoot, Number);
  // Zero attributes and zero size delete the variable. The result is dropped, as the boot attempt
  // is over and its status is already in the record.
  gRT->SetVariable (Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

VOID
BmTellLogoGone (
  VOID
  )
{
  EFI_BOOT_LOGO_PROTOCOL  *BootLogo = nullptr;
  if (!EFI_ERROR (gBS->LocateProtocol (&BootLogoProtocolGuid, nullptr, (VOID **)&BootLogo)) &&
      (BootLogo != nullptr))
  {
    // A null image with zero sizes withdraws the recorded logo, which the attempt may have drawn
    // over. The protocol is optional, and a failure is just logged.
    EFI_STATUS  Status = BootLogo->SetBootLogo (BootLogo, nullptr, 0, 0, 0, 0);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[Bds] Boot logo not cleared - %r\n", Status));
    }
  }
}

// Loads the option's file; the image handle on success. *RamDisk receives
// the RAM disk the file came from (or NULL); the caller releases it.
EFI_STATUS
BmLoadBootImage (
  LoadOptionRecord          *BootOption,
  EFI_HANDLE                *ImageHandle,
  EFI_DEVICE_PATH_PROTOCOL  **RamDisk
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *FullPath = nullptr;
  UINTN                     FileSize  = 0;
  VOID                      *File     = BmGetLoadOptionBuffer (BootOption->FilePath, &FullPath, &FileSize);

  *RamDisk = nullptr;
  if (File != nullptr) {
    *RamDisk = BmRamDiskPathOf (FullPath);
    UINTN  Pages = 0;
    if ((*RamDisk == nullptr) && (BmRamDiskRangeOf (FullPath, &Pages) != 0)) {
      // The file came from a downloaded RAM disk whose path could not be
      // kept for the release after the boot: release it now, no boot.
      BmReleaseRamDisk (FullPath);
      FreePool (File);
      FreePool (FullPath);
      return EFI_OUT_OF_RESOURCES;
    }

    // Comparing the sizes first keeps CompareMem, whose length comes from FullPath, from reading
    // past a shorter FilePath.
    if ((GetDevicePathSize (FullPath) != GetDevicePathSize (BootOption->FilePath)) ||
        (CompareMem (FullPath, BootOption->FilePath, GetDevicePathSize (FullPath)) != 0))
    {
      DEBUG ((DEBUG_INFO, "[Bds] DevicePath expand: "));
      BmDebugPrintDevicePath (BootOption->FilePath);
      DEBUG ((DEBUG_INFO, " -> "));
      BmDebugPrintDevicePath (FullPath);
      DEBUG ((DEBUG_INFO, "\n"));
    }
  }

  // This value stands when the header check turns the file down, so the caller sees "not found"
  // and LoadImage is not called.
  EFI_STATUS  Status = EFI_NOT_FOUND;
  if (BmIsPeHeaderValidForType (LoadOptionTypeBoot, File, FileSize)) {
    BmReportProgress (mBmLoaderLoadCode);
    // The image is read from the File buffer; FullPath tells the core where it came from.
    // LoadImage makes its own copy of the image, which is why both buffers can be freed right
    // afterwards, whatever the result.
    Status = gBS->LoadImage (TRUE, gImageHandle, FullPath, File, FileSize, ImageHandle);
  }

  if (File != nullptr) {
    FreePool (File);
  }

  if (FullPath != nullptr) {
    FreePool (FullPath);
  }

  return Status;
}

VOID
BmReleaseRamDiskPath (
  EFI_DEVICE_PATH_PROTOCOL  *RamDisk
  )
{
  // The path is needed to find the disk, so it is freed second. A null path is a no-op, which lets
  // callers pass on what BmLoadBootImage gave them.
  if (RamDisk != nullptr) {
    BmReleaseRamDisk (RamDisk);
    FreePool (RamDisk);
  }
}

} // namespace

extern "C" UINTN
EFIAPI
BmFindBootOptionNumber (
  IN CONST LoadOptionRecord  *BootOption
  )
{
  if ((BootOption == nullptr) || (BootOption->FilePath == nullptr) || (BootOption->Description == nullptr)) {
    return OptionNumberUnassigned;
  }

  // Quick route: look at the variable the record claims to be before reading the whole list. The
  // contents are compared too, because that number may meanwhile hold a different option.
  if (BootOption->OptionNumber <= MAX_LOAD_OPTION_NUMBER) {
    CHAR16            Name[BM_OPTION_NAME_LENGTH];
    LoadOptionRecord  Stored;
    BmMakeOptionName (Name, LoadOptionTypeBoot, BootOption->OptionNumber);
    if (!EFI_ERROR (BmVariableToLoadOption (Name, &Stored))) {
      BOOLEAN  Same = BmIsSameLoadOption (BootOption, &Stored);
      BmFreeLoadOption (&Stored);
      if (Same) {
        return BootOption->OptionNumber;
      }
    }
  }

  UINTN             Count    = 0;
  LoadOptionRecord  *Options = BmGetLoadOptions (&Count, LoadOptionTypeBoot);
  INTN              Index    = BmFindLoadOption (BootOption, Options, Count);
  UINTN             Number   = (Index < 0) ? OptionNumberUnassigned : Options[Index].OptionNumber;
  if (Options != nullptr) {
    BmFreeLoadOptions (Options, Count);
  }

  return Number;
}

extern "C" BOOLEAN
EFIAPI
BmIsMenuApplicationPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  if (DevicePath == nullptr) {
    return FALSE;
  }

  // LocateDevicePath moves this local pointer to the first node after the part that matched the
  // firmware volume; the caller's path is not modified.
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE                Handle     = nullptr;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle))) {
    return FALSE;
  }

  // The node must be long enough to hold a file name GUID before it is read as one. A path that
  // names just the volume leaves the 4-byte end node here, short of the 20 bytes needed (4 header,
  // 16 GUID).
  if (DevicePathNodeLength (Remaining) < sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }

  CONST EFI_GUID  *Name = GetFvFileNodeName (Remaining);
  return (Name != nullptr) && CompareGuid (Name, &BootManagerMenuFileGuid);
}

extern "C" VOID
EFIAPI
BmBootLoadOption (
  IN OUT LoadOptionRecord  *BootOption
  )
{
  if (BootOption == nullptr) {
    return;
  }

  if ((BootOption->FilePath == nullptr) || (BootOption->OptionType != LoadOptionTypeBoot)) {
    BootOption->Status = EFI_INVALID_PARAMETER;
    return;
  }

  // Exit data from an earlier attempt with the same record is released here, so ExitData must be
  // null or a pool buffer on entry.
  if (BootOption->ExitData != nullptr) {
    FreePool (BootOption->ExitData);
  }

  BootOption->ExitData     = nullptr;
  BootOption->ExitDataSize = 0;

  //
  // A boot that no Boot#### describes (a file picked from the file
  // explorer) gets a variable of its own for the time of the attempt.
  //
  UINTN    Number    = BmFindBootOptionNumber (BootOption);
  // A record without a description also ends up here, since BmFindBootOptionNumber answers
  // "unassigned" for it.
  BOOLEAN  Temporary = (Number == OptionNumberUnassigned);
  if (Temporary) {
    EFI_STATUS  Status = BmGetTemporaryBootNumber (&Number);
    if (!EFI_ERROR (Status)) {
      // A shallow copy sharing the caller's buffers, used for the write alone. The caller's record
      // keeps its own OptionNumber.
      LoadOptionRecord  Written = *BootOption;
      Written.OptionNumber = Number;
      Status               = BmWriteLoadOptionVariable (&Written);
    }

    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n", Status));
      BootOption->Status = Status;
      return;
    }
  }

  UINT16  Current = (UINT16)Number;
  BmSetVariableWithReport (u"BootCurrent", &gEfiGlobalVariableGuid,
                           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof (Current), &Current);

  // The menu is not an operating system boot: the ready-to-boot event is not signalled and driver
  // health is not repaired for it.
  if (BmIsMenuApplicationPath (BootOption->FilePath)) {
    DEBUG ((DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    BmStopHotkeyService (nullptr, nullptr);
  } else {
    // Signalled before the file is loaded, so that the handlers of the event have run before any
    // code of the boot option does.
    SignalReadyToBoot ();
    BmReportProgress (mBmReadyToBootCode);
    BmRunDriverHealthRepair ();
  }

  BmUpdateMemoryTypeInformation ((BootOption->Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT);

  if (BootOption->Description == nullptr) {
    DEBUG ((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting from unknown device path\n"));
  } else {
    DEBUG ((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting %s\n", BootOption->Description));
  }

  if (BmIsLegacyBbsPath (BootOption->FilePath)) {
    // No legacy boot support is registered in this system.
    BootOption->Status = EFI_UNSUPPORTED;
    if (Temporary) {
      BmDeleteTemporaryBootOption (Number);
    }

    return;
  }

  EFI_HANDLE                ImageHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *RamDisk    = nullptr;
  EFI_STATUS                Status      = BmLoadBootImage (BootOption, &ImageHandle, &RamDisk);
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded    = nullptr;
  if (!EFI_ERROR (Status)) {
    Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    if (EFI_ERROR (Status) || (Loaded == nullptr)) {
      // The core loaded the image without describing it: nothing safe can
      // be handed to it, so it is not started.
      gBS->UnloadImage (ImageHandle);
      // A handle that gave success but a null interface becomes EFI_NOT_FOUND, so the failure
      // branch below catches both cases.
      Status = EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    }
  }

  // A failed load can still have left a RAM disk behind, for instance when the downloaded file is
  // no valid image, hence the release here.
  if (EFI_ERROR (Status)) {
    BmReportBootError (mBmLoadFailedCode);
    BootOption->Status = Status;
    BmReleaseRamDiskPath (RamDisk);
    if (Temporary) {
      BmDeleteTemporaryBootOption (Number);
    }

    return;
  }

  // In an automatic option the optional data is the marker GUID of the boot manager, not arguments
  // for the loader, so it is not passed on. Other options lend their buffer without a copy.
  if (!BmHasAutoCreatedMarker (BootOption)) {
    Loaded->LoadOptions     = BootOption->OptionalData;
    Loaded->LoadOptionsSize = BootOption->OptionalDataSize;
  }

  // The image is started by the boot manager itself, so it is shown no parent image.
  Loaded->ParentHandle = nullptr;

  // Armed right before the start, so loading time does not count. A loader that hangs is ended by
  // a reset; one that returns has the timer switched off below.
  gBS->SetWatchdogTimer (BM_BOOT_WATCHDOG_SECONDS, 0x0000, 0x00, nullptr);
  BmReportProgress (mBmLoaderStartCode);
  Status = gBS->StartImage (ImageHandle, &BootOption->ExitDataSize, &BootOption->ExitData);
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "Image Return Status = %r\n", Status));
  BootOption->Status = Status;
  if (EFI_ERROR (Status)) {
    BmReportBootError (mBmBootFailedCode);
  }

  // This waits until StartImage has returned, because the running image may still read from the
  // disk.
  BmReleaseRamDiskPath (RamDisk);
  gBS->SetWatchdogTimer (0x0000, 0x0000, 0x0000, nullptr);
  BmTellLogoGone ();
  gRT->SetVariable ((CHAR16 *)u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (Temporary) {
    BmDeleteTemporaryBootOption (Number);
  }
}
