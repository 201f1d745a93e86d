// The stand-ins of an S3 round trip under QEMU, which play what lies around
// the system: at the first boot the S3 saver of the firmware's DXE phase
// (the lock boxes and resume records, a FACS, a boot-script executor) and
// the operating system (the waking vector, RAM it marks, the suspend); at
// the wake the boot-script executor and the operating system's waking
// vector. None of it is part of the system.
//
// The first boot asks for a round trip with the fw_cfg file
// "opt/quil/S3Wake": "32" for a waking vector entered in 32-bit protected
// mode, "64" for one entered in long mode (the FACS offers and asks for it).
#pragma once

#include <PiPei.h>

// Installed by the stand-in PEIM; the DXE IPL stand-in calls it at the end
// of a boot that is not an S3 resume. It returns when no round trip was
// asked for, or when this boot is the one after the wake.
#define QUIL_S3_OS_STAND_IN_PPI_GUID \
  { 0x3C5E8A41, 0x92D7, 0x4F06, { 0xB1, 0x7A, 0x5E, 0x20, 0xC4, 0x9D, 0x83, 0x16 } }

typedef struct {
  VOID (EFIAPI *SuspendIfAsked)(VOID);
} QUIL_S3_OS_STAND_IN_PPI;

inline EFI_GUID gQuilS3OsStandInPpiGuid = QUIL_S3_OS_STAND_IN_PPI_GUID;
