/** @file
  A boot attempt through a child's load-file protocol: started by the first
  LoadFile (DHCP, the boot URI, the size answer), continued by the second
  (the download into the caller's buffer, RAM-disk registration of a disk
  image), and stopped after every result but the size answer.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

// Runs a network boot as a small state machine kept in the controller context. A LoadFile call
// starts an attempt or joins the running one, then HttpBootDownload does whatever is still undone:
// finding the boot information, opening the HTTP object, learning the size and fetching the file.
// Started, BootFileUri, HttpCreated and BootFileSize record the progress, so a second call with a
// large enough buffer goes straight to the transfer. HttpBootChildStop clears them all, and the
// next attempt begins from nothing.
EFI_STATUS
EFIAPI
HttpBootChildLoadFile (
  EFI_LOAD_FILE_PROTOCOL    *This,
  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  BOOLEAN                   BootPolicy,
  UINTN                     *BufferSize,
  VOID                      *Buffer
  )
{
  HttpBootNicChild           *Nic;
  HttpBootControllerContext  *Private;
  HttpBootImageKind          ImageType;
  BOOLEAN                    MediaPresent;
  EFI_STATUS                 Status;

  if ((This == nullptr) || (FilePath == nullptr) || (BufferSize == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // Only boot files are loaded.
  if (!BootPolicy) {
    return EFI_UNSUPPORTED;
  }

  Nic = HTTP_BOOT_NIC_FROM_LOAD_FILE (This);
  ASSERT (Nic->Signature == HTTP_BOOT_VIRTUAL_NIC_SIGNATURE);
  Private = Nic->Private;

  // Presence is assumed and the probe's status is ignored, so a probe that fails without changing
  // the value does not block the boot.
  MediaPresent = TRUE;
  NetProbeMedia (Private->Controller, &MediaPresent);
  if (!MediaPresent) {
    return EFI_NO_MEDIA;
  }

  Status = HttpBootChildStart (Private, (BOOLEAN)(Nic == Private->Ip6Nic), FilePath);
  // An attempt already running is the normal case for the second call, so that status continues to
  // the download.
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    return Status;
  }

  ImageType = HTTP_BOOT_IMAGE_NONE;
  Status    = HttpBootDownload (Private, BufferSize, Buffer, &ImageType);
  // Disk images give a file system warning here instead, yet BufferSize holds the needed size in
  // both cases.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The attempt stays started: the next call continues it.
    return (ImageType == HTTP_BOOT_IMAGE_ISO) || (ImageType == HTTP_BOOT_IMAGE_DISK) ? EFI_WARN_FILE_SYSTEM
                                                                                       : EFI_BUFFER_TOO_SMALL;
  }

  if (!EFI_ERROR (Status) && ((ImageType == HTTP_BOOT_IMAGE_ISO) || (ImageType == HTTP_BOOT_IMAGE_DISK))) {
    Status = HttpBootAddRamDisk (Private, *BufferSize, Buffer, ImageType);
    if (!EFI_ERROR (Status)) {
      // EFI_WARN_FILE_SYSTEM is a warning, not an error: it tells the caller that the buffer holds
      // a disk image, not an executable. If registration fails, its error is returned instead.
      Status = EFI_WARN_FILE_SYSTEM;
    }
  }

  HttpBootChildStop (Private);
  return Status;
}

// Owns the URI taken from FilePath: it is either kept in Private->FilePathUri or freed on the way
// out. A path without a URI leaves Uri null, and the address then has to come from elsewhere.
EFI_STATUS
HttpBootChildStart (
  HttpBootControllerContext  *Private,
  BOOLEAN                    UsingIpv6,
  EFI_DEVICE_PATH_PROTOCOL   *FilePath
  )
{
  CHAR8       *Uri;
  EFI_STATUS  Status;

  if ((Private == nullptr) || (FilePath == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Uri = nullptr;
  if (EFI_ERROR (HttpBootUriFromPath (FilePath, &Uri))) {
    return EFI_INVALID_PARAMETER;
  }

  if (Private->Started) {
    if ((UsingIpv6 == Private->UsingIpv6) &&
        ((Uri == nullptr) || ((Private->BootFileUri != nullptr) && (AsciiStrCmp (Uri, Private->BootFileUri) == 0)))) {
      if (Uri != nullptr) {
        FreePool (Uri);
      }

      return EFI_ALREADY_STARTED;
    }

    Status = HttpBootChildStop (Private);
    if (EFI_ERROR (Status)) {
      if (Uri != nullptr) {
        FreePool (Uri);
      }

      return Status;
    }
  }

  // The requested IP version needs its own child on this controller.
  if ((UsingIpv6 && (Private->Ip6Nic == nullptr)) || (!UsingIpv6 && (Private->Ip4Nic == nullptr))) {
    if (Uri != nullptr) {
      FreePool (Uri);
    }

    return EFI_UNSUPPORTED;
  }

  // Set only after an old attempt was stopped, because HttpBootChildStop uses the previous value
  // to choose which DHCP instance to shut down.
  Private->UsingIpv6   = UsingIpv6;
  Private->FilePathUri = Uri;
  if (Uri != nullptr) {
    Status = UrlParse (Uri, (UINT32)AsciiStrLen (Uri), FALSE, &Private->FilePathUriParser);
    if (EFI_ERROR (Status)) {
      FreePool (Uri);
      // Cleared after the free, so that no later stop or start releases the same URI twice.
      Private->FilePathUri       = nullptr;
      Private->FilePathUriParser = nullptr;
      return Status;
    }
  }

  HttpBootReleaseOffers (Private);
  for (UINTN Index = 0; Index < HTTP_BOOT_OFFER_MAX_NUM; Index++) {
    // Both packet forms begin with the record's size.
    WriteUnaligned32 ((UINT32 *)Private->OfferBuffer[Index].Packet.Raw, HTTP_BOOT_DHCP_PACKET_SIZE);
  }

  if (UsingIpv6) {
    Status = HttpBootApplyIp6Policy (Private);
    if (EFI_ERROR (Status)) {
      UrlFree (Private->FilePathUriParser);
      if (Private->FilePathUri != nullptr) {
        FreePool (Private->FilePathUri);
      }

      Private->FilePathUri       = nullptr;
      Private->FilePathUriParser = nullptr;
      return Status;
    }
  }

  // Set last: the failures above undo their own work, and HttpBootChildStop would refuse an
  // attempt that is not marked as started.
  Private->Started = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootChildStop (
  HttpBootControllerContext  *Private
  )
{
  if (Private == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Private->Started) {
    return EFI_NOT_STARTED;
  }

  // The HTTP child is closed first, while the addresses and the DHCP instance it depends on are
  // still in place.
  if (Private->HttpCreated) {
    HttpBootIoDestroy (&Private->HttpIo);
    Private->HttpCreated = FALSE;
  }

  Private->Started = FALSE;
  ZeroMem (&Private->StationIp, sizeof (EFI_IP_ADDRESS));
  ZeroMem (&Private->SubnetMask, sizeof (EFI_IP_ADDRESS));
  ZeroMem (&Private->GatewayIp, sizeof (EFI_IP_ADDRESS));
  Private->Port              = 0;
  // These are cleared, not freed, and before the path URI and the offers are released. A null
  // BootFileUri and a size of 0 also make the next download look both up again.
  Private->BootFileUri       = nullptr;
  Private->BootFileUriParser = nullptr;
  Private->BootFileSize      = 0;
  Private->SelectIndex       = 0;
  Private->SelectProxyType   = HttpOfferTypeMax;

  // Only the DHCP instance of the attempt's own IP version is stopped, then unconfigured by
  // passing null.
  if (!Private->UsingIpv6) {
    if (Private->Dhcp4 != nullptr) {
      Private->Dhcp4->Stop (Private->Dhcp4);
      Private->Dhcp4->Configure (Private->Dhcp4, nullptr);
    }
  } else if (Private->Dhcp6 != nullptr) {
    Private->Dhcp6->Stop (Private->Dhcp6);
    Private->Dhcp6->Configure (Private->Dhcp6, nullptr);
  }

  if (Private->FilePathUri != nullptr) {
    FreePool (Private->FilePathUri);
    UrlFree (Private->FilePathUriParser);
    Private->FilePathUri       = nullptr;
    Private->FilePathUriParser = nullptr;
  }

  HttpBootReleaseOffers (Private);
  HttpBootDropCache (Private);
  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootDhcp (
  HttpBootControllerContext  *Private
  )
{
  if (Private == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Private->Started) {
    return EFI_NOT_STARTED;
  }

  return Private->UsingIpv6 ? HttpBootDhcp6Exchange (Private) : HttpBootDhcp4Exchange (Private);
}

// Each stage is skipped once its result is stored, so the function can be called repeatedly within
// one attempt. A BufferSize of 0 with a null Buffer is a valid way to ask for the size.
EFI_STATUS
HttpBootDownload (
  HttpBootControllerContext  *Private,
  UINTN                      *BufferSize,
  VOID                       *Buffer,
  HttpBootImageKind          *ImageType
  )
{
  UINTN       NoBuffer;
  EFI_STATUS  Status;

  if ((Private == nullptr) || (BufferSize == nullptr) || (ImageType == nullptr) ||
      ((*BufferSize != 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Private->Started) {
    return EFI_NOT_STARTED;
  }

  if (Private->BootFileUri == nullptr) {
    Status = HttpBootFindBootInfo (Private);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  if (!Private->HttpCreated) {
    Status = HttpBootOpenHttpIo (Private);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  // A size of 0 stands for not yet known. Fetching with no room is expected to end in
  // EFI_BUFFER_TOO_SMALL with the size in NoBuffer, so that error counts as an answer.
  if (Private->BootFileSize == 0) {
    NoBuffer = 0;
    Status   = HttpBootFetch (Private, TRUE, &NoBuffer, nullptr, &Private->ImageType);
    if (EFI_ERROR (Status) && (Status != EFI_BUFFER_TOO_SMALL)) {
      // No size from HEAD: ask by GET, whose body the cache keeps.
      NoBuffer = 0;
      Status   = HttpBootFetch (Private, FALSE, &NoBuffer, nullptr, &Private->ImageType);
      if (EFI_ERROR (Status) && (Status != EFI_BUFFER_TOO_SMALL)) {
        return Status;
      }
    }

    Private->BootFileSize = NoBuffer;
  }

  // For a file of 5000 bytes, a call with size 0 gets 5000 and the image type back and transfers
  // nothing to the caller; a call with 5000 or more falls through to the download.
  if (*BufferSize < Private->BootFileSize) {
    *BufferSize = Private->BootFileSize;
    *ImageType  = Private->ImageType;
    return EFI_BUFFER_TOO_SMALL;
  }

  return HttpBootFetch (Private, FALSE, BufferSize, (UINT8 *)Buffer, ImageType);
}
