/** @file
  The typed getters' and setters' common bodies, over the worker of the
  service that uses them: a value read by size, a value set by token
  number, and a set by token space that finds the token number first.
**/
#ifndef QUIL_PCD_VALUE_ACCESS_H_
#define QUIL_PCD_VALUE_ACCESS_H_

#include "PcdDatabase.h"

#include <Library/BaseMemoryLib.h>

using PCD_GET_WORKER = VOID *(UINTN TokenNumber, UINTN GetSize);
using PCD_SET_WORKER = EFI_STATUS (UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType);
using PCD_SET_EX_WORKER = EFI_STATUS (UINTN TokenNumber, VOID *Data, UINTN *Size, CONST EFI_GUID *ExGuid, UINTN ExTokenNumber);
using PCD_EX_TOKEN_NUMBER_OF = UINTN (CONST EFI_GUID *Guid, UINTN ExTokenNumber);

/// The value of TokenNumber, 0 when the worker finds none.
template <typename T, PCD_GET_WORKER *GetWorker>
T
ReadPcdValue (
  UINTN  TokenNumber
  )
{
  CONST VOID  *Value = GetWorker (TokenNumber, sizeof (T));
  T           Result = 0;

  if (Value != nullptr) {
    CopyMem (&Result, Value, sizeof (T));
  }

  return Result;
}

template <PCD_SET_WORKER *SetWorker, typename T>
EFI_STATUS
SetPcdByToken (
  UINTN  TokenNumber,
  T      Value
  )
{
  UINTN  Size = sizeof (T);

  return SetWorker (TokenNumber, &Value, &Size, FALSE);
}

/// A set by token space: the token's callbacks see the token space and the
/// ex token number. EFI_NOT_FOUND when the pair names no token.
template <PCD_EX_TOKEN_NUMBER_OF *ExTokenNumberOf, PCD_SET_EX_WORKER *SetWorker>
EFI_STATUS
SetPcdBufferByTokenSpace (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber,
  VOID            *Data,
  UINTN           *Size
  )
{
  UINTN  TokenNumber = ExTokenNumberOf (Guid, ExTokenNumber);

  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }

  return SetWorker (TokenNumber, Data, Size, Guid, ExTokenNumber);
}

template <PCD_EX_TOKEN_NUMBER_OF *ExTokenNumberOf, PCD_SET_EX_WORKER *SetWorker, typename T>
EFI_STATUS
SetPcdByTokenSpace (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber,
  T               Value
  )
{
  UINTN  Size = sizeof (T);

  return SetPcdBufferByTokenSpace<ExTokenNumberOf, SetWorker> (Guid, ExTokenNumber, &Value, &Size);
}

#endif // QUIL_PCD_VALUE_ACCESS_H_
