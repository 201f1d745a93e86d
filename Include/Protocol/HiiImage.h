/** @file
  HII image protocol: images of package lists, kept and drawn by image id.

  The system only locates this protocol (it is optional); pixel buffers are
  reached through untyped pointers (graphics-output pixels).
**/
#ifndef QUIL_PROTOCOL_HII_IMAGE_H_
#define QUIL_PROTOCOL_HII_IMAGE_H_

#include <Protocol/HiiFont.h>

// Declares the calls that store images in a package list and draw them. NewImage gives an image
// its id, GetImage and SetImage read and replace it by that id, and the two drawing calls differ
// in their source: DrawImage takes pixels from the caller, DrawImageId those stored under an id.
// Both draw into the EFI_IMAGE_OUTPUT of the font protocol.
#define EFI_HII_IMAGE_PROTOCOL_GUID \
  { 0x31A6406A, 0x6BDF, 0x4E46, { 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20 } }

inline EFI_GUID  gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;

typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

typedef UINT32 EFI_HII_DRAW_FLAGS;

#define EFI_IMAGE_TRANSPARENT  0x00000001

// Flags comes before the dimensions, so this is not interchangeable with EFI_IMAGE_OUTPUT even
// though both describe a bitmap.
typedef struct {
  UINT32    Flags;
  UINT16    Width;
  UINT16    Height;
  VOID      *Bitmap;  ///< graphics-output pixels, Width x Height
} EFI_IMAGE_INPUT;

typedef
EFI_STATUS
(EFIAPI *EFI_HII_NEW_IMAGE)(
  IN CONST EFI_HII_IMAGE_PROTOCOL        *This,
  IN EFI_HII_HANDLE                      PackageList,
  OUT EFI_IMAGE_ID                       *ImageId,
  IN CONST EFI_IMAGE_INPUT               *Image
  );

// Image itself is the caller's record, but its Bitmap is allocated by the call and is the caller's
// to free.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_IMAGE)(
  IN CONST EFI_HII_IMAGE_PROTOCOL        *This,
  IN EFI_HII_HANDLE                      PackageList,
  IN EFI_IMAGE_ID                        ImageId,
  OUT EFI_IMAGE_INPUT                    *Image
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_SET_IMAGE)(
  IN CONST EFI_HII_IMAGE_PROTOCOL        *This,
  IN EFI_HII_HANDLE                      PackageList,
  IN EFI_IMAGE_ID                        ImageId,
  IN CONST EFI_IMAGE_INPUT               *Image
  );

// As with text, *Blt NULL asks for a new image that the caller frees; otherwise the drawing goes
// into the existing one.
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DRAW_IMAGE)(
  IN CONST EFI_HII_IMAGE_PROTOCOL        *This,
  IN EFI_HII_DRAW_FLAGS                  Flags,
  IN CONST EFI_IMAGE_INPUT               *Image,
  IN OUT EFI_IMAGE_OUTPUT                **Blt,
  IN UINTN                               BltX,
  IN UINTN                               BltY
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(
  IN CONST EFI_HII_IMAGE_PROTOCOL        *This,
  IN EFI_HII_DRAW_FLAGS                  Flags,
  IN EFI_HII_HANDLE                      PackageList,
  IN EFI_IMAGE_ID                        ImageId,
  IN OUT EFI_IMAGE_OUTPUT                **Blt,
  IN UINTN                               BltX,
  IN UINTN                               BltY
  );

// Callers reach each function by its offset in this table, so the order of the members is part of
// the interface.
struct _EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE        NewImage;
  EFI_HII_GET_IMAGE        GetImage;
  EFI_HII_SET_IMAGE        SetImage;
  EFI_HII_DRAW_IMAGE       DrawImage;
  EFI_HII_DRAW_IMAGE_ID    DrawImageId;
};

#endif // QUIL_PROTOCOL_HII_IMAGE_H_
