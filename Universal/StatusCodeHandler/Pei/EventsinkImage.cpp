/** @file
  The Eventsink image: its library constructors and its module entry, called
  by the PEIM entry library.
**/
#include "StatusCodeHandlerPei.h"

#include <Library/DebugLib.h>
#include <Library/ImageDescription.h>
#include <Library/PeimEntryPoint.h>

PEIM_IMAGE_LISTS (EventsinkEntry, DebugPortLibConstructor);
