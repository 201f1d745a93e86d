/** @file
  CMOS access and the CMOS dump at start.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Reads and writes CMOS bytes through an index port and a data port; the index must go out first,
// since it selects the byte that the data port reaches.
#define CMOS_INDEX_PORT  0x70
#define CMOS_DATA_PORT   0x71
#define CMOS_BYTES       128

UINT8
CmosRead8 (
  UINT8  Index
  )
{
  IoWrite8 (CMOS_INDEX_PORT, Index);
  return IoRead8 (CMOS_DATA_PORT);
}

VOID
CmosWrite8 (
  UINT8  Index,
  UINT8  Value
  )
{
  IoWrite8 (CMOS_INDEX_PORT, Index);
  IoWrite8 (CMOS_DATA_PORT, Value);
}

VOID
DumpCmosToDebug (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "CMOS:\n"));
  for (UINT32 Index = 0; Index < CMOS_BYTES; Index++) {
    // Sixteen bytes share a line, so index 0x10 starts the second.
    if ((Index % 16) == 0) {
      DEBUG ((DEBUG_INFO, "%02x:", Index));
    }
    DEBUG ((DEBUG_INFO, " %02x", CmosRead8 ((UINT8)Index)));
    if ((Index % 16) == 15) {
      DEBUG ((DEBUG_INFO, "\n"));
    }
  }
}
