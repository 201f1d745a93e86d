/** @file
  The download cache of a boot attempt: a body read while the caller had no
  buffer (a size query) is kept in the receive blocks it arrived in, and
  the next GET of the same URL is served from them without network
  traffic. The body callback copies into the caller's buffer and, with a
  cache entry, records where each piece lies.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

// Body pieces reach HttpBootBodyNotify from the parser during a receive, and HttpBootReadCache
// replays the recorded pieces in list order for a request with the same URL. The pieces are
// pointers into the receive blocks, not copies, so a block must outlive each piece cut from it and
// is freed only with the entry, by HttpBootDropCacheEntry. Entries hang on Private->CacheList,
// which HttpBootDropCache empties. HttpBootFetch links an entry there only once the body is
// complete, so a lookup does not meet a partial one.
EFI_STATUS
EFIAPI
HttpBootBodyNotify (
  HTTP_BODY_PARSE_EVENT  EventType,
  CHAR8                  *Data,
  UINTN                  Length,
  VOID                   *Context
  )
{
  HttpBootBodyContext  *Body;
  HttpBootEntityData   *Entity;
  UINTN                Copy;

  if (EventType != BodyParseEventOnData) {
    return EFI_SUCCESS;
  }

  Body = (HttpBootBodyContext *)Context;
  // CopiedSize stays at or below BufferSize, so this cannot wrap. With a 100-byte buffer, 90 bytes
  // copied and a 30-byte piece, 10 bytes are copied and the other 20 are passed over without an
  // error.
  Copy = Body->BufferSize - Body->CopiedSize;
  if (Copy > Length) {
    Copy = Length;
  }

  if (Copy != 0) {
    CopyMem (Body->Buffer + Body->CopiedSize, Data, Copy);
    Body->CopiedSize += Copy;
  }

  if (Body->Cache == nullptr) {
    return EFI_SUCCESS;
  }

  Entity = (HttpBootEntityData *)AllocateZeroPool (sizeof (HttpBootEntityData));
  if (Entity == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Entity->DataStart  = (UINT8 *)Data;
  Entity->DataLength = Length;
  if (Body->NewBlock) {
    // The first piece cut from a block owns it.
    Entity->Block  = Body->Block;
    Body->Block    = nullptr;
    Body->NewBlock = FALSE;
  }

  ListInsertTail (&Body->Cache->EntityDataList, &Entity->Link);
  return EFI_SUCCESS;
}

// Matches the URL exactly, letter case included. EFI_NOT_FOUND is the one status that sends
// HttpBootFetch to the network; it returns any other to its caller as the final result.
EFI_STATUS
HttpBootReadCache (
  HttpBootControllerContext  *Private,
  CONST CHAR16               *Uri,
  UINTN                      *BufferSize,
  UINT8                      *Buffer,
  HttpBootImageKind          *ImageType
  )
{
  LIST_ENTRY          *Link;
  LIST_ENTRY          *EntityLink;
  HttpBootCacheEntry  *Cache;
  HttpBootEntityData  *Entity;
  UINTN               Copied;
  UINTN               Piece;

  if ((Uri == nullptr) || (BufferSize == nullptr) || (ImageType == nullptr) || ((Buffer == nullptr) && (*BufferSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }

  for (Link = ListFirstNode (&Private->CacheList); !IsListEnd (&Private->CacheList, Link);
       Link = ListNextNode (&Private->CacheList, Link)) {
    Cache = HTTP_BOOT_CACHE_FROM_LINK (Link);
    if ((Cache->RequestData == nullptr) || (Cache->RequestData->Url == nullptr) ||
        (StrCmp (Uri, Cache->RequestData->Url) != 0)) {
      continue;
    }

    *ImageType = Cache->ImageType;
    // A short buffer gets the needed size and no data: 1000 against an EntityLength of 5000
    // becomes 5000. ImageType is already set by then.
    if (*BufferSize < Cache->EntityLength) {
      *BufferSize = Cache->EntityLength;
      return EFI_BUFFER_TOO_SMALL;
    }

    Copied = 0;
    for (EntityLink = ListFirstNode (&Cache->EntityDataList); !IsListEnd (&Cache->EntityDataList, EntityLink);
         EntityLink = ListNextNode (&Cache->EntityDataList, EntityLink)) {
      Entity = HTTP_BOOT_ENTITY_FROM_LINK (EntityLink);
      Piece  = Entity->DataLength;
      if (Piece > *BufferSize - Copied) {
        Piece = *BufferSize - Copied;
      }

      CopyMem (Buffer + Copied, Entity->DataStart, Piece);
      Copied += Piece;
    }

    *BufferSize = Copied;
    return EFI_SUCCESS;
  }

  return EFI_NOT_FOUND;
}

// Frees an entry in whatever state of filling it is. The caller unlinks it first, and
// EntityDataList must be initialised, even if empty.
VOID
HttpBootDropCacheEntry (
  HttpBootCacheEntry  *Cache
  )
{
  HttpBootEntityData  *Entity;

  if (Cache->RequestData != nullptr) {
    if (Cache->RequestData->Url != nullptr) {
      FreePool (Cache->RequestData->Url);
    }

    FreePool (Cache->RequestData);
  }

  if (Cache->ResponseData != nullptr) {
    HttpBootFreeHeaders (Cache->ResponseData->Headers, Cache->ResponseData->HeaderCount);
    FreePool (Cache->ResponseData);
  }

  while (!IsListEmpty (&Cache->EntityDataList)) {
    Entity = HTTP_BOOT_ENTITY_FROM_LINK (ListFirstNode (&Cache->EntityDataList));
    ListRemoveEntry (&Entity->Link);
    if (Entity->Block != nullptr) {
      FreePool (Entity->Block);
    }

    FreePool (Entity);
  }

  FreePool (Cache);
}

VOID
HttpBootDropCache (
  HttpBootControllerContext  *Private
  )
{
  HttpBootCacheEntry  *Cache;

  // Null links mean the list head was never initialised, and walking it would follow a null
  // pointer.
  if ((Private->CacheList.ForwardLink == nullptr) || (Private->CacheList.BackLink == nullptr)) {
    return;
  }

  while (!IsListEmpty (&Private->CacheList)) {
    Cache = HTTP_BOOT_CACHE_FROM_LINK (ListFirstNode (&Private->CacheList));
    ListRemoveEntry (&Cache->Link);
    HttpBootDropCacheEntry (Cache);
  }
}
