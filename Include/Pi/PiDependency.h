/** @file
  Dependency expression opcodes. An expression is a postfix program over
  PPI/protocol GUIDs that ends with END; BEFORE, AFTER and SOR may only open it.
**/
#ifndef QUIL_PI_DEPENDENCY_H_
#define QUIL_PI_DEPENDENCY_H_

#include <Uefi/UefiBaseType.h>

#define EFI_DEP_BEFORE   0x00
#define EFI_DEP_AFTER    0x01
#define EFI_DEP_PUSH     0x02
#define EFI_DEP_AND      0x03
#define EFI_DEP_OR       0x04
#define EFI_DEP_NOT      0x05
#define EFI_DEP_TRUE     0x06
#define EFI_DEP_FALSE    0x07
#define EFI_DEP_END      0x08
#define EFI_DEP_SOR      0x09

///
/// Bytes an opcode occupies: BEFORE, AFTER and PUSH carry a GUID operand.
///
#define EFI_DEP_GUID_OPERAND_SIZE  16

typedef UINT8  EFI_DEP_OPCODE;

#endif // QUIL_PI_DEPENDENCY_H_
