/** @file
  Dynamic PCDs by token number through the token-number PCD PPI of the PCD
  PEIM. The PPI is found anew on every call (it may have moved with the
  heap), and its members are used by their place in the PPI.
**/
#include <Library/PcdLib.h>

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/Pcd.h>

// The library uses the PPI's members by their place in it.
static_assert (OFFSET_OF (TokenPcdPpi, Set8) == 15 * sizeof (VOID *), "sixteenth member");
static_assert (OFFSET_OF (TokenPcdPpi, SetBool) == 20 * sizeof (VOID *), "twenty-first member");

static CONST TokenPcdPpi *
GetPcdPpi (
  VOID
  )
{
  TokenPcdPpi  *PcdPpi = nullptr;
  EFI_STATUS                 Status  = PeiServicesLocatePpi (&TokenPcdPpiGuid, 0, nullptr, (VOID **) &PcdPpi);

  ASSERT_EFI_ERROR (Status);
  return PcdPpi;
}

extern "C" {

UINT8 EFIAPI
LibPcdGet8 (UINTN TokenNumber)
{
  return GetPcdPpi ()->Get8 (TokenNumber);
}

UINT16 EFIAPI
LibPcdGet16 (UINTN TokenNumber)
{
  return GetPcdPpi ()->Get16 (TokenNumber);
}

UINT32 EFIAPI
LibPcdGet32 (UINTN TokenNumber)
{
  return GetPcdPpi ()->Get32 (TokenNumber);
}

UINT64 EFIAPI
LibPcdGet64 (UINTN TokenNumber)
{
  return GetPcdPpi ()->Get64 (TokenNumber);
}

BOOLEAN EFIAPI
LibPcdGetBool (UINTN TokenNumber)
{
  return GetPcdPpi ()->GetBool (TokenNumber);
}

VOID * EFIAPI
LibPcdGetPtr (UINTN TokenNumber)
{
  return GetPcdPpi ()->GetPtr (TokenNumber);
}

RETURN_STATUS EFIAPI
LibPcdSet8 (UINTN TokenNumber, UINT8 Value)
{
  return GetPcdPpi ()->Set8 (TokenNumber, Value);
}

RETURN_STATUS EFIAPI
LibPcdSet16 (UINTN TokenNumber, UINT16 Value)
{
  return GetPcdPpi ()->Set16 (TokenNumber, Value);
}

RETURN_STATUS EFIAPI
LibPcdSet32 (UINTN TokenNumber, UINT32 Value)
{
  return GetPcdPpi ()->Set32 (TokenNumber, Value);
}

RETURN_STATUS EFIAPI
LibPcdSet64 (UINTN TokenNumber, UINT64 Value)
{
  return GetPcdPpi ()->Set64 (TokenNumber, Value);
}

RETURN_STATUS EFIAPI
LibPcdSetBool (UINTN TokenNumber, BOOLEAN Value)
{
  return GetPcdPpi ()->SetBool (TokenNumber, Value);
}

}
