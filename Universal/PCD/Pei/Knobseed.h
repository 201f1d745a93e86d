/** @file
  Knobseed, the PCD PEIM: the PEI database in a GUID HOB and the PCD PPIs
  that serve it by token number and by token space.
**/
#ifndef QUIL_KNOBSEED_H_
#define QUIL_KNOBSEED_H_

#include <PiPei.h>
#include <Guid/PcdDataBaseHobGuid.h>

#include "PcdTokenAccess.h"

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

extern "C" EFI_STATUS EFIAPI KnobseedEntry (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

///
/// What the PEI phase gives the shared token access: one database, found
/// again through its HOB on every call; no lock (PEI runs on one
/// processor); HII values read through the read-only variable PPI, which
/// cannot write them; eight callback slots per token.
///
struct KNOBSEED_PHASE {
  static EFI_STATUS FindToken (UINTN TokenNumber, PCD_TOKEN_PLACE *Place);
  static VOID       CheckGetSize (CONST PCD_TOKEN_PLACE &Place, UINTN GetSize);
  static UINT64     SkuId (CONST PCD_TOKEN_PLACE &Place) { return Place.Db->SystemSkuId; }
  static VOID       Lock (VOID) {}
  static VOID       Unlock (VOID) {}
  static VOID       *GetHiiValue (CONST PCD_TOKEN_PLACE &Place, UINT32 Resolved, UINTN GetSize);
  static constexpr BOOLEAN  HiiVariablesWritable = FALSE;

  static UINTN      GetExPcdTokenNumber (CONST EFI_GUID *Guid, UINTN ExTokenNumber);
  static VOID       InvokeCallbackOnSet (UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);
  static EFI_STATUS RegisterCallback (CONST EFI_GUID *Guid, UINTN ExTokenNumber, PCD_PPI_CALLBACK CallBackFunction, BOOLEAN Register);

  static VOID EFIAPI       SetSku (UINTN SkuId);
  static UINTN EFIAPI      GetSku (VOID);
  static EFI_STATUS EFIAPI GetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber);
  static EFI_STATUS EFIAPI GetNextTokenSpace (CONST EFI_GUID **Guid);
  static EFI_STATUS EFIAPI GetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
};

using KNOBSEED_TOKEN_ACCESS = PCD_TOKEN_ACCESS<KNOBSEED_PHASE>;

/// The get worker (TokenNumber, GetSize).
inline constexpr auto  &PeiPcdGetWorker = KNOBSEED_TOKEN_ACCESS::GetWorker;

#endif // QUIL_KNOBSEED_H_
