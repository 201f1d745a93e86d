/** @file
  Publishing permanent memory to the PEI foundation.
**/
#include <Library/ResourcePublicationLib.h>

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

// Checks that a memory range is not empty and does not run past MAX_ADDRESS, then returns the
// status of the PEI service that installs it.
extern "C" RETURN_STATUS EFIAPI
PublishPermanentMemory (
  IN PHYSICAL_ADDRESS  MemoryBegin,
  IN UINT64            MemoryLength
  )
{
  ASSERT (MemoryLength > 0);
  ASSERT (MemoryLength <= (MAX_ADDRESS - MemoryBegin + 1));

  return PeiServicesInstallPeiMemory (MemoryBegin, MemoryLength);
}
