/** @file
  HII font protocol: strings and glyphs rendered into bitmaps.

  The system only locates this protocol (it is optional); it never draws with
  it. Pixel buffers and the screen are therefore reached through pointers
  whose pointee types belong to the graphics output protocol.
**/
#ifndef QUIL_PROTOCOL_HII_FONT_H_
#define QUIL_PROTOCOL_HII_FONT_H_

#include <Uefi/UefiInternalFormRepresentation.h>

// Declares the calls that turn text into pixels and the records they exchange. Text enters either
// directly or as a string id of a package list, and the result goes through an EFI_IMAGE_OUTPUT to
// a bitmap or straight to the screen. Font handles from GetFontInfo let a caller step through the
// fonts that match a request. HiiImage.h reuses the output record, and HiiString.h the font
// description.
#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xE9CA4775, 0x8657, 0x47FC, { 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24 } }

inline EFI_GUID  gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;
// Declared but not defined, which is enough for the Screen pointer below; code that uses its
// members needs the full definition.
struct _EFI_GRAPHICS_OUTPUT_PROTOCOL;

typedef VOID    *EFI_FONT_HANDLE;
typedef UINT32  EFI_HII_OUT_FLAGS;
typedef UINT32  EFI_FONT_INFO_MASK;

// Styles are bits that combine by OR: bold and underlined is 0x00000001 | 0x00080000 = 0x00080001.
// Normal is 0, so it has to be tested by comparison and not with a mask.
#define EFI_HII_FONT_STYLE_NORMAL     0x00000000
#define EFI_HII_FONT_STYLE_BOLD       0x00000001
#define EFI_HII_FONT_STYLE_ITALIC     0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS     0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE    0x00020000
#define EFI_HII_FONT_STYLE_SHADOW     0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE  0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER  0x00100000

#pragma pack(push, 1)
// FontName is the start of a null-terminated name that runs on past the structure, so sizeof
// counts just its first character. A five-letter name needs 6 bytes for the two fields before it
// and 6 * 2 for the text, 18 in all. Copying by sizeof would cut the name short.
typedef struct {
  EFI_HII_FONT_STYLE    FontStyle;
  UINT16                FontSize;
  CHAR16                FontName[1];
} EFI_FONT_INFO;
static_assert (sizeof (EFI_FONT_INFO) == 8, "UEFI layout");
#pragma pack(pop)

///
/// Colours and font of a string to draw (colours are graphics-output pixels).
///
struct EFI_FONT_DISPLAY_INFO;

// Nothing in the record tells which union member is in use; the Flags of the drawing call do.
// Width and Height take 4 bytes, and padding puts the pointer at offset 8 on a 64-bit platform.
typedef struct {
  UINT16    Width;
  UINT16    Height;
  union {
    VOID                                    *Bitmap;  ///< graphics-output pixels, Width x Height
    struct _EFI_GRAPHICS_OUTPUT_PROTOCOL    *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;

typedef struct {
  UINTN    StartIndex;
  UINTN    EndIndex;
  UINTN    LineHeight;
  UINTN    LineWidth;
  UINTN    BaselineOffset;
} EFI_HII_ROW_INFO;

// Blt is a pointer to a pointer because the call can create the image: with *Blt NULL it allocates
// one that the caller must free, otherwise it draws into the one given, at BltX and BltY.
// RowInfoArray is likewise allocated by the call, but ColumnInfoArray is the caller's own array,
// with room for one entry per character.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_STRING_TO_IMAGE)(
  IN CONST EFI_HII_FONT_PROTOCOL         *This,
  IN EFI_HII_OUT_FLAGS                   Flags,
  IN CONST EFI_STRING                    String,
  IN CONST EFI_FONT_DISPLAY_INFO         *StringInfo       OPTIONAL,
  IN OUT EFI_IMAGE_OUTPUT                **Blt,
  IN UINTN                               BltX,
  IN UINTN                               BltY,
  OUT EFI_HII_ROW_INFO                   **RowInfoArray    OPTIONAL,
  OUT UINTN                              *RowInfoArraySize OPTIONAL,
  OUT UINTN                              *ColumnInfoArray  OPTIONAL
  );

// Works as EFI_HII_STRING_TO_IMAGE does, except that the text is looked up by PackageList,
// StringId and Language first.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(
  IN CONST EFI_HII_FONT_PROTOCOL         *This,
  IN EFI_HII_OUT_FLAGS                   Flags,
  IN EFI_HII_HANDLE                      PackageList,
  IN EFI_STRING_ID                       StringId,
  IN CONST CHAR8                         *Language,
  IN CONST EFI_FONT_DISPLAY_INFO         *StringInfo       OPTIONAL,
  IN OUT EFI_IMAGE_OUTPUT                **Blt,
  IN UINTN                               BltX,
  IN UINTN                               BltY,
  OUT EFI_HII_ROW_INFO                   **RowInfoArray    OPTIONAL,
  OUT UINTN                              *RowInfoArraySize OPTIONAL,
  OUT UINTN                              *ColumnInfoArray  OPTIONAL
  );

// Blt is output only here, so the image is a new one for the caller to free.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_GLYPH)(
  IN CONST EFI_HII_FONT_PROTOCOL         *This,
  IN CONST CHAR16                        Char,
  IN CONST EFI_FONT_DISPLAY_INFO         *StringInfo,
  OUT EFI_IMAGE_OUTPUT                   **Blt,
  OUT UINTN                              *Baseline OPTIONAL
  );

// FontHandle holds the place of a search: it is NULL to begin with, and the returned value is
// passed in again to get the next match.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_FONT_INFO)(
  IN CONST EFI_HII_FONT_PROTOCOL         *This,
  IN OUT EFI_FONT_HANDLE                 *FontHandle,
  IN CONST EFI_FONT_DISPLAY_INFO         *StringInfoIn OPTIONAL,
  OUT EFI_FONT_DISPLAY_INFO              **StringInfoOut,
  IN CONST EFI_STRING                    String OPTIONAL
  );

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE       StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE    StringIdToImage;
  EFI_HII_GET_GLYPH             GetGlyph;
  EFI_HII_GET_FONT_INFO         GetFontInfo;
};

#endif // QUIL_PROTOCOL_HII_FONT_H_
