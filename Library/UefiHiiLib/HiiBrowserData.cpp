/** @file
  The form browser's copy of an open form's variable store: read as a block,
  written from a block or from some of its elements.
**/
#include "HiiLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Moves form data between a binary block and the form browser, which takes and gives it as
// configuration strings. Reading gets the browser's string, puts a placeholder header in front and
// has ConfigToBlock decode it into the block. Writing encodes the block from a request and hands
// over the result without that header. Both directions pass through CallFormBrowser, which finds
// the browser protocol on first use and keeps its pointer here.
EFI_FORM_BROWSER2_PROTOCOL  *mFormBrowser2 = nullptr;

constexpr CHAR16  mPlaceholderHeader[] = HII_PLACEHOLDER_CONFIG_HEADER;
// ARRAY_SIZE counts the terminator, which is taken off.
constexpr UINTN   mPlaceholderLength   = ARRAY_SIZE (mPlaceholderHeader) - 1;

//
// "&OFFSET=0&WIDTH=" and 16 digits of the width.
//
constexpr UINTN  mWholeBlockElementLength = 16 + 16;

BOOLEAN
LocateFormBrowser (
  VOID
  )
{
  // Only a successful lookup is kept, so a call made before the browser exists does not spoil
  // later ones.
  if (mFormBrowser2 == nullptr) {
    VOID  *Interface = nullptr;
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface))) {
      return FALSE;
    }

    mFormBrowser2 = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  }

  return TRUE;
}

///
/// The request for the whole block, or for the caller's elements, behind the
/// placeholder header.
///
EFI_STRING
BuildBlockRequest (
  UINTN         BlockSize,
  CONST CHAR16  *RequestElement
  )
{
  // The 1 is for the terminator. A block of 0x20 bytes gives "&OFFSET=0&WIDTH=0000000000000020",
  // the 32 characters counted here.
  UINTN       Characters = mPlaceholderLength + 1 +
                           ((RequestElement == nullptr) ? mWholeBlockElementLength : StrLen (RequestElement));
  EFI_STRING  Request    = static_cast<EFI_STRING>(AllocateZeroPool (Characters * sizeof (CHAR16)));

  if (Request == nullptr) {
    return nullptr;
  }

  if (RequestElement == nullptr) {
    UnicodeBufferPrint (Request, Characters * sizeof (CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", mPlaceholderHeader, (UINT64)BlockSize);
  } else {
    // Nothing is put between the two strings, so the caller's elements must bring their own
    // leading '&'.
    UnicodeBufferPrint (Request, Characters * sizeof (CHAR16), u"%s%s", mPlaceholderHeader, RequestElement);
  }

  return Request;
}

}  // namespace

// When storing, success returns the caller's own SetResultsData pointer, not a new string. When
// fetching, the result is a new pool string that the caller frees. Null means failure in both
// cases.
extern "C" EFI_STRING EFIAPI
CallFormBrowser (
  CONST EFI_GUID    *VariableGuid,
  CONST CHAR16      *VariableName,
  CONST EFI_STRING  SetResultsData
  )
{
  if (!LocateFormBrowser ()) {
    return nullptr;
  }

  if (SetResultsData != nullptr) {
    UINTN  Size = 0;
    if (EFI_ERROR (mFormBrowser2->BrowserCallback (mFormBrowser2, &Size, SetResultsData, FALSE, VariableGuid, VariableName))) {
      return nullptr;
    }

    return SetResultsData;
  }

  // The first call offers no room, so a browser with results answers EFI_BUFFER_TOO_SMALL and
  // leaves the bytes needed in Size.
  UINTN       Size   = 0;
  CHAR16      Probe  = 0;
  EFI_STATUS  Status = mFormBrowser2->BrowserCallback (mFormBrowser2, &Size, &Probe, TRUE, VariableGuid, VariableName);
  if (!EFI_ERROR (Status)) {
    //
    // The browser holds no results for the store: an empty string.
    //
    return static_cast<EFI_STRING>(AllocateZeroPool (sizeof (CHAR16)));
  }

  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }

  EFI_STRING  Results = static_cast<EFI_STRING>(AllocateZeroPool (Size));
  if (Results == nullptr) {
    return nullptr;
  }

  Status = mFormBrowser2->BrowserCallback (mFormBrowser2, &Size, Results, TRUE, VariableGuid, VariableName);
  if (EFI_ERROR (Status)) {
    FreePool (Results);
    return nullptr;
  }

  return Results;
}

extern "C" BOOLEAN EFIAPI
GetBrowserData (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  UINTN           BlockSize,
  UINT8           *Block
  )
{
  EFI_STRING  Results = CallFormBrowser (VariableGuid, VariableName, nullptr);

  if (Results == nullptr) {
    return FALSE;
  }

  // Two more characters: the '&' between header and results, and the terminator.
  UINTN       Characters = mPlaceholderLength + StrLen (Results) + 2;
  EFI_STRING  Response   = static_cast<EFI_STRING>(AllocateZeroPool (Characters * sizeof (CHAR16)));
  if (Response != nullptr) {
    UnicodeBufferPrint (Response, Characters * sizeof (CHAR16), u"%s&%s", mPlaceholderHeader, Results);
  }

  // Freed before Response is checked, so that both outcomes release it.
  FreePool (Results);
  if (Response == nullptr) {
    return FALSE;
  }

  EFI_STRING  Progress = nullptr;
  // BlockSize is this function's own copy; a value written back to it does not reach the caller.
  EFI_STATUS  Status   = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Response, Block, &BlockSize, &Progress);
  FreePool (Response);
  return (BOOLEAN)!EFI_ERROR (Status);
}

extern "C" BOOLEAN EFIAPI
SetBrowserData (
  CONST EFI_GUID  *VariableGuid,
  CONST CHAR16    *VariableName,
  UINTN           BufferSize,
  CONST UINT8     *Buffer,
  CONST CHAR16    *RequestElement
  )
{
  ASSERT (Buffer != NULL);

  EFI_STRING  Request = BuildBlockRequest (BufferSize, RequestElement);
  if (Request == nullptr) {
    return FALSE;
  }

  EFI_STRING  Response = BlockToConfigString (Request, Buffer, BufferSize);
  FreePool (Request);
  if (Response == nullptr) {
    return FALSE;
  }

  //
  // The browser takes the blocks alone: skip the placeholder header and the
  // '&' behind it (a response without them is not one of ours).
  //
  BOOLEAN  Accepted = FALSE;
  // The length must exceed the header's, so that skipping one more character lands at most on the
  // terminator.
  if ((StrLen (Response) > mPlaceholderLength) &&
      (CompareMem (Response, mPlaceholderHeader, mPlaceholderLength * sizeof (CHAR16)) == 0))
  {
    // The pointer returned here lies inside Response, so it is only compared with null, and
    // Response itself is what gets freed.
    Accepted = (BOOLEAN)(CallFormBrowser (VariableGuid, VariableName, Response + mPlaceholderLength + 1) != nullptr);
  }

  FreePool (Response);
  return Accepted;
}
