/** @file
  Configuration-table GUID under which the DXE phase finds the HOB list.
**/
#ifndef QUIL_GUID_HOB_LIST_H_
#define QUIL_GUID_HOB_LIST_H_

#include <Uefi/UefiBaseType.h>

#define HOB_LIST_GUID \
  { 0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

#define EFI_HOB_LIST_GUID  HOB_LIST_GUID

inline EFI_GUID gEfiHobListGuid = EFI_HOB_LIST_GUID;

#endif // QUIL_GUID_HOB_LIST_H_
