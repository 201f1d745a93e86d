/** @file
  The Corewake image: its library constructors (debug port, then the ACPI
  timer) and its module entry, called by the PEIM entry library.
**/
#include "Corewake.h"

#include <Library/DebugLib.h>
#include <Library/ImageDescription.h>
#include <Library/PeimEntryPoint.h>
#include <Library/TimerLib.h>

/// The image's own file name, the caller of its status codes.
EFI_GUID  gEfiCallerIdGuid = { 0x7C2A5E10, 0x3B94, 0x4D6F, { 0xA1, 0xE8, 0x52, 0xC9, 0x0D, 0x3F, 0x6B, 0x03 } };

PEIM_IMAGE_LISTS (CorewakeInit, DebugPortLibConstructor, AcpiTimerLibConstructor);
