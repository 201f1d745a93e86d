/** @file
  Vector hand-off information PPI: the interrupt vectors that earlier
  firmware asks later exception handlers to keep, or to chain before or
  after their own.
**/
#ifndef QUIL_PPI_VECTOR_HANDOFF_INFO_H_
#define QUIL_PPI_VECTOR_HANDOFF_INFO_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID \
  { 0x3CD652B4, 0x6D33, 0x4DCE, { 0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA } }

//
// Attributes of a vector.
//
#define EFI_VECTOR_HANDOFF_DO_NOT_HOOK  0x00000000   ///< keep the previous handler
#define EFI_VECTOR_HANDOFF_HOOK_BEFORE  0x00000001   ///< new handler, then the previous one
#define EFI_VECTOR_HANDOFF_HOOK_AFTER   0x00000002   ///< previous handler, then the new one
#define EFI_VECTOR_HANDOFF_LAST_ENTRY   0x80000000   ///< ends the list

typedef struct {
  UINT32      VectorNumber;
  UINT32      Attribute;
  EFI_GUID    Owner;
} EFI_VECTOR_HANDOFF_INFO;

static_assert (sizeof (EFI_VECTOR_HANDOFF_INFO) == 24, "PI layout");

typedef struct {
  EFI_VECTOR_HANDOFF_INFO    *Info;
} EFI_PEI_VECTOR_HANDOFF_INFO_PPI;

inline EFI_GUID gEfiVectorHandoffInfoPpiGuid = EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID;

#endif // QUIL_PPI_VECTOR_HANDOFF_INFO_H_
