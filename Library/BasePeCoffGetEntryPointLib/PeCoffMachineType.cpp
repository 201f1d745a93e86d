/** @file
  The machine type of a PE or TE image.
**/
#include <Library/DebugLib.h>
#include <Library/PeCoffGetEntryPointLib.h>

#include "PeCoffLayout.h"

using namespace PeCoffLayout;

namespace {

UINT16
MachineTypeIn (CONST ByteView &View)
{
  UINTN   Header;
  UINT16  Signature16;
  UINT32  Signature32;
  UINT16  Machine;

  if (!PeCoffFindHeader (View, &Header)) {
    return 0;
  }

  if (View.Read16 (Header, &Signature16) && (Signature16 == EFI_TE_IMAGE_HEADER_SIGNATURE)) {
    return View.Read16 (Header + kTeMachine, &Machine) ? Machine : 0;
  }

  if (View.Read32 (Header, &Signature32) && (Signature32 == EFI_IMAGE_NT_SIGNATURE)) {
    return View.Read16 (Header + kPeMachine, &Machine) ? Machine : 0;
  }

  return 0;
}

} // namespace

extern "C" {

UINT16 EFIAPI PeCoffLoaderGetMachineType (VOID *Pe32Data)
{
  ASSERT (Pe32Data != NULL);
  // Only the signatures and the Machine field right behind them are read.
  return MachineTypeIn (PeCoffUnboundedView (Pe32Data));
}

UINT16 EFIAPI PeCoffLoaderGetMachineTypeWithin (CONST VOID *Image, UINTN ImageSize)
{
  ASSERT (Image != NULL);
  return MachineTypeIn (ByteView ((CONST UINT8 *)Image, ImageSize));
}

} // extern "C"
