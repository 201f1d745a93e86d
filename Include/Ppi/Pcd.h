/** @file
  The token-number PCD PPI of the PCD PEIM. PEI images call its members by
  their place, so the order of the members is part of the interface.
**/
#ifndef QUIL_PPI_PCD_H_
#define QUIL_PPI_PCD_H_

#include <Uefi/UefiBaseType.h>

// A table of function pointers that reads, sets, watches and enumerates PCDs. The plain members
// name a PCD by token number alone, the Ex members by token-space GUID and a number within that
// space. A setter calls the callbacks registered through CallbackOnSet before the value changes.
#define TOKEN_PCD_PPI_GUID \
  { 0x06E81C58, 0x4AD7, 0x44BC, { 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80 } }

/// Called inside a setter, before the value changes.
typedef VOID (EFIAPI *PCD_PPI_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize);

typedef VOID       (EFIAPI *PCD_PPI_SET_SKU)(UINTN SkuId);
// Getters return the value itself, so there is no status to tell a caller that the token or the
// width was wrong. The caller has to pick the member that matches the PCD's type.
typedef UINT8      (EFIAPI *PCD_PPI_GET8)(UINTN TokenNumber);
typedef UINT16     (EFIAPI *PCD_PPI_GET16)(UINTN TokenNumber);
typedef UINT32     (EFIAPI *PCD_PPI_GET32)(UINTN TokenNumber);
typedef UINT64     (EFIAPI *PCD_PPI_GET64)(UINTN TokenNumber);
typedef VOID *     (EFIAPI *PCD_PPI_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN    (EFIAPI *PCD_PPI_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN      (EFIAPI *PCD_PPI_GET_SIZE)(UINTN TokenNumber);
// An ExTokenNumber has meaning only together with its Guid; it must not be passed to a plain
// member, which expects a TokenNumber.
typedef UINT8      (EFIAPI *PCD_PPI_GET_EX_8)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT16     (EFIAPI *PCD_PPI_GET_EX_16)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT32     (EFIAPI *PCD_PPI_GET_EX_32)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT64     (EFIAPI *PCD_PPI_GET_EX_64)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef VOID *     (EFIAPI *PCD_PPI_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef BOOLEAN    (EFIAPI *PCD_PPI_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINTN      (EFIAPI *PCD_PPI_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
// Setters, unlike the getters, return a status, so a caller can see that a value was not taken.
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is passed by address, so the setter can hand a size back as well as read one; pass
// a variable that may be overwritten.
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_8)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_16)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_32)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_64)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PPI_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
// The callback returns nothing, so it has no status with which to refuse the change.
typedef EFI_STATUS (EFIAPI *PCD_PPI_CALLBACK_ON_SET)(CONST EFI_GUID *Guid, UINTN CallBackToken, PCD_PPI_CALLBACK CallBackFunction);
// Takes the same three arguments as the registration, so the caller must still have the same
// function pointer to cancel with.
typedef EFI_STATUS (EFIAPI *PCD_PPI_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN CallBackToken, PCD_PPI_CALLBACK CallBackFunction);
// TokenNumber is both input and output: 0 starts the walk of the token space and each call
// replaces it with the next token.
typedef EFI_STATUS (EFIAPI *PCD_PPI_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
// Walks token spaces the same way, replacing the GUID pointer the caller holds; a NULL pointer
// starts the walk.
typedef EFI_STATUS (EFIAPI *PCD_PPI_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

typedef struct {
  PCD_PPI_SET_SKU                SetSku;
  PCD_PPI_GET8                   Get8;
  PCD_PPI_GET16                  Get16;
  PCD_PPI_GET32                  Get32;
  PCD_PPI_GET64                  Get64;
  PCD_PPI_GET_POINTER            GetPtr;
  PCD_PPI_GET_BOOLEAN            GetBool;
  PCD_PPI_GET_SIZE               GetSize;
  PCD_PPI_GET_EX_8               Get8Ex;
  PCD_PPI_GET_EX_16              Get16Ex;
  PCD_PPI_GET_EX_32              Get32Ex;
  PCD_PPI_GET_EX_64              Get64Ex;
  PCD_PPI_GET_EX_POINTER         GetPtrEx;
  PCD_PPI_GET_EX_BOOLEAN         GetBoolEx;
  PCD_PPI_GET_EX_SIZE            GetSizeEx;
  PCD_PPI_SET8                   Set8;
  PCD_PPI_SET16                  Set16;
  PCD_PPI_SET32                  Set32;
  PCD_PPI_SET64                  Set64;
  PCD_PPI_SET_POINTER            SetPtr;
  PCD_PPI_SET_BOOLEAN            SetBool;
  PCD_PPI_SET_EX_8               Set8Ex;
  PCD_PPI_SET_EX_16              Set16Ex;
  PCD_PPI_SET_EX_32              Set32Ex;
  PCD_PPI_SET_EX_64              Set64Ex;
  PCD_PPI_SET_EX_POINTER         SetPtrEx;
  PCD_PPI_SET_EX_BOOLEAN         SetBoolEx;
  PCD_PPI_CALLBACK_ON_SET        CallbackOnSet;
  PCD_PPI_CANCEL_CALLBACK        CancelCallback;
  PCD_PPI_GET_NEXT_TOKEN         GetNextToken;
  PCD_PPI_GET_NEXT_TOKENSPACE    GetNextTokenSpace;
} TokenPcdPpi;

// Written in pointer sizes, so the checks hold for 4-byte and 8-byte pointers alike; with 8-byte
// pointers the table takes 248 bytes.
static_assert (sizeof (TokenPcdPpi) == 31 * sizeof (VOID *), "31 members");
// SetSku takes slot 0, the plain getters 1 to 7 and the Ex getters 8 to 14, which leaves slot 15
// for Set8.
static_assert (OFFSET_OF (TokenPcdPpi, Set8) == 15 * sizeof (VOID *), "the setters follow the seven Ex getters");
// Six plain and six Ex setters fill slots 15 to 26. The order inside each group is held by the
// declaration alone.
static_assert (OFFSET_OF (TokenPcdPpi, CallbackOnSet) == 27 * sizeof (VOID *), "member order");

inline EFI_GUID TokenPcdPpiGuid = TOKEN_PCD_PPI_GUID;

#endif // QUIL_PPI_PCD_H_
