/** @file
  Memory type information: pages to set aside per memory type at the next
  start, as a GUID HOB of the PEI phase (the platform module writes the
  defaults), a configuration table of the DXE core and the
  "MemoryTypeInformation" variable (the boot manager library tunes it). An
  array of entries closed by one of type EfiMaxMemoryType.
**/
#ifndef QUIL_GUID_MEMORY_TYPE_INFORMATION_H_
#define QUIL_GUID_MEMORY_TYPE_INFORMATION_H_

#include <Uefi/UefiBaseType.h>

#define EFI_MEMORY_TYPE_INFORMATION_GUID \
  { 0x4C19049F, 0x4137, 0x4DD3, { 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA } }

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME  u"MemoryTypeInformation"

typedef struct {
  UINT32    Type;
  UINT32    NumberOfPages;
} MEMORY_TYPE_INFORMATION_ENTRY;

static_assert (sizeof (MEMORY_TYPE_INFORMATION_ENTRY) == 8, "layout of the HOB and variable");

// The UEFI name of the same entry.
typedef MEMORY_TYPE_INFORMATION_ENTRY  EFI_MEMORY_TYPE_INFORMATION;

inline EFI_GUID  MemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

#endif // QUIL_GUID_MEMORY_TYPE_INFORMATION_H_
