/** @file
  Prelude's file name: the caller id of the status codes it reports.
**/
#include <Uefi/UefiBaseType.h>

#define PEI_FOUNDATION_FILE_GUID \
  { 0x19B19559, 0x1002, 0x4347, { 0xBB, 0x8C, 0x48, 0xB6, 0x82, 0xAD, 0x4B, 0xCD } }

constexpr EFI_GUID  PeiFoundationFileGuid = PEI_FOUNDATION_FILE_GUID;

extern "C" {
EFI_GUID  gEfiCallerIdGuid = PeiFoundationFileGuid;
}
