/** @file
  DEBUG and ASSERT text on the QEMU debug console, I/O port 0x402.

  Both output routines format into a buffer on the stack and write it byte by
  byte; a message longer than the buffer is cut to its first 255 characters.
  The port is never probed: the text is written whether or not a device
  listens. Nothing is serialized: the library keeps no state and no lock.

  The report of a NULL format names this file and line 77 (the ASSERT in
  DebugVPrint); tools that match debug logs rely on it, and the tests check
  it, so code above that line keeps its length.
**/
#include <Base.h>
#include <Library/BaseLibX86.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

namespace {

/// Where all DEBUG and ASSERT text goes: the QEMU debug console.
constexpr UINT16  mDebugPort = FixedPcdGet16 (PcdDebugOutputPort);

/// Writes Text up to its 0, one 8-bit port write per byte. There is no
/// status to return: with no device at the port the bytes are simply lost,
/// and the caller goes on as if they had been read.
VOID
WriteToDebugPort (
  CONST CHAR8  *Text
  )
{
  for ( ; *Text != 0; Text++) {
    IoWrite8 (mDebugPort, (UINT8)*Text);
  }
}

} // namespace

extern "C" {
RETURN_STATUS
EFIAPI
DebugPortLibConstructor (
  VOID
  )
{
  return RETURN_SUCCESS;
}

VOID
EFIAPI
DebugPrint (
  UINTN        ErrorLevel,
  CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

/// Writes a message whose level passes the run-time mask; nothing is
/// formatted for one that does not.
VOID
EFIAPI
DebugVPrint (
  UINTN        ErrorLevel,
  CONST CHAR8  *Format,
  VA_LIST      Marker
  )
{
  CHAR8  Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  ASSERT (Format != NULL);
  if ((Format == NULL) || ((ErrorLevel & DebugRuntimeLevel ()) == 0)) {
    return;
  }

  AsciiBufferPrintV (Buffer, sizeof (Buffer), Format, Marker);
  WriteToDebugPort (Buffer);
}

///
/// Reports a failed assertion as one line, then stops as the feature mask
/// says: a breakpoint (and return), or a dead loop.
///
VOID
EFIAPI
DebugAssert (
  CONST CHAR8  *FileName,
  UINTN        LineNumber,
  CONST CHAR8  *Description
  )
{
  CHAR8  Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  AsciiBufferPrint (Buffer, sizeof (Buffer), "ASSERT %a(%Lu): %a\n", FileName, LineNumber, Description);
  WriteToDebugPort (Buffer);

  if ((FixedPcdGet8 (PcdDebugFeatureMask) & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    TrapToDebugger ();
  } else if ((FixedPcdGet8 (PcdDebugFeatureMask) & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    DeadLoop ();
  }
}
}
