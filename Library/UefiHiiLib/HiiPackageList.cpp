/** @file
  Package lists: adding and removing them, finding HII handles by package-list
  GUID, and extracting the form-set opcodes of a handle.
**/
#include "HiiLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

//
// The end package that closes every package list: length 4, type 0xDF.
//
constexpr UINT8  mEndPackage[sizeof (EFI_HII_PACKAGE_HEADER)] = { 0x04, 0x00, 0x00, EFI_HII_PACKAGE_END };

// Reads the 4-byte length in front of a package blob, which counts itself. Copying the bytes
// avoids a misaligned read, since a blob is only known to be a byte array.
UINT32
BlobLength (
  CONST UINT8  *Blob
  )
{
  UINT32  Length;

  CopyMem (&Length, Blob, sizeof (Length));
  return Length;
}

///
/// Appends the opcode at Opcode (Length bytes) to the pool buffer *Buffer of
/// *BufferSize bytes, replacing the buffer.
///
EFI_STATUS
AppendFormSetOpCode (
  CONST UINT8  *OpCode,
  UINTN        Length,
  UINT8        **Buffer,
  UINTN        *BufferSize
  )
{
  UINT8  *Grown = static_cast<UINT8 *>(AllocatePool (*BufferSize + Length));

  // On failure the bytes gathered so far are released as well, so the caller has no partial result
  // to free.
  if (Grown == nullptr) {
    if (*Buffer != nullptr) {
      FreePool (*Buffer);
    }

    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }

  // On the first call there is no buffer and the size is 0, so the opcode lands at the start.
  if (*Buffer != nullptr) {
    CopyMem (Grown, *Buffer, *BufferSize);
    FreePool (*Buffer);
  }

  CopyMem (Grown + *BufferSize, OpCode, Length);
  *Buffer      = Grown;
  *BufferSize += Length;
  return EFI_SUCCESS;
}

///
/// The first form-set opcode of one forms package, or NULL.
///
CONST UINT8 *
FirstFormSetOpCode (
  CONST UINT8  *Package,
  UINTN        PackageLength,
  UINTN        *OpCodeLength
  )
{
  UINTN  Offset = sizeof (EFI_HII_PACKAGE_HEADER);

  while (Offset < PackageLength) {
    UINTN  Length = InternalHiiOpCodeLength (Package, Offset, PackageLength);
    // A length of 0 means no whole opcode starts here; going on would repeat the same offset
    // forever.
    if (Length == 0) {
      break;
    }

    // The search ends at the first match, so a package contributes at most one form set.
    if (Package[Offset] == EFI_IFR_FORM_SET_OP) {
      *OpCodeLength = Length;
      return Package + Offset;
    }

    Offset += Length;
  }

  return nullptr;
}

}  // namespace

EFI_STATUS
InternalHiiExportPackageList (
  EFI_HII_HANDLE               HiiHandle,
  EFI_HII_PACKAGE_LIST_HEADER  **PackageList,
  UINTN                        *PackageListSize
  )
{
  UINTN       Size   = 0;
  // A size of 0 makes this a probe, for which EFI_BUFFER_TOO_SMALL is the expected answer. A
  // success here means there is nothing to export and is turned into EFI_NOT_FOUND.
  EFI_STATUS  Status = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &Size, nullptr);

  *PackageList     = nullptr;
  *PackageListSize = 0;
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  EFI_HII_PACKAGE_LIST_HEADER  *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool (Size));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &Size, List);
  // The outputs were cleared before the allocation, so a caller sees a null list on failure and
  // has nothing to free.
  if (EFI_ERROR (Status)) {
    FreePool (List);
    return Status;
  }

  //
  // Walks trust neither the header's length nor the size alone: the smaller
  // of the two bounds every package.
  //
  if ((Size < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) || (List->PackageLength < sizeof (EFI_HII_PACKAGE_LIST_HEADER))) {
    FreePool (List);
    return EFI_NOT_FOUND;
  }

  *PackageList     = List;
  *PackageListSize = MIN (Size, (UINTN)List->PackageLength);
  return EFI_SUCCESS;
}

// The variable arguments are package blobs and must end with a null pointer. One pass adds up
// their sizes and a second copies them into a single list. Null is returned when there is nothing
// to add or a step fails.
extern "C" EFI_HII_HANDLE EFIAPI
HiiAddPackages (
  CONST EFI_GUID  *PackageListGuid,
  EFI_HANDLE      DeviceHandle,
  ...
  )
{
  VA_LIST  Args;
  UINTN    PackagesLength = 0;

  ASSERT (PackageListGuid != NULL);

  VA_START (Args, DeviceHandle);
  for (CONST UINT8 *Blob = VA_ARG (Args, CONST UINT8 *); Blob != nullptr; Blob = VA_ARG (Args, CONST UINT8 *)) {
    ASSERT (BlobLength (Blob) >= sizeof (UINT32));
    // The length prefix is not part of the package: a blob of length 100 contributes 96 bytes.
    PackagesLength += BlobLength (Blob) - sizeof (UINT32);
  }

  VA_END (Args);

  if (PackagesLength == 0) {
    return nullptr;
  }

  // The list header takes 20 bytes and the end package 4, so those 96 bytes make a list of 120.
  UINTN  ListLength = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + PackagesLength + sizeof (mEndPackage);
  UINT8  *List      = static_cast<UINT8 *>(AllocateZeroPool (ListLength));
  if (List == nullptr) {
    return nullptr;
  }

  EFI_HII_PACKAGE_LIST_HEADER  *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List);
  CopyGuid (&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = (UINT32)ListLength;

  UINT8  *Next = List + sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  // The first pass used up the arguments, so they are started afresh.
  VA_START (Args, DeviceHandle);
  for (CONST UINT8 *Blob = VA_ARG (Args, CONST UINT8 *); Blob != nullptr; Blob = VA_ARG (Args, CONST UINT8 *)) {
    UINTN  Length = BlobLength (Blob) - sizeof (UINT32);
    CopyMem (Next, Blob + sizeof (UINT32), Length);
    Next += Length;
  }

  VA_END (Args);
  CopyMem (Next, mEndPackage, sizeof (mEndPackage));

  EFI_HII_HANDLE  HiiHandle = nullptr;
  EFI_STATUS      Status    = gHiiDatabase->NewPackageList (gHiiDatabase, Header, DeviceHandle, &HiiHandle);
  if (EFI_ERROR (Status)) {
    HiiHandle = nullptr;
  }

  // The list was only needed for the call and is freed on success too, as the database keeps its
  // own copy.
  FreePool (List);
  return HiiHandle;
}

// A failed removal shows only as an assertion, since nothing is returned to the caller.
extern "C" VOID EFIAPI
HiiRemovePackages (
  EFI_HII_HANDLE  HiiHandle
  )
{
  ASSERT (HiiHandle != NULL);
  EFI_STATUS  Status = gHiiDatabase->RemovePackageList (gHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR (Status);
}

// Exports the whole list just to read the GUID in its header, then frees it, so calling this for
// many handles is costly.
extern "C" EFI_STATUS EFIAPI
GetPackageListGuid (
  EFI_HII_HANDLE  HiiHandle,
  EFI_GUID        *Guid
  )
{
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  UINTN                        Size;

  ASSERT (Guid != NULL);
  EFI_STATUS  Status = InternalHiiExportPackageList (HiiHandle, &List, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CopyGuid (Guid, &List->PackageListGuid);
  FreePool (List);
  return EFI_SUCCESS;
}

// Returns a null-terminated pool array that the caller frees, or null when no handle matches. A
// null GUID selects every handle.
extern "C" EFI_HII_HANDLE * EFIAPI
HiiGetHiiHandles (
  CONST EFI_GUID  *PackageListGuid
  )
{
  UINTN           Size   = 0;
  EFI_HII_HANDLE  Probe  = nullptr;
  EFI_STATUS      Status = gHiiDatabase->ListPackageLists (gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);

  // Any other status, including the one for an empty database, leaves nothing to list.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }

  //
  // One handle more than reported, zeroed, so the array ends with NULL.
  //
  EFI_HII_HANDLE  *Handles = static_cast<EFI_HII_HANDLE *>(AllocateZeroPool (Size + sizeof (EFI_HII_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }

  Status = gHiiDatabase->ListPackageLists (gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles);
  if (EFI_ERROR (Status)) {
    FreePool (Handles);
    return nullptr;
  }

  if (PackageListGuid == nullptr) {
    return Handles;
  }

  UINTN  Kept = 0;
  // Matches are packed to the front of the same array. Kept never passes Index, so no unread
  // handle is overwritten: if the first and third of three match, the third moves to slot 1 and
  // slot 2 becomes null.
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_GUID  Guid;
    Status = GetPackageListGuid (Handles[Index], &Guid);
    ASSERT_EFI_ERROR (Status);
    // A handle whose GUID cannot be read is left out.
    if (!EFI_ERROR (Status) && CompareGuid (&Guid, PackageListGuid)) {
      Handles[Kept++] = Handles[Index];
    }
  }

  if (Kept == 0) {
    FreePool (Handles);
    return nullptr;
  }

  Handles[Kept] = nullptr;
  return Handles;
}

// Joins the first form-set opcode of each forms package into one pool buffer that the caller
// frees. The opcodes can differ in length, so a reader has to step by each one's header length and
// stop at *BufferSize.
extern "C" EFI_STATUS EFIAPI
HiiGetFormSets (
  EFI_HII_HANDLE    Handle,
  EFI_IFR_FORM_SET  **Buffer,
  UINTN             *BufferSize
  )
{
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  UINTN                        ListSize;

  ASSERT (Buffer != NULL);
  ASSERT (BufferSize != NULL);
  *Buffer     = nullptr;
  *BufferSize = 0;

  EFI_STATUS  Status = InternalHiiExportPackageList (Handle, &List, &ListSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CONST UINT8  *Bytes    = reinterpret_cast<CONST UINT8 *>(List);
  UINT8        *FormSets = nullptr;
  UINTN        Offset    = sizeof (EFI_HII_PACKAGE_LIST_HEADER);

  while (Offset < ListSize) {
    UINTN  PackageLength = InternalHiiPackageLength (Bytes, Offset, ListSize);
    // The walk ends at a malformed package, but form sets found before it are still returned.
    if (PackageLength == 0) {
      break;
    }

    CONST UINT8  *Package = Bytes + Offset;
    UINTN        OpCodeLength;
    // OpCodeLength is set only when a form set is found, so it must not be read when FormSet is
    // null.
    CONST UINT8  *FormSet = (InternalHiiPackageType (Package) == EFI_HII_PACKAGE_FORMS)
                            ? FirstFormSetOpCode (Package, PackageLength, &OpCodeLength) : nullptr;
    if (FormSet != nullptr) {
      // *BufferSize doubles as the running total, which is why it had to be zeroed at the start.
      Status = AppendFormSetOpCode (FormSet, OpCodeLength, &FormSets, BufferSize);
      if (EFI_ERROR (Status)) {
        FreePool (List);
        return Status;
      }
    }

    Offset += PackageLength;
  }

  // The form sets were copied out, so nothing returned points into the list.
  FreePool (List);
  if (FormSets == nullptr) {
    return EFI_NOT_FOUND;
  }

  *Buffer = reinterpret_cast<EFI_IFR_FORM_SET *>(FormSets);
  return EFI_SUCCESS;
}
