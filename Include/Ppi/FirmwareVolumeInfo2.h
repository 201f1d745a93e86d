/** @file
  Firmware-volume information 2 PPI: the FV-information PPI with the
  authentication status of the volume.
**/
#ifndef QUIL_PPI_FIRMWARE_VOLUME_INFO2_H_
#define QUIL_PPI_FIRMWARE_VOLUME_INFO2_H_

#include <Pi/PiPeiCis.h>

// Announces a volume by format, location and parent file, as the first information PPI does, and
// adds its authentication status under a separate GUID.
#define EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID \
  { 0xEA7CA24B, 0xDED5, 0x4DAD, { 0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38 } }

typedef struct {
  EFI_GUID    FvFormat;
  VOID        *FvInfo;
  UINT32      FvInfoSize;
  EFI_GUID    *ParentFvName;
  EFI_GUID    *ParentFileName;
  // Placed last, so the earlier fields keep the offsets of the first information PPI.
  UINT32      AuthenticationStatus;
} EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI;
// The status ends at 52; pointer alignment pads the structure to 56.
static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus) == 48, "PI layout");

inline EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;

#endif // QUIL_PPI_FIRMWARE_VOLUME_INFO2_H_
