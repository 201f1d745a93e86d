/** @file
  A growing pool string for the option texts of the engine. A failed
  growth is remembered and the text given up, so callers check once at the
  end.
**/
#ifndef QUIL_FORMVIEW_TEXT_BUILDER_H_
#define QUIL_FORMVIEW_TEXT_BUILDER_H_

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

struct TextBuilder {
  CHAR16   *Buffer   = nullptr;
  UINTN    Length    = 0;  ///< characters, without the terminator
  UINTN    Capacity  = 0;  ///< characters, with the terminator
  BOOLEAN  Failed    = FALSE;

  TextBuilder ()                               = default;
  TextBuilder (const TextBuilder &)            = delete;
  TextBuilder &operator= (const TextBuilder &) = delete;

  ~TextBuilder (
    )
  {
    if (Buffer != nullptr) {
      FreePool (Buffer);
    }
  }

  VOID
  AppendCharacter (
    CHAR16  Character
    )
  {
    if (!Reserve (1)) {
      return;
    }

    Buffer[Length++] = Character;
    Buffer[Length]   = CHAR_NULL;
  }

  VOID
  Append (
    CONST CHAR16  *Text
    )
  {
    for ( ; (Text != nullptr) && (*Text != CHAR_NULL); Text++) {
      AppendCharacter (*Text);
    }
  }

  /// The text for the caller to free, or NULL when an allocation failed.
  CHAR16 *
  Release (
    )
  {
    CHAR16  *Text;

    if (!Failed && (Buffer == nullptr)) {
      AppendCharacter (CHAR_NULL);
      Length = 0;
    }

    if (Failed) {
      return nullptr;
    }

    Text   = Buffer;
    Buffer = nullptr;
    return Text;
  }

private:
  BOOLEAN
  Reserve (
    UINTN  Count
    )
  {
    if (Failed) {
      return FALSE;
    }

    if (Length + Count + 1 <= Capacity) {
      return TRUE;
    }

    UINTN   NewCapacity = (Capacity == 0 ? 32 : Capacity * 2) + Count;
    CHAR16  *Larger     = (CHAR16 *)AllocatePool (NewCapacity * sizeof (CHAR16));
    if (Larger == nullptr) {
      Failed = TRUE;
      return FALSE;
    }

    if (Buffer != nullptr) {
      CopyMem (Larger, Buffer, (Length + 1) * sizeof (CHAR16));
      FreePool (Buffer);
    }

    Buffer   = Larger;
    Capacity = NewCapacity;
    return TRUE;
  }
};

#endif // QUIL_FORMVIEW_TEXT_BUILDER_H_
