/** @file
  Publication of permanent memory to the PEI foundation.
**/
#ifndef QUIL_RESOURCE_PUBLICATION_LIB_H_
#define QUIL_RESOURCE_PUBLICATION_LIB_H_

#include <Uefi/UefiBaseType.h>

extern "C" {

///
/// Hands [MemoryBegin, + MemoryLength) to the foundation as permanent memory
/// (the InstallPeiMemory service). The range must be non-empty and must not
/// wrap.
///
RETURN_STATUS
EFIAPI
PublishPermanentMemory (
  IN PHYSICAL_ADDRESS  MemoryBegin,
  IN UINT64            MemoryLength
  );

}

#endif // QUIL_RESOURCE_PUBLICATION_LIB_H_
