/** @file
  HII library: package lists, strings, configuration strings and browser data,
  the IFR opcode builder and the form update between labels.

  Every returned buffer is boot-services pool memory that the caller frees.
**/
#ifndef QUIL_HII_LIB_H_
#define QUIL_HII_LIB_H_

#include <Uefi/UefiSpec.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/HiiConfigAccess.h>

//
// Configuration strings.
//

///
/// Header that wraps block data for the routing protocol's block/string
/// conversions when the real header does not matter.
///
#define HII_PLACEHOLDER_CONFIG_HEADER  u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00"

extern "C" {

//
// Package lists.
//
EFI_HII_HANDLE EFIAPI HiiAddPackages (CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID EFIAPI HiiRemovePackages (EFI_HII_HANDLE HiiHandle);
EFI_HII_HANDLE * EFIAPI HiiGetHiiHandles (CONST EFI_GUID *PackageListGuid);
EFI_STATUS EFIAPI GetPackageListGuid (EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid);
EFI_STATUS EFIAPI HiiGetFormSets (EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

//
// Strings.
//
CHAR8 * EFIAPI HiiGetSupportedLanguages (EFI_HII_HANDLE HiiHandle);
EFI_STRING_ID EFIAPI HiiSetString (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST EFI_STRING String, CONST CHAR8 *SupportedLanguages);
EFI_STRING EFIAPI HiiGetString (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR8 *Language);

//
// Configuration strings and browser data.
//
EFI_STRING EFIAPI BuildConfigHeader (CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle);
EFI_STRING EFIAPI LowerConfigHexDigits (EFI_STRING ConfigString);
BOOLEAN EFIAPI MatchConfigSegment (CONST EFI_STRING FirstString, CONST EFI_STRING SecondString, CONST EFI_STRING StartSearchString, CONST EFI_STRING StopSearchString);
BOOLEAN EFIAPI ConfigHeaderMatches (CONST EFI_STRING ConfigHeader, CONST EFI_GUID *Guid, CONST CHAR16 *Name);
EFI_STRING EFIAPI BlockToConfigString (CONST EFI_STRING ConfigRequest, CONST UINT8 *Block, UINTN BlockSize);
/// ExtractConfig of a buffer store of BlockSize bytes: a Request naming
/// fields ("OFFSET") is answered as it is; NULL or a header alone gets the
/// whole store under the header of Guid, Name and DriverHandle, with
/// *Progress NULL for a NULL Request, else at the end of Request.
EFI_STATUS EFIAPI ExtractBufferStore (CONST EFI_STRING Request, CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle, CONST UINT8 *Block, UINTN BlockSize, EFI_STRING *Progress, EFI_STRING *Results);
/// The first checks of an ExtractConfig: EFI_INVALID_PARAMETER for a NULL
/// This, Progress or Results; then *Progress is Request, and a Request whose
/// header is not of Guid and Name gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI CheckExtractRequest (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results, CONST EFI_GUID *Guid, CONST CHAR16 *Name);
/// The first checks of a RouteConfig: EFI_INVALID_PARAMETER for a NULL
/// This, Configuration or Progress; then *Progress is Configuration, and a
/// header not of Guid and Name gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI CheckRouteConfiguration (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration, EFI_STRING *Progress, CONST EFI_GUID *Guid, CONST CHAR16 *Name);
/// RouteConfig into a buffer store of BlockSize bytes, zeroed first. With
/// RejectLarger a configuration reaching past the store is refused with
/// EFI_INVALID_PARAMETER before any byte is written; without it the
/// routing protocol's own status stands.
EFI_STATUS EFIAPI RouteBufferStore (CONST EFI_STRING Configuration, UINT8 *Block, UINTN BlockSize, BOOLEAN RejectLarger, EFI_STRING *Progress);
EFI_STRING EFIAPI CallFormBrowser (CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, CONST EFI_STRING SetResultsData);
BOOLEAN EFIAPI GetBrowserData (CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BlockSize, UINT8 *Block);
BOOLEAN EFIAPI SetBrowserData (CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BufferSize, CONST UINT8 *Buffer, CONST CHAR16 *RequestElement);


//
// The handle of a driver's form.
//
/// *DevicePath becomes ParentPath with a hardware vendor node of VendorGuid,
/// installed with ConfigAccess on a new *DriverHandle. On an error
/// *DriverHandle is NULL and *DevicePath is left for HiiRemoveFormHandle.
EFI_STATUS EFIAPI HiiInstallFormHandle (CONST EFI_DEVICE_PATH_PROTOCOL *ParentPath, CONST EFI_GUID *VendorGuid, EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *DriverHandle);
/// Undoes what of a form is there: the protocols on *DriverHandle, the pool
/// *DevicePath and the package list *HiiHandle, each left NULL.
VOID EFIAPI HiiRemoveFormHandle (EFI_HANDLE *DriverHandle, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess, EFI_HII_HANDLE *HiiHandle);

}  // extern "C"

//
// IFR opcode builder.
//

///
/// The opcode handle: a growable pool buffer of opcodes.
///
typedef struct {
  UINT8    *Buffer;
  UINTN    BufferSize;  ///< bytes allocated
  UINTN    Position;    ///< bytes used
} OpCodeBuffer;

/// Bytes of a new handle's buffer and of the slack added at every growth.
#define HII_LIB_OPCODE_ALLOCATION_SIZE  0x200

extern "C" {

//
// Buffer operations. Every operation that grows the buffer returns NULL when
// the buffer cannot grow; the handle then keeps its old bytes unchanged.
//
VOID * EFIAPI AllocateOpCodeHandle (VOID);
VOID EFIAPI FreeOpCodeHandle (VOID *OpCodeHandle);
UINT8 * EFIAPI GrowOpCodeBuffer (VOID *OpCodeHandle, UINTN Size);
UINT8 * EFIAPI AppendOpCodeEx (VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize, UINTN ExtensionSize, UINT8 Scope);
UINT8 * EFIAPI AppendOpCode (VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize);
UINT8 * EFIAPI AppendRawOpCodes (VOID *OpCodeHandle, CONST UINT8 *RawBuffer, UINTN RawBufferSize);
UINT8 * EFIAPI AppendOpCodeHandle (VOID *OpCodeHandle, VOID *RawOpCodeHandle);

//
// Opcode builders: each returns the address of the new opcode in the buffer.
//
UINT8 * EFIAPI CreateEndOpCode (VOID *OpCodeHandle);
UINT8 * EFIAPI CreateOneOfOptionOpCode (VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type, UINT64 Value);
UINT8 * EFIAPI CreateDefaultOpCode (VOID *OpCodeHandle, UINT16 DefaultId, UINT8 Type, UINT64 Value);
UINT8 * EFIAPI CreateGuidOpCode (VOID *OpCodeHandle, CONST EFI_GUID *Guid, CONST VOID *GuidOpCode, UINTN OpCodeSize);
UINT8 * EFIAPI CreateLabelOpCode (VOID *OpCodeHandle, UINT16 LabelNumber);
UINT8 * EFIAPI CreateActionOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
UINT8 * EFIAPI CreateSubTitleOpCode (VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, UINT8 Scope);
UINT8 * EFIAPI CreateGotoOpCode (VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
UINT8 * EFIAPI CreateGotoExOpCode (VOID *OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId, EFI_QUESTION_ID RefQuestionId, EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath);
UINT8 * EFIAPI CreateCheckBoxOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags, VOID *DefaultsOpCodeHandle);
UINT8 * EFIAPI CreateNumericOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step, VOID *DefaultsOpCodeHandle);
UINT8 * EFIAPI CreateStringOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, VOID *DefaultsOpCodeHandle);
UINT8 * EFIAPI CreateOneOfOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 * EFIAPI CreateOrderedListOpCode (VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 * EFIAPI CreateTextOpCode (VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);

//
// Form update between a start label and an end label.
//
EFI_STATUS EFIAPI HiiUpdateForm (EFI_HII_HANDLE HiiHandle, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, VOID *StartOpCodeHandle, VOID *EndOpCodeHandle);

///
/// Builds the updated copy of one forms package into TempPackage, which must
/// hold the package's length plus the start handle's used bytes.
///
EFI_STATUS EFIAPI UpdateFormPackage (EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, EFI_HII_PACKAGE_HEADER *Package, OpCodeBuffer *OpCodeBufferStart, OpCodeBuffer *OpCodeBufferEnd, EFI_HII_PACKAGE_HEADER *TempPackage);

}  // extern "C"

#endif // QUIL_HII_LIB_H_
