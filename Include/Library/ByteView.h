/** @file
  A bounded view over bytes that came from outside: an image a loader was
  handed, a file, a packet, a form's opcodes. Every field is read by its
  offset from the start of the view, little-endian, and a read that could
  leave the bytes reports FALSE instead.

  Holds () is written so that no sum can wrap around: a length is compared
  with what remains behind the offset, never added to it.
**/
#ifndef QUIL_BYTE_VIEW_H_
#define QUIL_BYTE_VIEW_H_

#include <Base.h>

///
/// The bytes [0, Size) at Base.
///
class ByteView {
public:
  ByteView (CONST VOID *Base, UINTN Size) : mBase ((CONST UINT8 *)Base), mSize (Size) {}

  /// TRUE when [Offset, Offset + Length) lies inside the view.
  BOOLEAN Holds (UINTN Offset, UINTN Length) const
  {
    return (BOOLEAN)(Offset <= mSize && Length <= mSize - Offset);
  }

  /// Reads the caller has bounded with Holds () first.
  UINT8  Read8 (UINTN Offset) const { return mBase[Offset]; }
  UINT16 Read16 (UINTN Offset) const { return (UINT16)(mBase[Offset] | (mBase[Offset + 1] << 8)); }
  UINT32 Read32 (UINTN Offset) const { return (UINT32)Read16 (Offset) | ((UINT32)Read16 (Offset + 2) << 16); }

  /// Reads that report FALSE instead of leaving the view.
  BOOLEAN Read16 (UINTN Offset, UINT16 *Value) const
  {
    if (!Holds (Offset, sizeof (UINT16))) {
      return FALSE;
    }

    *Value = Read16 (Offset);
    return TRUE;
  }

  BOOLEAN Read32 (UINTN Offset, UINT32 *Value) const
  {
    if (!Holds (Offset, sizeof (UINT32))) {
      return FALSE;
    }

    *Value = Read32 (Offset);
    return TRUE;
  }

  CONST UINT8 *At (UINTN Offset) const { return mBase + Offset; }
  UINTN Size () const { return mSize; }

  /// The same bytes, cut to at most Size.
  ByteView Within (UINTN Size) const { return ByteView (mBase, Size < mSize ? Size : mSize); }

private:
  CONST UINT8  *mBase;
  UINTN        mSize;
};

#endif // QUIL_BYTE_VIEW_H_
