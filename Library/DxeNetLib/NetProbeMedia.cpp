/** @file
  Media detection: a NIC that reports no media is brought through a fresh
  initialisation so that it refreshes its media state, then left in the
  state it was found in.
**/
#include <Library/NetLib.h>
#include <Library/MemoryAllocationLib.h>

/// Initialized NIC: restart it and restore its receive filters.
static EFI_STATUS
ReinitializeNic (
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp,
  BOOLEAN                      *MediaPresent
  )
{
  EFI_SIMPLE_NETWORK_MODE  *Mode         = Snp->Mode;
  UINT32                   EnableFilter  = Mode->ReceiveFilterSetting;
  UINT32                   DisableFilter = Mode->ReceiveFilterSetting ^ Mode->ReceiveFilterMask;
  UINT32                   MCastCount    = Mode->MCastFilterCount;
  EFI_MAC_ADDRESS          *MCastFilter  = nullptr;

  // The count comes from the NIC driver; the mode holds at most this many.
  if (MCastCount > MAX_MCAST_FILTER_CNT) {
    return EFI_DEVICE_ERROR;
  }

  if (MCastCount != 0) {
    MCastFilter = static_cast<EFI_MAC_ADDRESS *>(AllocateCopyPool (MCastCount * sizeof (EFI_MAC_ADDRESS),
                                                                    Mode->MCastFilter));
    if (MCastFilter == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  EFI_STATUS  Status = Snp->Shutdown (Snp);
  if (!EFI_ERROR (Status)) {
    Status = Snp->Stop (Snp);
  }

  if (!EFI_ERROR (Status)) {
    Status = Snp->Start (Snp);
  }

  if (!EFI_ERROR (Status)) {
    Status = Snp->Initialize (Snp, 0, 0);
  }

  if (!EFI_ERROR (Status)) {
    *MediaPresent = Mode->MediaPresent;
    Status        = Snp->ReceiveFilters (Snp, EnableFilter, DisableFilter, (BOOLEAN) (MCastCount == 0), MCastCount,
                                         MCastFilter);
  }

  if (MCastFilter != nullptr) {
    FreePool (MCastFilter);
  }

  return Status;
}

/// Started NIC: initialise to read the media state, then shut down again.
static EFI_STATUS
ProbeStartedNic (
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp,
  BOOLEAN                      *MediaPresent
  )
{
  if (EFI_ERROR (Snp->Initialize (Snp, 0, 0))) {
    return EFI_DEVICE_ERROR;
  }

  *MediaPresent = Snp->Mode->MediaPresent;
  Snp->Shutdown (Snp);
  return EFI_SUCCESS;
}

/// Stopped NIC: start it for the probe and stop it in every case.
static EFI_STATUS
ProbeStoppedNic (
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp,
  BOOLEAN                      *MediaPresent
  )
{
  EFI_STATUS  Status = Snp->Start (Snp);
  if (!EFI_ERROR (Status)) {
    Status = ProbeStartedNic (Snp, MediaPresent);
  }

  Snp->Stop (Snp);
  return Status;
}

extern "C" EFI_STATUS
EFIAPI
NetProbeMedia (
  EFI_HANDLE  ServiceHandle,
  BOOLEAN     *MediaPresent
  )
{
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp = nullptr;
  if ((MediaPresent == NULL) || (NetQuerySnpHandle (ServiceHandle, &Snp) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }

  UINT32      InterruptStatus = 0;
  EFI_STATUS  Status          = Snp->GetStatus (Snp, &InterruptStatus, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Snp->Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }

  switch (Snp->Mode->State) {
    case EfiSimpleNetworkInitialized:
      return ReinitializeNic (Snp, MediaPresent);
    case EfiSimpleNetworkStarted:
      return ProbeStartedNic (Snp, MediaPresent);
    case EfiSimpleNetworkStopped:
      return ProbeStoppedNic (Snp, MediaPresent);
    default:
      return EFI_DEVICE_ERROR;
  }
}
