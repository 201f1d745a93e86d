/** @file
  Types of RAM disk, as the RAM disk device-path node and the NFIT address
  range type name them. The persistent kinds keep their contents across a
  reset of the machine.
**/
#ifndef QUIL_GUID_RAM_DISK_TYPES_H_
#define QUIL_GUID_RAM_DISK_TYPES_H_

#include <Uefi/UefiBaseType.h>

#define EFI_VIRTUAL_DISK_GUID \
  { 0x77AB535A, 0x45FC, 0x624B, { 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E } }

#define EFI_VIRTUAL_CD_GUID \
  { 0x3D5ABD30, 0x4175, 0x87CE, { 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB } }

#define EFI_PERSISTENT_VIRTUAL_DISK_GUID \
  { 0x5CEA02C9, 0x4D07, 0x69D3, { 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9 } }

#define EFI_PERSISTENT_VIRTUAL_CD_GUID \
  { 0x08018188, 0x42CD, 0xBB48, { 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D } }

inline EFI_GUID gEfiVirtualDiskGuid           = EFI_VIRTUAL_DISK_GUID;
inline EFI_GUID gEfiVirtualCdGuid             = EFI_VIRTUAL_CD_GUID;
inline EFI_GUID gEfiPersistentVirtualDiskGuid = EFI_PERSISTENT_VIRTUAL_DISK_GUID;
inline EFI_GUID gEfiPersistentVirtualCdGuid   = EFI_PERSISTENT_VIRTUAL_CD_GUID;

#endif // QUIL_GUID_RAM_DISK_TYPES_H_
