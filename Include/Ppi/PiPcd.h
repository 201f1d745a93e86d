/** @file
  EFI_PEI_PCD_PPI: PCDs by token-space GUID and token number (PI).
**/
#ifndef QUIL_PPI_PI_PCD_H_
#define QUIL_PPI_PI_PCD_H_

#include <Uefi/UefiBaseType.h>

// Gives access to PCDs that are named by a token-space GUID plus a token number throughout, so
// there are no separate Ex members. The table runs from SKU choice through getters and setters to
// callbacks and enumeration. Callers reach the members by their place.
#define EFI_PEI_PCD_PPI_GUID \
  { 0x01F34D25, 0x4DE2, 0x23AD, { 0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1 } }

typedef VOID (EFIAPI *EFI_PEI_PCD_PPI_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize);

typedef VOID       (EFIAPI *EFI_PEI_PCD_PPI_SET_SKU)(UINTN SkuId);
// The value is the whole return, leaving no room for an error code; the caller must know the PCD's
// type and choose the getter to match.
typedef UINT8      (EFIAPI *EFI_PEI_PCD_PPI_GET_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16     (EFIAPI *EFI_PEI_PCD_PPI_GET_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32     (EFIAPI *EFI_PEI_PCD_PPI_GET_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64     (EFIAPI *EFI_PEI_PCD_PPI_GET_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *     (EFIAPI *EFI_PEI_PCD_PPI_GET_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN    (EFIAPI *EFI_PEI_PCD_PPI_GET_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN      (EFIAPI *EFI_PEI_PCD_PPI_GET_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// SizeOfValue is an address, so a size can travel back to the caller; do not point it at a
// constant.
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfValue, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_SET_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Guid and CallBackToken select the PCD to watch, and cancelling takes the same function pointer
// again.
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_CALLBACK_ON_SET)(CONST EFI_GUID *Guid, UINTN CallBackToken, EFI_PEI_PCD_PPI_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN CallBackToken, EFI_PEI_PCD_PPI_CALLBACK CallBackFunction);
// The caller's variable holds the position in the walk: 0 asks for the first token, and the token
// found replaces it.
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCD_PPI_GET_NEXT_TOKEN_SPACE)(CONST EFI_GUID **Guid);

// Not interchangeable with TokenPcdPpi, though many member names agree: slot 8 is Set8 here and
// Get8Ex there, so a pointer to the wrong table would call a different function.
typedef struct {
  EFI_PEI_PCD_PPI_SET_SKU                 SetSku;
  EFI_PEI_PCD_PPI_GET_8                   Get8;
  EFI_PEI_PCD_PPI_GET_16                  Get16;
  EFI_PEI_PCD_PPI_GET_32                  Get32;
  EFI_PEI_PCD_PPI_GET_64                  Get64;
  EFI_PEI_PCD_PPI_GET_POINTER             GetPtr;
  EFI_PEI_PCD_PPI_GET_BOOLEAN             GetBool;
  EFI_PEI_PCD_PPI_GET_SIZE                GetSize;
  EFI_PEI_PCD_PPI_SET_8                   Set8;
  EFI_PEI_PCD_PPI_SET_16                  Set16;
  EFI_PEI_PCD_PPI_SET_32                  Set32;
  EFI_PEI_PCD_PPI_SET_64                  Set64;
  EFI_PEI_PCD_PPI_SET_POINTER             SetPtr;
  EFI_PEI_PCD_PPI_SET_BOOLEAN             SetBool;
  EFI_PEI_PCD_PPI_CALLBACK_ON_SET         CallbackOnSet;
  EFI_PEI_PCD_PPI_CANCEL_CALLBACK         CancelCallback;
  EFI_PEI_PCD_PPI_GET_NEXT_TOKEN          GetNextToken;
  EFI_PEI_PCD_PPI_GET_NEXT_TOKEN_SPACE    GetNextTokenSpace;
} EFI_PEI_PCD_PPI;

// One SetSku, seven getters, six setters and four callback and enumeration members make 18. The
// check catches an added or dropped member, but two swapped ones would still pass.
static_assert (sizeof (EFI_PEI_PCD_PPI) == 18 * sizeof (VOID *), "18 members");

inline EFI_GUID gEfiPeiPcdPpiGuid = EFI_PEI_PCD_PPI_GUID;

#endif // QUIL_PPI_PI_PCD_H_
