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

#include "../Pei/PcdTokenAccess.h"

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
extern UINTN            PeiLocalTokenCount;
extern UINTN            DxeLocalTokenCount;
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

}

///
/// What the DXE phase gives the shared token access: the two databases by
/// token number, the SKU of the DXE database for both, the database lock
/// (TPL_NOTIFY) around reads and writes of cells, HII values read from and
/// written to UEFI variables outside the lock (the variable services run at
/// TPL_CALLBACK at most), and a list of callbacks per token.
///
struct KNOBSTORE_PHASE {
  static EFI_STATUS FindToken (UINTN TokenNumber, PCD_TOKEN_PLACE *Place);
  static VOID       CheckGetSize (CONST PCD_TOKEN_PLACE &Place, UINTN GetSize);
  static UINT64     SkuId (CONST PCD_TOKEN_PLACE &) { return GetSystemSkuId (); }
  static VOID       Lock (VOID) { AcquireLock (&mPcdDatabaseLock); }
  static VOID       Unlock (VOID) { ReleaseLock (&mPcdDatabaseLock); }
  static VOID       *GetHiiValue (CONST PCD_TOKEN_PLACE &Place, UINT32 Resolved, UINTN GetSize);
  static constexpr BOOLEAN  HiiVariablesWritable = TRUE;
  static EFI_STATUS SetHiiValue (CONST PCD_TOKEN_PLACE &Place, UINT32 Resolved, VOID *Data, UINTN Size);

  static UINTN      GetExPcdTokenNumber (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
  static VOID       InvokeCallbackOnSet (UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);
  /// Registration and cancellation run under the database lock.
  static EFI_STATUS RegisterCallback (CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction, BOOLEAN Register);

  static VOID EFIAPI       SetSku (UINTN SkuId);
  static UINTN EFIAPI      GetSku (VOID);
  static EFI_STATUS EFIAPI GetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber);
  static EFI_STATUS EFIAPI GetNextTokenSpace (CONST EFI_GUID **Guid);
  static EFI_STATUS EFIAPI GetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
};

using KNOBSTORE_TOKEN_ACCESS = PCD_TOKEN_ACCESS<KNOBSTORE_PHASE>;

/// Members of the token-number protocol by the names the driver's checks
/// and tests use.
inline constexpr auto  &DxePcdGetSize              = KNOBSTORE_TOKEN_ACCESS::GetSize;
inline constexpr auto  &DxeUnRegisterCallBackOnSet = KNOBSTORE_TOKEN_ACCESS::CancelCallback;

#endif // QUIL_KNOBSTORE_H_
