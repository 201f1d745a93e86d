/** @file
  Knobstore, the PCD DXE driver: the PEI database taken over from its HOB
  (used in place), the DXE database from a raw section of its own file, and
  the PCD protocols over both. Token numbers 1 .. PEI count are the PEI
  database's, the DXE database's follow.
**/
#ifndef QUIL_KNOBSTORE_H_
#define QUIL_KNOBSTORE_H_

#include <Uefi.h>
#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/UefiLib.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PiPcd.h>
#include <Protocol/PiPcdInfo.h>
#include <Protocol/VariableLock.h>

#include "../Pei/PcdDatabase.h"

struct PCD_DATABASE {
  PCD_DATABASE_HEADER    *PeiDb;
  PCD_DATABASE_HEADER    *DxeDb;
};

/// One registered set callback (24 bytes).
struct CALLBACK_FN_ENTRY {
  LIST_ENTRY               Node;
  PCD_PROTOCOL_CALLBACK    CallbackFn;
};
static_assert (sizeof (CALLBACK_FN_ENTRY) == 24, "callback entry");

extern PCD_DATABASE     mPcdDatabase;
extern UINTN            mPeiLocalTokenCount;
extern UINTN            mDxeLocalTokenCount;
extern UINTN            mPcdTotalTokenCount;
extern UINTN            mPeiNexTokenCount;
extern UINTN            mDxeNexTokenCount;
extern BOOLEAN          mPeiExMapTableEmpty;
extern BOOLEAN          mDxeExMapTableEmpty;
extern BOOLEAN          mPeiDatabaseEmpty;
extern CONST EFI_GUID   **TmpTokenSpaceBuffer;
extern UINTN            TmpTokenSpaceBufferCount;
extern LIST_ENTRY       *mCallbackFnTable;
extern EFI_LOCK         mPcdDatabaseLock;

/// The database a token number belongs to, and its local index there.
struct PCD_TOKEN_PLACE {
  PCD_DATABASE_HEADER    *Db;
  UINTN                  LocalIndex;
  UINTN                  FirstTokenNumber;
};
PCD_TOKEN_PLACE
GetTokenPlace (
  UINTN  TokenNumber
  );

inline UINT64
GetSystemSkuId (
  VOID
  )
{
  return mPcdDatabase.DxeDb->SystemSkuId;
}

/// Takes the PEI database over and copies the DXE image (Bytes long).
EFI_STATUS
BuildDxePcdDatabaseFromImage (
  CONST VOID  *KnobstoreDb,
  UINTN       Bytes
  );

EFI_STATUS
BuildDxePcdDatabase (
  VOID
  );

VOID *
GetWorker (
  UINTN  TokenNumber,
  UINTN  GetSize
  );

EFI_STATUS
SetWorker (
  UINTN    TokenNumber,
  VOID     *Data,
  UINTN    *Size,
  BOOLEAN  PtrType
  );

EFI_STATUS
SetWorkerWithCallbacks (
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           *Size,
  CONST EFI_GUID  *ExGuid,
  UINTN           ExTokenNumber
  );

UINTN
GetExPcdTokenNumber (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber
  );

VOID
InvokeCallbackOnSet (
  UINTN           ExTokenNumber,
  CONST EFI_GUID  *Guid,
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           Size
  );

EFI_STATUS
SetHiiVariable (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  UINT32          Attributes,
  CONST VOID      *Data,
  UINTN           DataSize,
  UINTN           Offset
  );

/// Installs the four protocols on a new handle.
EFI_STATUS
InstallPcdProtocols (
  EFI_HANDLE  *Handle
  );

VOID
LockReadOnlyHiiPcdVariables (
  VARIABLE_LOCK_REQUEST_PROTOCOL  *VariableLock,
  PCD_DATABASE_HEADER             *Db
  );

extern "C" {

EFI_STATUS EFIAPI KnobstoreEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID       EFIAPI VariableLockNotify (EFI_EVENT Event, VOID *Context);

VOID       EFIAPI DxePcdSetSku (UINTN SkuId);
UINT8      EFIAPI DxePcdGet8 (UINTN TokenNumber);
UINT16     EFIAPI DxePcdGet16 (UINTN TokenNumber);
UINT32     EFIAPI DxePcdGet32 (UINTN TokenNumber);
UINT64     EFIAPI DxePcdGet64 (UINTN TokenNumber);
VOID *     EFIAPI DxePcdGetPtr (UINTN TokenNumber);
BOOLEAN    EFIAPI DxePcdGetBool (UINTN TokenNumber);
UINTN      EFIAPI DxePcdGetSize (UINTN TokenNumber);
UINT8      EFIAPI DxePcdGet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16     EFIAPI DxePcdGet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32     EFIAPI DxePcdGet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64     EFIAPI DxePcdGet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *     EFIAPI DxePcdGetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN    EFIAPI DxePcdGetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN      EFIAPI DxePcdGetSizeEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI DxePcdSet8 (UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16 (UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32 (UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64 (UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBool (UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxePcdSet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxeRegisterCallBackOnSet (CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxeUnRegisterCallBackOnSet (CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxePcdGetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI DxePcdGetNextTokenSpace (CONST EFI_GUID **Guid);
EFI_STATUS EFIAPI DxeGetPcdInfoGetInfo (UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI DxeGetPcdInfoGetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
UINTN      EFIAPI DxeGetPcdInfoGetSku (VOID);

}

#endif // QUIL_KNOBSTORE_H_
