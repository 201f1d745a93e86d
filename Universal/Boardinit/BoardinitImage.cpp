/** @file
  The Boardinit image: its library constructors and its module entry, called
  by the PEIM entry library.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/ImageDescription.h>
#include <Library/PeimEntryPoint.h>
#include <Library/QemuFwCfgLib.h>

PEIM_IMAGE_LISTS (PlatformModuleEntry, DebugPortLibConstructor, QemuFwCfgInitialize);
