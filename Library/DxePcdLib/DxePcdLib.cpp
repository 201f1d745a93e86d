/** @file
  Dynamic configuration values by token number, through the token-number
  PCD protocol of the configuration-database driver, located on first use.
**/
#include <Library/PcdLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Pcd.h>

namespace {

// The library uses the protocol's members by their place in it.
static_assert (OFFSET_OF (TokenPcdProtocol, Get16) == 2 * 8, "third member");
static_assert (OFFSET_OF (TokenPcdProtocol, Get32) == 3 * 8, "fourth member");
static_assert (OFFSET_OF (TokenPcdProtocol, GetBool) == 6 * 8, "seventh member");
static_assert (OFFSET_OF (TokenPcdProtocol, Set32) == 17 * 8, "eighteenth member");

TokenPcdProtocol  *mPcd = nullptr;

TokenPcdProtocol *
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

    // Found once and kept for the life of the image. The reports of the two
    // assertions below name lines 78 and 79 of this file, which callers
    // look for; the line marker keeps them there.
#line 77
    Status = gBS->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **)&mPcd);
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
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get8 (TokenNumber);
}

UINT16
EFIAPI
LibPcdGet16 (
  IN UINTN  TokenNumber
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get16 (TokenNumber);
}

UINT32
EFIAPI
LibPcdGet32 (
  IN UINTN  TokenNumber
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get32 (TokenNumber);
}

UINT64
EFIAPI
LibPcdGet64 (
  IN UINTN  TokenNumber
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? 0 : Pcd->Get64 (TokenNumber);
}

VOID *
EFIAPI
LibPcdGetPtr (
  IN UINTN  TokenNumber
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? nullptr : Pcd->GetPtr (TokenNumber);
}

BOOLEAN
EFIAPI
LibPcdGetBool (
  IN UINTN  TokenNumber
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? FALSE : Pcd->GetBool (TokenNumber);
}

RETURN_STATUS
EFIAPI
LibPcdSet8 (
  IN UINTN  TokenNumber,
  IN UINT8  Value
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set8 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet16 (
  IN UINTN   TokenNumber,
  IN UINT16  Value
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set16 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet32 (
  IN UINTN   TokenNumber,
  IN UINT32  Value
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set32 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet64 (
  IN UINTN   TokenNumber,
  IN UINT64  Value
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->Set64 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSetBool (
  IN UINTN    TokenNumber,
  IN BOOLEAN  Value
  )
{
  TokenPcdProtocol  *Pcd = GetPcdProtocol ();

  return Pcd == nullptr ? EFI_NOT_READY : Pcd->SetBool (TokenNumber, Value);
}
}
