/** @file
  Dynamic configuration values by token number, through the token-number
  PCD protocol of the configuration-database driver, located on first use.
**/
#include <Library/PcdLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

//
// The members of the token-number PCD protocol this library calls, in the
// protocol's order (the protocol itself belongs to the database driver).
//
typedef VOID    (EFIAPI *PCD_SET_SKU)(UINTN SkuId);
typedef UINT8   (EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16  (EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32  (EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64  (EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *  (EFIAPI *PCD_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN   (EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS (EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS (EFIAPI *PCD_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

struct PCD_PROTOCOL_HEAD {
  PCD_SET_SKU        SetSku;
  PCD_GET8           Get8;
  PCD_GET16          Get16;
  PCD_GET32          Get32;
  PCD_GET64          Get64;
  PCD_GET_POINTER    GetPtr;
  PCD_GET_BOOLEAN    GetBool;
  PCD_GET_SIZE       GetSize;
  VOID               *GetEx[7];     // the token-space forms, not used here
  PCD_SET8           Set8;
  PCD_SET16          Set16;
  PCD_SET32          Set32;
  PCD_SET64          Set64;
  PCD_SET_POINTER    SetPtr;
  PCD_SET_BOOLEAN    SetBool;
};
static_assert (OFFSET_OF (PCD_PROTOCOL_HEAD, Get16) == 2 * 8, "third member");
static_assert (OFFSET_OF (PCD_PROTOCOL_HEAD, Get32) == 3 * 8, "fourth member");
static_assert (OFFSET_OF (PCD_PROTOCOL_HEAD, GetBool) == 6 * 8, "seventh member");
static_assert (OFFSET_OF (PCD_PROTOCOL_HEAD, Set32) == 17 * 8, "eighteenth member");

EFI_GUID            mPcdProtocolGuid = { 0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } };
PCD_PROTOCOL_HEAD   *mPcd            = nullptr;


PCD_PROTOCOL_HEAD *
GetPcdProtocol (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mPcd == nullptr) {
    //
    // LocateProtocol may not be called above TPL_NOTIFY; a first use there
    // is a fault of the caller (the protocol must be found at a lower
    // level first).
    //
    if (GetCurrentTpl () > TPL_NOTIFY) {
      DEBUG ((DEBUG_ERROR, "PCD protocol first used above TPL_NOTIFY\n"));
      ASSERT (mPcd != NULL);
      return nullptr;
    }

    // Found once and kept for the life of the image.
    Status = gBS->LocateProtocol (&mPcdProtocolGuid, NULL, (VOID **)&mPcd);
    ASSERT_EFI_ERROR (Status);
    ASSERT (mPcd != NULL);
  }

  return mPcd;
}
}

extern "C" {
UINT8
EFIAPI
LibPcdGet8 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get8 (TokenNumber);
}

UINT16
EFIAPI
LibPcdGet16 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get16 (TokenNumber);
}

UINT32
EFIAPI
LibPcdGet32 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get32 (TokenNumber);
}

UINT64
EFIAPI
LibPcdGet64 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get64 (TokenNumber);
}

VOID *
EFIAPI
LibPcdGetPtr (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? nullptr : Pcd->GetPtr (TokenNumber);
}

BOOLEAN
EFIAPI
LibPcdGetBool (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? FALSE : Pcd->GetBool (TokenNumber);
}

RETURN_STATUS
EFIAPI
LibPcdSet8 (
  IN UINTN  TokenNumber,
  IN UINT8  Value
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set8 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet16 (
  IN UINTN   TokenNumber,
  IN UINT16  Value
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set16 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet32 (
  IN UINTN   TokenNumber,
  IN UINT32  Value
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set32 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet64 (
  IN UINTN   TokenNumber,
  IN UINT64  Value
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set64 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSetBool (
  IN UINTN    TokenNumber,
  IN BOOLEAN  Value
  )
{
  PCD_PROTOCOL_HEAD  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->SetBool (TokenNumber, Value);
}
}
