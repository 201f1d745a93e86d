/** @file
  What the units of the HII library share: the package-list export and the
  bounded walks over packages and opcodes.

  Package lists come from the HII database, outside this image, so every walk
  bounds each length by what encloses it and stops on a length that cannot be
  right (zero, shorter than a header, or past the end) instead of looping or
  reading beyond the buffer.
**/
#ifndef QUIL_HII_LIB_INTERNAL_H_
#define QUIL_HII_LIB_INTERNAL_H_

#include <Library/HiiLib.h>

///
/// Bytes of the package at Offset of a package list of ListLength bytes, or 0
/// when no whole package starts there.
///
inline UINTN
InternalHiiPackageLength (
  CONST UINT8  *PackageList,
  UINTN        Offset,
  UINTN        ListLength
  )
{
  if ((Offset > ListLength) || (ListLength - Offset < sizeof (EFI_HII_PACKAGE_HEADER))) {
    return 0;
  }

  UINT32  Header = (UINT32)PackageList[Offset] | ((UINT32)PackageList[Offset + 1] << 8) |
                   ((UINT32)PackageList[Offset + 2] << 16);
  UINTN   Length = Header;
  if ((Length < sizeof (EFI_HII_PACKAGE_HEADER)) || (Length > ListLength - Offset)) {
    return 0;
  }

  return Length;
}

inline UINT8
InternalHiiPackageType (
  CONST UINT8  *Package
  )
{
  return Package[3];
}

///
/// Bytes of the opcode at Offset of a forms package of PackageLength bytes,
/// or 0 when no whole opcode starts there.
///
inline UINTN
InternalHiiOpCodeLength (
  CONST UINT8  *Package,
  UINTN        Offset,
  UINTN        PackageLength
  )
{
  if ((Offset > PackageLength) || (PackageLength - Offset < sizeof (EFI_IFR_OP_HEADER))) {
    return 0;
  }

  UINTN  Length = Package[Offset + 1] & EFI_IFR_MAX_OPCODE_LENGTH;
  if ((Length < sizeof (EFI_IFR_OP_HEADER)) || (Length > PackageLength - Offset)) {
    return 0;
  }

  return Length;
}

///
/// The package list of HiiHandle in a new pool buffer (size probe first).
///
EFI_STATUS
InternalHiiExportPackageList (
  EFI_HII_HANDLE               HiiHandle,
  EFI_HII_PACKAGE_LIST_HEADER  **PackageList,
  UINTN                        *PackageListSize
  );

#endif // QUIL_HII_LIB_INTERNAL_H_
