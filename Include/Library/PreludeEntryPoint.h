/** @file
  Entry of Prelude, the PEI foundation: the reset-vector code calls the
  image entry once; it runs PreludeMain, which never returns.
**/
#ifndef QUIL_PRELUDE_ENTRY_POINT_H_
#define QUIL_PRELUDE_ENTRY_POINT_H_

#include <Pi/PiPeiCis.h>

extern "C" {

///
/// The image entry (EFI_PEI_CORE_ENTRY_POINT). Never returns.
///
VOID
EFIAPI
PreludeEntryPoint (
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  );

///
/// The foundation's main routine: OldCoreData is NULL on the first entry and
/// the migrated private data on the re-entry after migration. Never returns.
///
VOID
EFIAPI
PreludeMain (
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList,
  IN VOID                          *OldCoreData
  );

}

#endif // QUIL_PRELUDE_ENTRY_POINT_H_
