/** @file
  The memory-type information GUID HOB: how many pages of each memory type
  the DXE phase sets aside before it learns better (the platform module
  writes the defaults, the boot manager library reads them).
**/
#ifndef QUIL_GUID_MEMORY_TYPE_INFORMATION_H_
#define QUIL_GUID_MEMORY_TYPE_INFORMATION_H_

#include <Uefi/UefiBaseType.h>

#define MEMORY_TYPE_INFORMATION_GUID \
  { 0x4C19049F, 0x4137, 0x4DD3, { 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA } }

typedef struct {
  UINT32    Type;
  UINT32    NumberOfPages;
} MEMORY_TYPE_INFORMATION_ENTRY;

static_assert (sizeof (MEMORY_TYPE_INFORMATION_ENTRY) == 8, "memory type, pages");

inline EFI_GUID  MemoryTypeInformationGuid = MEMORY_TYPE_INFORMATION_GUID;

#endif // QUIL_GUID_MEMORY_TYPE_INFORMATION_H_
