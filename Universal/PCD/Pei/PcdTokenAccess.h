/** @file
  Token access that both PCD services serve: the get and set workers, the
  typed getters and setters by token number and by token space, callback
  registration and the four interface tables. Each image compiles its own
  copy over its phase, which supplies what differs between them:

    FindToken (TokenNumber, &Place)      the token's database and local
                                         index, with the phase's checks
    CheckGetSize (Place, GetSize)        the get worker's size assertion
    SkuId (Place)                        the SKU in use
    Lock (), Unlock ()                   around reads and writes of cells
    GetHiiValue (Place, Resolved, Size)  an HII-kind value from its variable
    HiiVariablesWritable                 whether a set writes HII variables,
    SetHiiValue (Place, Resolved, ...)   and how (only where it does)
    GetExPcdTokenNumber (Guid, Ex)       the token number of a token-space pair
    InvokeCallbackOnSet (...)            the set callbacks of a token
    RegisterCallback (Guid, Token, Fn, Register)
                                         a callback's registration or
                                         cancellation
    SetSku, GetSku, GetNextToken, GetNextTokenSpace, GetInfoEx
                                         the members it serves itself

  The same routines stand behind both forms of every interface.
**/
#ifndef QUIL_PCD_TOKEN_ACCESS_H_
#define QUIL_PCD_TOKEN_ACCESS_H_

#include "PcdDatabase.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Ppi/Pcd.h>
#include <Ppi/PcdInfo.h>
#include <Ppi/PiPcd.h>
#include <Ppi/PiPcdInfo.h>

/// The database a token number belongs to, and its local index there.
struct PCD_TOKEN_PLACE {
  PCD_DATABASE_HEADER    *Db;
  UINTN                  LocalIndex;
  UINTN                  FirstTokenNumber;
};

template <typename PHASE>
struct PCD_TOKEN_ACCESS {
  /// The address of TokenNumber's value; GetSize is the size the caller
  /// reads (0 for pointers). NULL when there is no such token.
  static VOID *
  GetWorker (
    UINTN  TokenNumber,
    UINTN  GetSize
    )
  {
    PCD_TOKEN_PLACE  Place;

    if (EFI_ERROR (PHASE::FindToken (TokenNumber, &Place))) {
      return nullptr;
    }

    PHASE::CheckGetSize (Place, GetSize);

    PHASE::Lock ();
    UINT32  Resolved = GetResolvedLocalToken (Place.Db, PHASE::SkuId (Place), Place.LocalIndex);
    VOID    *Value   = GetPcdValueAddress (Place.Db, Resolved);

    PHASE::Unlock ();

    if ((Resolved & PCD_TYPE_HII) != 0) {
      return PHASE::GetHiiValue (Place, Resolved, GetSize);
    }

    ASSERT (Value != NULL);
    return Value;
  }

  static EFI_STATUS
  SetWorker (
    UINTN    TokenNumber,
    VOID     *Data,
    UINTN    *Size,
    BOOLEAN  PtrType
    )
  {
    return SetWorkerWithCallbacks (TokenNumber, Data, Size, nullptr, 0);
  }

  /// The set worker. The size is checked and the callbacks are called
  /// before the value changes, and outside the lock: with ExGuid the
  /// token's callbacks see it and ExTokenNumber, without it those of a
  /// non-ex token see its number.
  static EFI_STATUS
  SetWorkerWithCallbacks (
    UINTN           TokenNumber,
    VOID            *Data,
    UINTN           *Size,
    CONST EFI_GUID  *ExGuid,
    UINTN           ExTokenNumber
    )
  {
    PCD_TOKEN_PLACE  Place;
    EFI_STATUS       Status = PHASE::FindToken (TokenNumber, &Place);

    if (EFI_ERROR (Status)) {
      return Status;
    }

    BOOLEAN  PointerToken = PcdIsPointerToken (Place.Db, Place.LocalIndex);

    if (EFI_ERROR (CheckPcdSetSize (Place.Db, PHASE::SkuId (Place), Place.LocalIndex, Size))) {
      return EFI_INVALID_PARAMETER;
    }

    if (ExGuid != nullptr) {
      PHASE::InvokeCallbackOnSet (ExTokenNumber, ExGuid, TokenNumber, Data, *Size);
    } else if (Place.LocalIndex < PcdNonExTokenCount (Place.Db)) {
      PHASE::InvokeCallbackOnSet (0, nullptr, TokenNumber, Data, *Size);
    }

    UINT32  HiiResolved = 0;

    PHASE::Lock ();
    Status = WriteValue (Place, PointerToken, Data, Size, &HiiResolved);
    PHASE::Unlock ();

    if constexpr (PHASE::HiiVariablesWritable) {
      if (!EFI_ERROR (Status) && HiiResolved != 0) {
        Status = PHASE::SetHiiValue (Place, HiiResolved, Data, *Size);
      }
    }

    return Status;
  }

  /// The datum size, or the current size of a pointer token; 0 when there
  /// is no such token.
  static UINTN EFIAPI
  GetSize (UINTN TokenNumber)
  {
    PCD_TOKEN_PLACE  Place;

    if (EFI_ERROR (PHASE::FindToken (TokenNumber, &Place))) {
      return 0;
    }

    return GetPcdTokenSize (Place.Db, PHASE::SkuId (Place), Place.LocalIndex);
  }

  static UINT8 EFIAPI   Get8 (UINTN TokenNumber) { return Read<UINT8> (TokenNumber); }
  static UINT16 EFIAPI  Get16 (UINTN TokenNumber) { return Read<UINT16> (TokenNumber); }
  static UINT32 EFIAPI  Get32 (UINTN TokenNumber) { return Read<UINT32> (TokenNumber); }
  static UINT64 EFIAPI  Get64 (UINTN TokenNumber) { return Read<UINT64> (TokenNumber); }
  static VOID * EFIAPI  GetPtr (UINTN TokenNumber) { return GetWorker (TokenNumber, 0); }
  static BOOLEAN EFIAPI GetBool (UINTN TokenNumber) { return Read<UINT8> (TokenNumber) != 0; }

  static UINT8 EFIAPI   Get8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Get8 (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static UINT16 EFIAPI  Get16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Get16 (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static UINT32 EFIAPI  Get32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Get32 (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static UINT64 EFIAPI  Get64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Get64 (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static VOID * EFIAPI  GetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return GetPtr (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static BOOLEAN EFIAPI GetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return GetBool (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }
  static UINTN EFIAPI   GetSizeEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return GetSize (PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber)); }

  static EFI_STATUS EFIAPI Set8 (UINTN TokenNumber, UINT8 Value) { return SetByToken (TokenNumber, Value); }
  static EFI_STATUS EFIAPI Set16 (UINTN TokenNumber, UINT16 Value) { return SetByToken (TokenNumber, Value); }
  static EFI_STATUS EFIAPI Set32 (UINTN TokenNumber, UINT32 Value) { return SetByToken (TokenNumber, Value); }
  static EFI_STATUS EFIAPI Set64 (UINTN TokenNumber, UINT64 Value) { return SetByToken (TokenNumber, Value); }
  static EFI_STATUS EFIAPI SetBool (UINTN TokenNumber, BOOLEAN Value) { return SetByToken<UINT8> (TokenNumber, Value); }

  static EFI_STATUS EFIAPI
  SetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
  {
    return SetWorker (TokenNumber, Buffer, SizeOfBuffer, TRUE);
  }

  static EFI_STATUS EFIAPI Set8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) { return SetByTokenSpace (Guid, ExTokenNumber, Value); }
  static EFI_STATUS EFIAPI Set16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) { return SetByTokenSpace (Guid, ExTokenNumber, Value); }
  static EFI_STATUS EFIAPI Set32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) { return SetByTokenSpace (Guid, ExTokenNumber, Value); }
  static EFI_STATUS EFIAPI Set64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) { return SetByTokenSpace (Guid, ExTokenNumber, Value); }
  static EFI_STATUS EFIAPI SetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) { return SetByTokenSpace<UINT8> (Guid, ExTokenNumber, Value); }

  /// A set by token space: the token's callbacks see the token space and
  /// the ex token number. EFI_NOT_FOUND when the pair names no token.
  static EFI_STATUS EFIAPI
  SetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
  {
    UINTN  TokenNumber = PHASE::GetExPcdTokenNumber (Guid, ExTokenNumber);

    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }

    return SetWorkerWithCallbacks (TokenNumber, Buffer, SizeOfBuffer, Guid, ExTokenNumber);
  }

  /// A set callback for TokenNumber, or with Guid for that token space's
  /// TokenNumber; cancelled by CancelCallback.
  static EFI_STATUS EFIAPI
  CallbackOnSet (CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction)
  {
    if (CallBackFunction == nullptr) {
      return EFI_INVALID_PARAMETER;
    }

    return PHASE::RegisterCallback (Guid, TokenNumber, CallBackFunction, TRUE);
  }

  static EFI_STATUS EFIAPI
  CancelCallback (CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction)
  {
    if (CallBackFunction == nullptr) {
      return EFI_INVALID_PARAMETER;
    }

    return PHASE::RegisterCallback (Guid, TokenNumber, CallBackFunction, FALSE);
  }

  static EFI_STATUS EFIAPI
  GetInfo (UINTN TokenNumber, EFI_PCD_INFO *PcdInfo)
  {
    return PHASE::GetInfoEx (nullptr, TokenNumber, PcdInfo);
  }

  /// The token-number interface (the PPI, or the protocol of the same form).
  static constexpr TokenPcdPpi
  TokenInterface (
    VOID
    )
  {
    return {
      PHASE::SetSku,
      Get8,   Get16,   Get32,   Get64,   GetPtr,   GetBool,   GetSize,
      Get8Ex, Get16Ex, Get32Ex, Get64Ex, GetPtrEx, GetBoolEx, GetSizeEx,
      Set8,   Set16,   Set32,   Set64,   SetPtr,   SetBool,
      Set8Ex, Set16Ex, Set32Ex, Set64Ex, SetPtrEx, SetBoolEx,
      CallbackOnSet, CancelCallback, PHASE::GetNextToken, PHASE::GetNextTokenSpace
    };
  }

  /// The PI interface: the token-space members only.
  static constexpr EFI_PEI_PCD_PPI
  PiInterface (
    VOID
    )
  {
    return {
      PHASE::SetSku,
      Get8Ex, Get16Ex, Get32Ex, Get64Ex, GetPtrEx, GetBoolEx, GetSizeEx,
      Set8Ex, Set16Ex, Set32Ex, Set64Ex, SetPtrEx, SetBoolEx,
      CallbackOnSet, CancelCallback, PHASE::GetNextToken, PHASE::GetNextTokenSpace
    };
  }

  static constexpr TokenPcdInfoPpi
  InfoInterface (
    VOID
    )
  {
    return { GetInfo, PHASE::GetInfoEx, PHASE::GetSku };
  }

  /// The PI information interface, whose GetInfo is the token-space form.
  static constexpr EFI_GET_PCD_INFO_PPI
  PiInfoInterface (
    VOID
    )
  {
    return { PHASE::GetInfoEx, PHASE::GetSku };
  }

private:
  /// The value of TokenNumber, 0 when the worker finds none.
  template <typename T>
  static T
  Read (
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

  template <typename T>
  static EFI_STATUS
  SetByToken (
    UINTN  TokenNumber,
    T      Value
    )
  {
    UINTN  Size = sizeof (T);

    return SetWorker (TokenNumber, &Value, &Size, FALSE);
  }

  template <typename T>
  static EFI_STATUS
  SetByTokenSpace (
    CONST EFI_GUID  *Guid,
    UINTN           ExTokenNumber,
    T               Value
    )
  {
    UINTN  Size = sizeof (T);

    return SetPtrEx (Guid, ExTokenNumber, &Size, &Value);
  }

  /// Writes the value into the database (under the lock). For HII kinds a
  /// phase that writes variables gets only the size of a pointer value set
  /// here, and *HiiResolved tells it to write the variable; in one that
  /// does not, HII values cannot be set.
  static EFI_STATUS
  WriteValue (
    CONST PCD_TOKEN_PLACE  &Place,
    BOOLEAN                PointerToken,
    VOID                   *Data,
    UINTN                  *Size,
    UINT32                 *HiiResolved
    )
  {
    UINT64  SkuId    = PHASE::SkuId (Place);
    UINT32  Resolved = GetResolvedLocalToken (Place.Db, SkuId, Place.LocalIndex);
    VOID    *Cell    = GetPcdValueAddress (Place.Db, Resolved);

    switch (Resolved & PCD_TYPE_ALL_SET) {
      case PCD_TYPE_VPD:
        return EFI_INVALID_PARAMETER;     // vital product data is read-only
      case PCD_TYPE_STRING:
        return SetPcdPointerValue (Place.Db, SkuId, Place.LocalIndex, Cell, Data, Size);
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING:
        if (!PHASE::HiiVariablesWritable) {
          return EFI_INVALID_PARAMETER;
        }

        if (PointerToken && !SetPtrTypeSize (Place.Db, SkuId, Place.LocalIndex, Size)) {
          return EFI_INVALID_PARAMETER;
        }

        *HiiResolved = Resolved;
        return EFI_SUCCESS;
      case PCD_TYPE_DATA:
        if (PointerToken) {
          return SetPcdPointerValue (Place.Db, SkuId, Place.LocalIndex, Cell, Data, Size);
        }

        return SetPcdDatumValue (Cell, Data, *Size);
      default:
        return EFI_NOT_FOUND;
    }
  }
};

#endif // QUIL_PCD_TOKEN_ACCESS_H_
