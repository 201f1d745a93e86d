/** @file
  Dynamic PCDs by token number through the token-number PCD PPI of the PCD
  PEIM. The PPI is found anew on every call (it may have moved with the
  heap), and its members are used by their place in the PPI.
**/
#include <Library/PcdLib.h>

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

#define TOKEN_PCD_PPI_GUID \
  { 0x06E81C58, 0x4AD7, 0x44BC, { 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80 } }

static EFI_GUID  mTokenPcdPpiGuid = TOKEN_PCD_PPI_GUID;

typedef VOID (EFIAPI *PCD_PPI_SET_SKU)(UINTN SkuId);
typedef UINT8 (EFIAPI *PCD_PPI_GET8)(UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PPI_GET16)(UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PPI_GET32)(UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PPI_GET64)(UINTN TokenNumber);
typedef VOID * (EFIAPI *PCD_PPI_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PPI_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PPI_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET64)(UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

///
/// The leading members of the token-number PCD PPI, in their order; the
/// token-space (Ex) members between the getters and the setters are only
/// passed over.
///
typedef struct {
  PCD_PPI_SET_SKU        SetSku;
  PCD_PPI_GET8           Get8;
  PCD_PPI_GET16          Get16;
  PCD_PPI_GET32          Get32;
  PCD_PPI_GET64          Get64;
  PCD_PPI_GET_POINTER    GetPtr;
  PCD_PPI_GET_BOOLEAN    GetBool;
  PCD_PPI_GET_SIZE       GetSize;
  VOID                   *ExGetters[7];
  PCD_PPI_SET8           Set8;
  PCD_PPI_SET16          Set16;
  PCD_PPI_SET32          Set32;
  PCD_PPI_SET64          Set64;
  PCD_PPI_SET_POINTER    SetPtr;
  PCD_PPI_SET_BOOLEAN    SetBool;
} TOKEN_PCD_PPI_BY_POSITION;

static_assert (OFFSET_OF (TOKEN_PCD_PPI_BY_POSITION, Set8) == 15 * sizeof (VOID *), "sixteenth member");
static_assert (OFFSET_OF (TOKEN_PCD_PPI_BY_POSITION, SetBool) == 20 * sizeof (VOID *), "twenty-first member");

static CONST TOKEN_PCD_PPI_BY_POSITION *
GetPcdPpi (
  VOID
  )
{
  TOKEN_PCD_PPI_BY_POSITION  *PcdPpi = nullptr;
  EFI_STATUS                 Status  = PeiServicesLocatePpi (&mTokenPcdPpiGuid, 0, nullptr, (VOID **) &PcdPpi);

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
