/** @file
  The application's own packages: its string package list (the front
  page's strings, read by every part of the application through AppString)
  and a simple-font package with glyphs the platform's font may lack.
**/
#include "Frontdesk.h"

#include <Library/HiiLib.h>

namespace {

EFI_GUID  FrontPageStringPackageGuid = { 0x136A3048, 0x752A, 0x4BF6, { 0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED } };

//
// The simple-font package, as HiiAddPackages takes a package: a 32-bit
// length that counts itself, then the package. Narrow glyphs for the
// Hebrew letters U+05D0 (alef) to U+05D6 (zayin) and an empty glyph for
// character 0, then room the package keeps zeroed.
//
constexpr UINTN  FONT_GLYPH_COUNT     = 8;
constexpr UINTN  FONT_PACKAGE_PADDING = 3300;

struct FontPackageBlob {
  UINT32                             BlobLength;
  EFI_HII_SIMPLE_FONT_PACKAGE_HDR    Header;
  EFI_NARROW_GLYPH                   Glyphs[FONT_GLYPH_COUNT];
  UINT8                              Padding[FONT_PACKAGE_PADDING];
};

static_assert (sizeof (FontPackageBlob) == sizeof (UINT32) + 3484, "the simple-font package is 3,484 bytes");

FontPackageBlob  mFontPackage = {
  sizeof (FontPackageBlob),
  {
    { sizeof (FontPackageBlob) - sizeof (UINT32), EFI_HII_PACKAGE_SIMPLE_FONTS },
    FONT_GLYPH_COUNT,
    0
  },
  {
    { 0x05D0, 0, { 0, 0, 0, 0, 0, 0xC2, 0x42, 0x62, 0x32, 0x1E, 0x2C, 0x46, 0x42, 0xC3, 0, 0, 0, 0, 0 } },
    { 0x05D1, 0, { 0, 0, 0, 0, 0, 0xFC, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0xFE, 0, 0, 0, 0, 0 } },
    { 0x05D2, 0, { 0, 0, 0, 0, 0, 0x38, 0x08, 0x08, 0x08, 0x08, 0x1C, 0x24, 0x44, 0x46, 0, 0, 0, 0, 0 } },
    { 0x05D3, 0, { 0, 0, 0, 0, 0, 0xFE, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0, 0, 0, 0, 0 } },
    { 0x05D4, 0, { 0, 0, 0, 0, 0, 0xFE, 0x02, 0x02, 0x02, 0x42, 0x42, 0x42, 0x42, 0x42, 0, 0, 0, 0, 0 } },
    { 0x05D5, 0, { 0, 0, 0, 0, 0, 0x38, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0, 0, 0, 0, 0 } },
    { 0x05D6, 0, { 0, 0, 0, 0, 0, 0x7C, 0x10, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0, 0, 0, 0, 0 } },
    { 0x0000, 0, { } },
  },
  { }
};

EFI_GUID  FrontPageFontPackageGuid = { 0x78941450, 0x90AB, 0x4FB1, { 0xB7, 0x5F, 0x58, 0x92, 0x14, 0xE2, 0x4A, 0x0C } };

}  // namespace

EFI_HII_HANDLE  gStringPackHandle = nullptr;

EFI_STATUS
RegisterAppStrings (
  IN EFI_HANDLE  ImageHandle
  )
{
  gStringPackHandle = HiiAddPackages (&FrontPageStringPackageGuid, ImageHandle, FrontPageStrings, NULL);
  return gStringPackHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID
UnregisterAppStrings (
  VOID
  )
{
  if (gStringPackHandle != nullptr) {
    HiiRemovePackages (gStringPackHandle);
    gStringPackHandle = nullptr;
  }
}

CHAR16 *
AppString (
  IN EFI_STRING_ID  Id
  )
{
  return HiiGetString (gStringPackHandle, Id, nullptr);
}

EFI_HII_HANDLE
RegisterAppFont (
  IN EFI_HANDLE  ImageHandle
  )
{
  return HiiAddPackages (&FrontPageFontPackageGuid, ImageHandle, (CONST UINT8 *)&mFontPackage, NULL);
}
