/** @file
  Everything a UEFI image starts from: the base types and the system table.
**/
#ifndef QUIL_UEFI_H_
#define QUIL_UEFI_H_

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>

#endif // QUIL_UEFI_H_
