/** @file
  Form update: opcodes spliced into a registered forms package after a start
  label, replacing what stood before the end label when one is given.

  The output buffers are sized for every forms package that may be updated
  (each can grow by the start handle's bytes), and every write is bounded by
  the buffer it goes into.
**/
#include "HiiLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

///
/// Bounded append into a caller's buffer.
///
struct ByteWriter {
  UINT8    *Out;
  UINTN    Capacity;
  UINTN    Used;

  BOOLEAN
  Write (
    CONST VOID  *Bytes,
    UINTN       Length
    )
  {
    if (Length > Capacity - Used) {
      return FALSE;
    }

    CopyMem (Out + Used, Bytes, Length);
    Used += Length;
    return TRUE;
  }
};

UINT16
ReadUint16 (
  CONST UINT8  *Bytes
  )
{
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

///
/// Length of the first opcode of a handle, or 0 when the handle holds none.
///
UINTN
FirstOpCodeLength (
  CONST OpCodeBuffer  *Handle
  )
{
  if ((Handle == nullptr) || (Handle->Position < sizeof (EFI_IFR_OP_HEADER))) {
    return 0;
  }

  UINTN  Length = Handle->Buffer[1] & EFI_IFR_MAX_OPCODE_LENGTH;
  return ((Length >= sizeof (EFI_IFR_OP_HEADER)) && (Length <= Handle->Position)) ? Length : 0;
}

BOOLEAN
SameOpCode (
  CONST UINT8  *OpCode,
  UINTN        Length,
  CONST UINT8  *Other,
  UINTN        OtherLength
  )
{
  return (BOOLEAN)((Length == OtherLength) && (CompareMem (OpCode, Other, Length) == 0));
}

///
/// Offset of the first opcode at or after Offset that equals the given one,
/// or 0 when the package ends (or breaks off) first.
///
UINTN
FindOpCode (
  CONST UINT8  *Package,
  UINTN        Offset,
  UINTN        PackageLength,
  CONST UINT8  *OpCode,
  UINTN        Length
  )
{
  while (Offset < PackageLength) {
    UINTN  Current = InternalHiiOpCodeLength (Package, Offset, PackageLength);
    if (Current == 0) {
      return 0;
    }

    if (SameOpCode (Package + Offset, Current, OpCode, Length)) {
      return Offset;
    }

    Offset += Current;
  }

  return 0;
}

///
/// The splice itself, once the start label was found at Offset (Length
/// bytes) and already written.
///
EFI_STATUS
SpliceAtLabel (
  CONST UINT8         *Package,
  UINTN               PackageLength,
  UINTN               Offset,
  UINTN               Length,
  CONST OpCodeBuffer  *Start,
  CONST OpCodeBuffer  *End,
  ByteWriter          *Writer
  )
{
  UINTN  RestOffset = Offset + Length;

  if (End != nullptr) {
    UINTN  EndLength = FirstOpCodeLength (End);
    RestOffset = (EndLength == 0) ? 0 : FindOpCode (Package, RestOffset, PackageLength, End->Buffer, EndLength);
    if (RestOffset == 0) {
      return EFI_NOT_FOUND;
    }
  }

  //
  // The start handle's opcodes after its label, then the rest of the
  // package from the end label (or right after the start label).
  //
  UINTN  StartLength = FirstOpCodeLength (Start);
  if (!Writer->Write (Start->Buffer + StartLength, Start->Position - StartLength) ||
      !Writer->Write (Package + RestOffset, PackageLength - RestOffset))
  {
    return EFI_BUFFER_TOO_SMALL;
  }

  if (Writer->Used > EFI_HII_PACKAGE_MAX_LENGTH) {
    return EFI_BAD_BUFFER_SIZE;
  }

  Writer->Out[0] = (UINT8)Writer->Used;
  Writer->Out[1] = (UINT8)(Writer->Used >> 8);
  Writer->Out[2] = (UINT8)(Writer->Used >> 16);
  return EFI_SUCCESS;
}

EFI_STATUS
UpdatePackageInto (
  CONST EFI_GUID      *FormSetGuid,
  EFI_FORM_ID         FormId,
  CONST UINT8         *Package,
  CONST OpCodeBuffer  *Start,
  CONST OpCodeBuffer  *End,
  ByteWriter          *Writer
  )
{
  UINTN  PackageLength = InternalHiiPackageLength (Package, 0, MAX_UINTN);
  UINTN  StartLength   = FirstOpCodeLength (Start);

  if ((PackageLength == 0) || (StartLength == 0)) {
    return EFI_NOT_FOUND;
  }

  if (!Writer->Write (Package, sizeof (EFI_HII_PACKAGE_HEADER))) {
    return EFI_BUFFER_TOO_SMALL;
  }

  BOOLEAN  InFormSet = (BOOLEAN)(FormSetGuid == nullptr);
  BOOLEAN  InForm    = FALSE;
  UINTN    Offset    = sizeof (EFI_HII_PACKAGE_HEADER);

  while (Offset < PackageLength) {
    UINTN        Length = InternalHiiOpCodeLength (Package, Offset, PackageLength);
    CONST UINT8  *OpCode = Package + Offset;
    if (Length == 0) {
      return EFI_NOT_FOUND;
    }

    if (!Writer->Write (OpCode, Length)) {
      return EFI_BUFFER_TOO_SMALL;
    }

    if ((OpCode[0] == EFI_IFR_FORM_SET_OP) && (FormSetGuid != nullptr)) {
      InFormSet = (BOOLEAN)((Length >= OFFSET_OF (EFI_IFR_FORM_SET, FormSetTitle)) &&
                            CompareGuid (reinterpret_cast<CONST EFI_GUID *>(OpCode + 2), FormSetGuid));
    } else if ((OpCode[0] == EFI_IFR_FORM_OP) || (OpCode[0] == EFI_IFR_FORM_MAP_OP)) {
      InForm = (BOOLEAN)((Length >= sizeof (EFI_IFR_FORM_MAP)) && (ReadUint16 (OpCode + 2) == FormId));
    }

    if (InFormSet && InForm && SameOpCode (OpCode, Length, Start->Buffer, StartLength)) {
      return SpliceAtLabel (Package, PackageLength, Offset, Length, Start, End, Writer);
    }

    Offset += Length;
  }

  return EFI_NOT_FOUND;
}

///
/// Sizes for the update of one package list: how many forms packages it has
/// and the longest of them.
///
VOID
MeasureFormsPackages (
  CONST UINT8  *List,
  UINTN        ListSize,
  UINTN        *FormsPackages,
  UINTN        *LongestFormsPackage
  )
{
  *FormsPackages       = 0;
  *LongestFormsPackage = 0;
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER); Offset < ListSize;) {
    UINTN  Length = InternalHiiPackageLength (List, Offset, ListSize);
    if (Length == 0) {
      break;
    }

    if (InternalHiiPackageType (List + Offset) == EFI_HII_PACKAGE_FORMS) {
      (*FormsPackages)++;
      *LongestFormsPackage = MAX (*LongestFormsPackage, Length);
    }

    Offset += Length;
  }
}

///
/// Builds the updated package list into Writer: EFI_SUCCESS when a package
/// changed, EFI_NOT_FOUND when none did, or the error that stopped it (a
/// list that would not fit is never handed on cut short).
///
EFI_STATUS
BuildUpdatedList (
  CONST UINT8         *List,
  UINTN               ListSize,
  CONST EFI_GUID      *FormSetGuid,
  EFI_FORM_ID         FormId,
  CONST OpCodeBuffer  *Start,
  CONST OpCodeBuffer  *End,
  ByteWriter          *Writer,
  ByteWriter          *Scratch
  )
{
  BOOLEAN  Updated = FALSE;
  BOOLEAN  Written = Writer->Write (List, sizeof (EFI_HII_PACKAGE_LIST_HEADER));
  UINTN    Offset  = sizeof (EFI_HII_PACKAGE_LIST_HEADER);

  while (Written && (Offset < ListSize)) {
    UINTN        Length  = InternalHiiPackageLength (List, Offset, ListSize);
    CONST UINT8  *Package = List + Offset;
    if (Length == 0) {
      //
      // A package that does not fit: keep the rest as it is rather than
      // drop it.
      //
      Written = Writer->Write (Package, ListSize - Offset);
      break;
    }

    EFI_STATUS  Status = EFI_NOT_FOUND;
    Scratch->Used = 0;
    if (InternalHiiPackageType (Package) == EFI_HII_PACKAGE_FORMS) {
      Status = UpdatePackageInto (FormSetGuid, FormId, Package, Start, End, Scratch);
      if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
        return Status;
      }
    }

    if (!EFI_ERROR (Status)) {
      Written = Writer->Write (Scratch->Out, Scratch->Used);
      Updated = TRUE;
    } else {
      Written = Writer->Write (Package, Length);
    }

    Offset += Length;
  }

  if (!Written) {
    return EFI_BUFFER_TOO_SMALL;
  }

  return Updated ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI
UpdateFormPackage (
  EFI_GUID                *FormSetGuid,
  EFI_FORM_ID             FormId,
  EFI_HII_PACKAGE_HEADER  *Package,
  OpCodeBuffer            *OpCodeBufferStart,
  OpCodeBuffer            *OpCodeBufferEnd,
  EFI_HII_PACKAGE_HEADER  *TempPackage
  )
{
  ASSERT (Package != NULL);
  ASSERT (OpCodeBufferStart != NULL);
  ASSERT (TempPackage != NULL);

  ByteWriter  Writer = { reinterpret_cast<UINT8 *>(TempPackage), Package->Length + OpCodeBufferStart->Position, 0 };
  return UpdatePackageInto (FormSetGuid, FormId, reinterpret_cast<CONST UINT8 *>(Package), OpCodeBufferStart, OpCodeBufferEnd, &Writer);
}

extern "C" EFI_STATUS EFIAPI
HiiUpdateForm (
  EFI_HII_HANDLE  HiiHandle,
  EFI_GUID        *FormSetGuid,
  EFI_FORM_ID     FormId,
  VOID            *StartOpCodeHandle,
  VOID            *EndOpCodeHandle
  )
{
  ASSERT (HiiHandle != NULL);
  ASSERT (StartOpCodeHandle != NULL);

  CONST OpCodeBuffer           *Start = static_cast<CONST OpCodeBuffer *>(StartOpCodeHandle);
  CONST OpCodeBuffer           *End   = static_cast<CONST OpCodeBuffer *>(EndOpCodeHandle);
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  UINTN                        ListSize;

  EFI_STATUS  Status = InternalHiiExportPackageList (HiiHandle, &List, &ListSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CONST UINT8  *Bytes = reinterpret_cast<CONST UINT8 *>(List);
  UINTN        FormsPackages;
  UINTN        LongestFormsPackage;
  MeasureFormsPackages (Bytes, ListSize, &FormsPackages, &LongestFormsPackage);

  UINTN  NewListCapacity = ListSize + FormsPackages * Start->Position;
  UINTN  ScratchCapacity = LongestFormsPackage + Start->Position;
  UINT8  *NewList        = static_cast<UINT8 *>(AllocateZeroPool (NewListCapacity));
  UINT8  *ScratchPackage = static_cast<UINT8 *>(AllocateZeroPool (ScratchCapacity));

  if ((NewList == nullptr) || (ScratchPackage == nullptr)) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    ByteWriter  Writer  = { NewList, NewListCapacity, 0 };
    ByteWriter  Scratch = { ScratchPackage, ScratchCapacity, 0 };
    Status = BuildUpdatedList (Bytes, ListSize, FormSetGuid, FormId, Start, End, &Writer, &Scratch);
    if (!EFI_ERROR (Status)) {
      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(NewList)->PackageLength = (UINT32)Writer.Used;
      Status = gHiiDatabase->UpdatePackageList (gHiiDatabase, HiiHandle, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(NewList));
    }
  }

  if (NewList != nullptr) {
    FreePool (NewList);
  }

  if (ScratchPackage != nullptr) {
    FreePool (ScratchPackage);
  }

  FreePool (List);
  return Status;
}
