/** @file
  Knobseed, the PCD PEIM: the PEI database in a GUID HOB and the PCD PPIs
  that serve it by token number and by token space.
**/
#ifndef QUIL_KNOBSEED_H_
#define QUIL_KNOBSEED_H_

#include <PiPei.h>
#include <Guid/PcdDataBaseHobGuid.h>
#include <Ppi/Pcd.h>
#include <Ppi/PcdInfo.h>
#include <Ppi/PiPcd.h>
#include <Ppi/PiPcdInfo.h>

#include "PcdDatabase.h"

/// Copies the database image of FileHandle's raw section into its HOB and
/// adds the callback HOB.
EFI_STATUS
BuildPeiPcdDatabase (
  EFI_PEI_FILE_HANDLE  FileHandle
  );

/// The database image in the raw section of FileHandle, or NULL.
PCD_DATABASE_HEADER *
LocatePeiPcdDatabaseImage (
  EFI_PEI_FILE_HANDLE  FileHandle
  );

/// The live database: the data of the first database HOB.
PCD_DATABASE_HEADER *
GetPeiPcdDatabase (
  VOID
  );

/// The eight callback slots of TokenNumber.
PCD_PPI_CALLBACK *
GetPeiPcdCallbackSlots (
  UINTN  TokenNumber
  );

VOID *
PeiPcdGetWorker (
  UINTN  TokenNumber,
  UINTN  GetSize
  );

EFI_STATUS
PeiPcdSetWorker (
  UINTN    TokenNumber,
  VOID     *Data,
  UINTN    *Size,
  BOOLEAN  PtrType
  );

/// The set worker; with ExGuid the token's callbacks are called with it
/// and ExTokenNumber, without it those of a non-ex token with its number.
EFI_STATUS
PeiPcdSetWorkerWithCallbacks (
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           *Size,
  CONST EFI_GUID  *ExGuid,
  UINTN           ExTokenNumber
  );

/// The token number of (Guid, ExTokenNumber), 0 when there is none.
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

extern "C" {

EFI_STATUS EFIAPI KnobseedEntry (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

VOID       EFIAPI PeiPcdSetSku (UINTN SkuId);
UINT8      EFIAPI PeiPcdGet8 (UINTN TokenNumber);
UINT16     EFIAPI PeiPcdGet16 (UINTN TokenNumber);
UINT32     EFIAPI PeiPcdGet32 (UINTN TokenNumber);
UINT64     EFIAPI PeiPcdGet64 (UINTN TokenNumber);
VOID *     EFIAPI PeiPcdGetPtr (UINTN TokenNumber);
BOOLEAN    EFIAPI PeiPcdGetBool (UINTN TokenNumber);
UINTN      EFIAPI PeiPcdGetSize (UINTN TokenNumber);
UINT8      EFIAPI PeiPcdGet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16     EFIAPI PeiPcdGet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32     EFIAPI PeiPcdGet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64     EFIAPI PeiPcdGet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *     EFIAPI PeiPcdGetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN    EFIAPI PeiPcdGetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN      EFIAPI PeiPcdGetSizeEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI PeiPcdSet8 (UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PeiPcdSet16 (UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PeiPcdSet32 (UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PeiPcdSet64 (UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PeiPcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI PeiPcdSetBool (UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PeiPcdSet8Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PeiPcdSet16Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PeiPcdSet32Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PeiPcdSet64Ex (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PeiPcdSetPtrEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI PeiPcdSetBoolEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PeiRegisterCallBackOnSet (CONST EFI_GUID *Guid, UINTN ExTokenNumber, PCD_PPI_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI PcdUnRegisterCallBackOnSet (CONST EFI_GUID *Guid, UINTN ExTokenNumber, PCD_PPI_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI PeiPcdGetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI PeiPcdGetNextTokenSpace (CONST EFI_GUID **Guid);
EFI_STATUS EFIAPI PeiGetPcdInfoGetInfo (UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI PeiGetPcdInfoGetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
UINTN      EFIAPI PeiGetPcdInfoGetSku (VOID);

}

#endif // QUIL_KNOBSEED_H_
