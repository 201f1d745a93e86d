/** @file
  Where every PEI image finds the PEI services table: a pointer kept in the
  8 bytes just below the base of the interrupt descriptor table.
**/
#ifndef QUIL_PEI_SERVICES_TABLE_POINTER_LIB_H_
#define QUIL_PEI_SERVICES_TABLE_POINTER_LIB_H_

#include <Pi/PiPeiCis.h>

extern "C" {

///
/// The pointer stored below the IDT; asserts that there is one.
///
CONST EFI_PEI_SERVICES **
EFIAPI
GetPeiServicesTablePointer (
  VOID
  );

///
/// Stores PeiServicesTablePointer (not NULL) below the IDT.
///
VOID
EFIAPI
SetPeiServicesTablePointer (
  IN CONST EFI_PEI_SERVICES  **PeiServicesTablePointer
  );

///
/// Moves the IDT, with the pointer below it, into pages of permanent memory
/// and loads the IDT register with the copy.
///
VOID
EFIAPI
MigratePeiServicesTablePointer (
  VOID
  );

}

#endif // QUIL_PEI_SERVICES_TABLE_POINTER_LIB_H_
