/** @file
  The Eventhub image: its library constructors and its module entry, called
  by the PEIM entry library.
**/
#include "ReportStatusCodeRouterPei.h"

#include <Library/DebugLib.h>
#include <Library/ImageDescription.h>
#include <Library/PeimEntryPoint.h>

PEIM_IMAGE_LISTS (EventhubEntry, DebugPortLibConstructor);
