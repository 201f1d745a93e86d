/** @file
  Automatic boot options: one per bootable device found, marked as created
  here, kept in step with the devices present. Options the user made are
  never touched.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

EFI_GUID  AutoCreatedBootOptionGuid = AUTO_CREATED_BOOT_OPTION_GUID;

struct BmEnumeration {
  LoadOptionRecord    *Options;
  UINTN               Count;
  EFI_STATUS          Status;
};

VOID
BmAppendOption (
  BmEnumeration  *Found,
  EFI_HANDLE     Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handle);
  if (EFI_ERROR (Found->Status) || (Path == nullptr)) {
    return;
  }

  CHAR16            *Description = BmGetBootDescription (Handle);
  LoadOptionRecord  *Grown       = (Description == nullptr) ? nullptr :
                                   (LoadOptionRecord *)ReallocatePool (Found->Count * sizeof (LoadOptionRecord),
                                                                       (Found->Count + 1) * sizeof (LoadOptionRecord),
                                                                       Found->Options);
  if (Grown == nullptr) {
    if (Description != nullptr) {
      FreePool (Description);
    }

    Found->Status = EFI_OUT_OF_RESOURCES;
    return;
  }

  Found->Options = Grown;
  EFI_STATUS  Status = BmInitializeLoadOption (&Grown[Found->Count], OptionNumberUnassigned, LoadOptionTypeBoot,
                                               LOAD_OPTION_ACTIVE, Description, Path, nullptr, 0);
  FreePool (Description);
  if (EFI_ERROR (Status)) {
    Found->Status = Status;
    return;
  }

  Found->Count++;
}

// The handles of the protocol. Only "none there" is an empty answer; any
// other failure spoils the enumeration, which would otherwise miss devices.
EFI_HANDLE *
BmHandlesOf (
  EFI_GUID       *Protocol,
  UINTN          *Count,
  BmEnumeration  *Found
  )
{
  EFI_HANDLE  *Handles = nullptr;
  EFI_STATUS  Status   = gBS->LocateHandleBuffer (ByProtocol, Protocol, nullptr, Count, &Handles);
  if (EFI_ERROR (Status)) {
    if ((Status != EFI_NOT_FOUND) && !EFI_ERROR (Found->Status)) {
      Found->Status = Status;
    }

    *Count = 0;
    return nullptr;
  }

  return Handles;
}

} // namespace

BmLegacyRefreshHook  mBmRefreshLegacyBootOption = nullptr;

extern "C" BOOLEAN
EFIAPI
BmHasAutoCreatedMarker (
  IN CONST LoadOptionRecord  *Option
  )
{
  return (Option != nullptr) && (Option->OptionalDataSize == sizeof (EFI_GUID)) && (Option->OptionalData != nullptr) &&
         CompareGuid ((CONST EFI_GUID *)Option->OptionalData, &AutoCreatedBootOptionGuid);
}

extern "C" VOID
EFIAPI
BmMakeDescriptionsUnique (
  IN OUT LoadOptionRecord  *Options,
  IN     UINTN             OptionCount
  )
{
  if ((Options == nullptr) || (OptionCount == 0)) {
    return;
  }

  BOOLEAN  *Seen = (BOOLEAN *)AllocateZeroPool (OptionCount * sizeof (BOOLEAN));
  if (Seen == nullptr) {
    return;
  }

  UINTN  Digits = 1;
  for (UINTN Rest = OptionCount; Rest >= 10; Rest /= 10) {
    Digits++;
  }

  for (UINTN First = 0; First < OptionCount; First++) {
    if (Seen[First]) {
      continue;
    }

    Seen[First] = TRUE;
    UINTN  Suffix = 2;
    for (UINTN Later = First + 1; Later < OptionCount; Later++) {
      if (Seen[Later] || (StrCmp (Options[Later].Description, Options[First].Description) != 0)) {
        continue;
      }

      Seen[Later] = TRUE;
      UINTN   Size    = StrSize (Options[First].Description) + sizeof (CHAR16) + Digits * sizeof (CHAR16);
      CHAR16  *Unique = (CHAR16 *)AllocatePool (Size);
      if (Unique == nullptr) {
        continue;
      }

      UnicodeBufferPrint (Unique, Size, u"%s %d", Options[First].Description, (INT32)Suffix++);
      FreePool (Options[Later].Description);
      Options[Later].Description = Unique;
    }
  }

  FreePool (Seen);
}

LoadOptionRecord *
BmEnumerateBootOptionsWithStatus (
  OUT UINTN       *OptionCount,
  OUT EFI_STATUS  *Status
  )
{
  BmEnumeration  Found = { nullptr, 0, EFI_SUCCESS };
  *OptionCount = 0;

  // Whole block devices: removable media first, then fixed ones.
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = BmHandlesOf (&gEfiBlockIoProtocolGuid, &Count, &Found);
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_BLOCK_IO_PROTOCOL  *BlockIo = nullptr;
      if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
          (BlockIo == nullptr) || (BlockIo->Media == nullptr) || BlockIo->Media->LogicalPartition ||
          (BlockIo->Media->RemovableMedia != (Pass == 0)))
      {
        continue;
      }

      BmAppendOption (&Found, Handles[Index]);
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  // File systems without block I/O.
  Handles = BmHandlesOf (&gEfiSimpleFileSystemProtocolGuid, &Count, &Found);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID  *BlockIo = nullptr;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, &BlockIo))) {
      BmAppendOption (&Found, Handles[Index]);
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  // Load files, but not the boot-manager menu application itself.
  Handles = BmHandlesOf (&gEfiLoadFileProtocolGuid, &Count, &Found);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!BmIsMenuApplicationPath (DevicePathFromHandle (Handles[Index]))) {
      BmAppendOption (&Found, Handles[Index]);
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  if (EFI_ERROR (Found.Status)) {
    // A list missing some devices would make the refresh delete their
    // options: none at all is the safe answer.
    if (Found.Options != nullptr) {
      BmFreeLoadOptions (Found.Options, Found.Count);
    }

    *Status = Found.Status;
    return nullptr;
  }

  BmMakeDescriptionsUnique (Found.Options, Found.Count);
  *OptionCount = Found.Count;
  *Status      = EFI_SUCCESS;
  return Found.Options;
}

extern "C" LoadOptionRecord *
EFIAPI
BmEnumerateBootOptions (
  OUT UINTN  *OptionCount
  )
{
  EFI_STATUS  Status;

  return BmEnumerateBootOptionsWithStatus (OptionCount, &Status);
}

extern "C" VOID
EFIAPI
BmRefreshBootOptions (
  VOID
  )
{
  if (mBmRefreshLegacyBootOption != nullptr) {
    mBmRefreshLegacyBootOption ();
  }

  // Without the full list of devices, every automatic option would look
  // stale: an enumeration that failed changes nothing.
  UINTN             EnumeratedCount = 0;
  EFI_STATUS        Status          = EFI_SUCCESS;
  LoadOptionRecord  *Enumerated     = BmEnumerateBootOptionsWithStatus (&EnumeratedCount, &Status);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[Bds] Boot options not refreshed - %r\n", Status));
    return;
  }

  UINTN             ExistingCount   = 0;
  LoadOptionRecord  *Existing       = BmGetLoadOptions (&ExistingCount, LoadOptionTypeBoot);
  if (Existing == nullptr) {
    // No options, or they could not be read: BootOrder still naming some
    // means the latter, and adding now would only make duplicates.
    UINT16  *Order = nullptr;
    UINTN   Count  = 0;
    EFI_STATUS  Read = BmReadOptionOrder (u"BootOrder", &Order, &Count);
    if (Order != nullptr) {
      FreePool (Order);
    }

    if (EFI_ERROR (Read) || (Count != 0)) {
      if (Enumerated != nullptr) {
        BmFreeLoadOptions (Enumerated, EnumeratedCount);
      }

      return;
    }
  }

  // Every marker must be in place before comparing: the stored automatic
  // options carry it too.
  for (UINTN Index = 0; Index < EnumeratedCount; Index++) {
    VOID  *Marker = AllocateCopyPool (sizeof (EFI_GUID), &AutoCreatedBootOptionGuid);
    if (Marker == nullptr) {
      // Without their markers the records match nothing stored and every
      // automatic option would be deleted: leave the variables alone.
      BmFreeLoadOptions (Enumerated, EnumeratedCount);
      if (Existing != nullptr) {
        BmFreeLoadOptions (Existing, ExistingCount);
      }

      return;
    }

    Enumerated[Index].OptionalData     = (UINT8 *)Marker;
    Enumerated[Index].OptionalDataSize = sizeof (EFI_GUID);
  }

  for (UINTN Index = 0; Index < ExistingCount; Index++) {
    LoadOptionRecord  &Option = Existing[Index];
    BOOLEAN           Legacy  = (DevicePathType (Option.FilePath) == BBS_DEVICE_PATH) &&
                                (DevicePathSubType (Option.FilePath) == BBS_BBS_DP);
    if (!Legacy && BmHasAutoCreatedMarker (&Option) && (BmFindLoadOption (&Option, Enumerated, EnumeratedCount) < 0)) {
      Status = BmDeleteLoadOptionVariable (Option.OptionNumber, LoadOptionTypeBoot);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "[Bds] Stale Boot%04x not deleted - %r\n", (UINT32)Option.OptionNumber, Status));
      }
    }
  }

  for (UINTN Index = 0; Index < EnumeratedCount; Index++) {
    if (BmFindLoadOption (&Enumerated[Index], Existing, ExistingCount) < 0) {
      BmAddLoadOptionVariable (&Enumerated[Index], LOAD_OPTION_ORDER_APPEND);
    }
  }

  if (Enumerated != nullptr) {
    BmFreeLoadOptions (Enumerated, EnumeratedCount);
  }

  if (Existing != nullptr) {
    BmFreeLoadOptions (Existing, ExistingCount);
  }
}
