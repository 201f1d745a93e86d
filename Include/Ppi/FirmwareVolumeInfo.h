/** @file
  Firmware-volume information PPI: announces a volume for the PEI foundation
  to read (format, location, and the file it came from).
**/
#ifndef QUIL_PPI_FIRMWARE_VOLUME_INFO_H_
#define QUIL_PPI_FIRMWARE_VOLUME_INFO_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID \
  { 0x49EDB1C1, 0xBF21, 0x4761, { 0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39 } }

typedef struct {
  EFI_GUID    FvFormat;
  VOID        *FvInfo;
  UINT32      FvInfoSize;
  EFI_GUID    *ParentFvName;
  EFI_GUID    *ParentFileName;
} EFI_PEI_FIRMWARE_VOLUME_INFO_PPI;
static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, FvInfo) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, FvInfoSize) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFvName) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName) == 40, "PI layout");

inline EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

#endif // QUIL_PPI_FIRMWARE_VOLUME_INFO_H_
