/** @file
  Names and paths of the file explorer: joining a directory's path with an
  entry's name (folding "." and ".." steps), the extension of a name and the
  filter it must pass.
**/
#include "FileExplorer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

/// Removes Count characters at Text + At (the terminator moves too).
VOID
RemoveCharacters (
  CHAR16  *Text,
  UINTN   At,
  UINTN   Count
  )
{
  CopyMem (Text + At, Text + At + Count, StrSize (Text + At + Count));
}

/// The backslash before At, or At when there is none.
UINTN
PreviousBackslash (
  CONST CHAR16  *Text,
  UINTN         At
  )
{
  for (UINTN Index = At; Index > 0; Index--) {
    if (Text[Index - 1] == u'\\') {
      return Index - 1;
    }
  }

  return At;
}

/// Folds "\.\" into "\" and "\name\..\" into "\"; a trailing "\." or "\.."
/// with no backslash after it stays.
VOID
FoldDotSteps (
  CHAR16  *Path
  )
{
  UINTN  Index;

  Index = 0;
  while (Path[Index] != u'\0') {
    if ((Path[Index] == u'\\') && (Path[Index + 1] == u'.') && (Path[Index + 2] == u'\\')) {
      RemoveCharacters (Path, Index + 1, 2);
      Index = PreviousBackslash (Path, Index);
    } else if ((Path[Index] == u'\\') && (Path[Index + 1] == u'.') && (Path[Index + 2] == u'.') &&
               (Path[Index + 3] == u'\\'))
    {
      // The step goes with the component before it; the root has none.
      UINTN  Previous = PreviousBackslash (Path, Index);
      RemoveCharacters (Path, Previous, Index + 3 - Previous);
      Index = Previous;
    } else {
      Index++;
    }
  }
}

CHAR16
LowerCase (
  CHAR16  Character
  )
{
  return ((Character >= u'A') && (Character <= u'Z')) ? (CHAR16)(Character - u'A' + u'a') : Character;
}

}  // namespace

extern "C" {

CHAR16 *
FileExplorerJoinPath (
  IN CONST CHAR16  *Path,
  IN CONST CHAR16  *Name
  )
{
  UINTN    PathLength;
  UINTN    NameSize;
  BOOLEAN  Separator;
  CHAR16   *Joined;

  PathLength = StrLen (Path);
  NameSize   = StrSize (Name);
  Separator  = StrCmp (Path, u"\\") != 0;
  if (PathLength > (MAX_UINTN - NameSize) / sizeof (CHAR16) - 1) {
    return nullptr;
  }

  Joined = (CHAR16 *)AllocatePool ((PathLength + 1) * sizeof (CHAR16) + NameSize);
  if (Joined == nullptr) {
    return nullptr;
  }

  CopyMem (Joined, Path, PathLength * sizeof (CHAR16));
  if (Separator) {
    Joined[PathLength++] = u'\\';
  }

  CopyMem (Joined + PathLength, Name, NameSize);
  FoldDotSteps (Joined);
  return Joined;
}

CONST CHAR16 *
FileExplorerTypeOf (
  IN CONST CHAR16  *FileName
  )
{
  CONST CHAR16  *LastDot;

  LastDot = nullptr;
  for (CONST CHAR16 *Character = FileName; *Character != u'\0'; Character++) {
    if (*Character == u'.') {
      LastDot = Character;
    }
  }

  // A name whose only dot starts it (".profile") has no extension.
  return (LastDot == FileName) ? nullptr : LastDot;
}

BOOLEAN
FileExplorerTypeMatches (
  IN CONST CHAR16  *FileName
  )
{
  CONST CHAR16  *Extension;
  CHAR16        *Lowered;
  BOOLEAN       Matches;

  if (gFileExplorerPrivate.FileType == nullptr) {
    return TRUE;
  }

  Extension = FileExplorerTypeOf (FileName);
  if (Extension == nullptr) {
    return TRUE;
  }

  // Any part of the filter text admits the extension, so ".efi" also
  // admits ".ef".
  Lowered = FileExplorerLowerCopy (Extension);
  if (Lowered == nullptr) {
    return FALSE;
  }

  Matches = StrStr (gFileExplorerPrivate.FileType, Lowered) != nullptr;
  FreePool (Lowered);
  return Matches;
}

CHAR16 *
FileExplorerLowerCopy (
  IN CONST CHAR16  *Text
  )
{
  CHAR16  *Copy;

  Copy = (CHAR16 *)AllocateCopyPool (StrSize (Text), Text);
  if (Copy != nullptr) {
    for (CHAR16 *Character = Copy; *Character != u'\0'; Character++) {
      *Character = LowerCase (*Character);
    }
  }

  return Copy;
}

}
