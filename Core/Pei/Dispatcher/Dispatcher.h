/** @file
  The PEIM dispatcher's shared declarations: PEIM states, the dependency
  evaluator, and the migration to permanent memory.
**/
#ifndef QUIL_CORE_PEI_DISPATCHER_H_
#define QUIL_CORE_PEI_DISPATCHER_H_

#include "../PeiMain.h"

//
// PEIM states, one byte per dispatch slot; a state only grows.
//
#define PEIM_STATE_NOT_DISPATCHED          0x00
#define PEIM_STATE_DISPATCHED              0x01
#define PEIM_STATE_REGISTER_FOR_SHADOW     0x02
#define PEIM_STATE_DONE                    0x03

/// Entries of the dependency evaluator's stack.
#define DEPEX_STACK_SIZE_INCREMENT  64

/// The stack fill word of temporary RAM; what no longer holds it was used.
#define INIT_CAR_VALUE  0x5AA55AA5

extern "C" {

///
/// Evaluates a PEI dependency expression of Size bytes. Reading never
/// passes its end: an expression without END inside it is FALSE.
///
BOOLEAN
EvaluateDepex (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST VOID                   *DependencyExpression,
  IN UINTN                        Size
  );

///
/// The PEI depex section of a file: TRUE with it found (data and size).
///
BOOLEAN
FindDepexOfFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT CONST VOID                  **Expression,
  OUT UINTN                       *Size
  );

///
/// After each PEIM: moves stack, heap and the rest of temporary RAM into
/// permanent memory once it was installed, and re-enters Prelude there.
///
VOID
SwitchToPermanentMemory (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  );

///
/// Calls a PEIM's entry point (one routine, so the host test bed can stand
/// in for the machine code of an image it cannot run).
///
EFI_STATUS
CallPeimEntryPoint (
  IN EFI_PEIM_ENTRY_POINT2   EntryPoint,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

///
/// Copies the stack that is in use (the old stack at migration).
///
VOID
CopyLiveStack (
  OUT VOID       *Destination,
  IN CONST VOID  *Source,
  IN UINTN       Length
  );

}

#endif // QUIL_CORE_PEI_DISPATCHER_H_
