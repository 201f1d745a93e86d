/** @file
  The switches the DEBUG, ASSERT and DEBUG_CODE conventions test, all fixed
  values of the image.
**/
#include <Base.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

namespace {

BOOLEAN
HasFeature (
  UINT8  Feature
  )
{
  return (BOOLEAN)((FixedPcdGet8 (PcdDebugFeatureMask) & Feature) != 0);
}

} // namespace

extern "C" {
BOOLEAN
EFIAPI
IsAssertEnabled (
  VOID
  )
{
  return HasFeature (DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED);
}

BOOLEAN
EFIAPI
IsDebugPrintEnabled (
  VOID
  )
{
  return HasFeature (DEBUG_PROPERTY_DEBUG_PRINT_ENABLED);
}

BOOLEAN
EFIAPI
IsDebugCodeEnabled (
  VOID
  )
{
  return HasFeature (DEBUG_PROPERTY_DEBUG_CODE_ENABLED);
}

BOOLEAN
EFIAPI
IsDebugLevelEnabled (
  UINTN  ErrorLevel
  )
{
  return (BOOLEAN)((ErrorLevel & FixedPcdGet32 (PcdDebugLevelBuildMask)) != 0);
}

UINTN
EFIAPI
DebugRuntimeLevel (
  VOID
  )
{
  return FixedPcdGet32 (PcdDebugLevel);
}
}
