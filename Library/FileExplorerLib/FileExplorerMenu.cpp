/** @file
  The page of the file explorer: the menu of volumes and load-file devices
  or of one directory's entries, descending into a directory, and the form
  content made from the menu.

  File handles belong to the page that lists them: each volume entry holds
  its volume's root, and a directory's entries share the one open directory
  (mListedDirectory). Freeing the page closes them.
**/
#include "FileExplorer.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadFile.h>

namespace {

MenuOption *
Menu (
  VOID
  )
{
  return gFileExplorerPrivate.FsOptionMenu;
}

MenuEntry *
CreateMenuEntry (
  VOID
  )
{
  MenuEntry  *Entry;

  Entry = (MenuEntry *)AllocateZeroPool (sizeof (MenuEntry));
  if (Entry == nullptr) {
    return nullptr;
  }

  Entry->VariableContext = (FileContext *)AllocateZeroPool (sizeof (FileContext));
  if (Entry->VariableContext == nullptr) {
    FreePool (Entry);
    return nullptr;
  }

  Entry->Signature = MENU_ENTRY_SIGNATURE;
  return Entry;
}

/// Frees an entry that is in no menu; a volume entry's root goes with it.
VOID
DestroyMenuEntry (
  MenuEntry  *Entry
  )
{
  FileContext  *Context;

  Context = Entry->VariableContext;
  if (Context->IsRoot && (Context->FileHandle != nullptr)) {
    Context->FileHandle->Close (Context->FileHandle);
  }

  if (Context->DevicePath != nullptr) {
    FreePool (Context->DevicePath);
  }

  if (Context->FileName != nullptr) {
    FreePool (Context->FileName);
  }

  if (Entry->DisplayString != nullptr) {
    FreePool (Entry->DisplayString);
  }

  if (Entry->HelpString != nullptr) {
    FreePool (Entry->HelpString);
  }

  FreePool (Context);
  FreePool (Entry);
}

VOID
AppendEntry (
  MenuEntry  *Entry
  )
{
  ListInsertTail (&Menu ()->Head, &Entry->Link);
  Menu ()->MenuNumber++;
}

/// A pool copy of a UCS-2 text, or NULL.
CHAR16 *
CopyText (
  CONST CHAR16  *Text
  )
{
  return (CHAR16 *)AllocateCopyPool (StrSize (Text), Text);
}

/// The file-system volume label of a root (the information is the label
/// text alone), read into a new pool buffer, or nullptr when the volume does
/// not give it.
CHAR16 *
ReadVolumeLabel (
  EFI_FILE_HANDLE  Root
  )
{
  EFI_STATUS  Status;
  UINTN       Size;
  CHAR16      *Label;

  Size   = 0;
  Status = Root->GetInfo (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Size < sizeof (CHAR16))) {
    return nullptr;
  }

  // One more character than asked, so the label always ends in 0.
  Label = (CHAR16 *)AllocateZeroPool (Size + sizeof (CHAR16));
  if (Label == nullptr) {
    return nullptr;
  }

  if (EFI_ERROR (Root->GetInfo (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label))) {
    FreePool (Label);
    return nullptr;
  }

  return Label;
}

/// A volume of the handle: its root opened, its label and path shown.
EFI_STATUS
AddVolume (
  EFI_HANDLE  Handle
  )
{
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_HANDLE                  Root;
  MenuEntry                        *Entry;
  FileContext                      *Context;
  CHAR16                           *Label;
  CONST CHAR16                     *LabelText;

  // A volume whose root does not open is left out.
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
      EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root)))
  {
    return EFI_SUCCESS;
  }

  Entry = CreateMenuEntry ();
  if (Entry == nullptr) {
    Root->Close (Root);
    return EFI_OUT_OF_RESOURCES;
  }

  Context             = Entry->VariableContext;
  Context->Handle     = Handle;
  Context->FileHandle = Root;
  Context->IsRoot     = TRUE;
  Context->IsDir      = TRUE;
  Entry->HelpString   = ConvertDevicePathToText (DevicePathFromHandle (Handle), FALSE, TRUE);
  Context->FileName   = CopyText (u"\\");
  Context->DevicePath = (Context->FileName != nullptr) ? BuildFileDevicePath (Handle, Context->FileName) : nullptr;
  Entry->DisplayString = (CHAR16 *)AllocateZeroPool (VOLUME_DISPLAY_LENGTH * sizeof (CHAR16));
  if ((Entry->HelpString == nullptr) || (Context->DevicePath == nullptr) || (Entry->DisplayString == nullptr)) {
    DestroyMenuEntry (Entry);
    return EFI_OUT_OF_RESOURCES;
  }

  Label = ReadVolumeLabel (Root);
  if (Label == nullptr) {
    LabelText = u"NO FILE SYSTEM INFO";
  } else if (Label[0] == u'\0') {
    LabelText = u"NO VOLUME LABEL";
  } else {
    LabelText = Label;
  }

  UnicodeBufferPrint (Entry->DisplayString, VOLUME_DISPLAY_LENGTH * sizeof (CHAR16), u"%s, [%s]", LabelText,
                      Entry->HelpString);
  if (Label != nullptr) {
    FreePool (Label);
  }

  Entry->DisplayStringToken = HiiSetString (gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, nullptr);
  AppendEntry (Entry);
  return EFI_SUCCESS;
}

/// A load-file device of the handle, named by its device path.
EFI_STATUS
AddLoadFileDevice (
  EFI_HANDLE  Handle
  )
{
  MenuEntry    *Entry;
  FileContext  *Context;
  UINTN        DisplaySize;

  Entry = CreateMenuEntry ();
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Context             = Entry->VariableContext;
  Context->Handle     = Handle;
  Context->IsRoot     = TRUE;
  Context->IsDir      = FALSE;
  Context->DevicePath = DuplicateDevicePath (DevicePathFromHandle (Handle));
  Context->FileName   = ConvertDevicePathToText (DevicePathFromHandle (Handle), FALSE, TRUE);
  Entry->HelpString   = (Context->FileName != nullptr) ? CopyText (Context->FileName) : nullptr;
  if ((Context->DevicePath == nullptr) || (Entry->HelpString == nullptr)) {
    DestroyMenuEntry (Entry);
    return EFI_OUT_OF_RESOURCES;
  }

  DisplaySize          = StrSize (Entry->HelpString) + sizeof (u"Load File []");
  Entry->DisplayString = (CHAR16 *)AllocateZeroPool (DisplaySize);
  if (Entry->DisplayString == nullptr) {
    DestroyMenuEntry (Entry);
    return EFI_OUT_OF_RESOURCES;
  }

  UnicodeBufferPrint (Entry->DisplayString, DisplaySize, u"Load File [%s]", Entry->HelpString);
  Entry->DisplayStringToken = HiiSetString (gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, nullptr);
  AppendEntry (Entry);
  return EFI_SUCCESS;
}

/// Calls Add for every handle with the protocol, in the database's order.
EFI_STATUS
ForEachHandleWith (
  EFI_GUID    *Protocol,
  EFI_STATUS  (*Add)(EFI_HANDLE)
  )
{
  EFI_STATUS  Status;
  UINTN       Count;
  EFI_HANDLE  *Handles;

  Status = gBS->LocateHandleBuffer (ByProtocol, Protocol, nullptr, &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
    Status = Add (Handles[Index]);
  }

  FreePool (Handles);
  return Status;
}

/// One directory entry read from the listed directory, taken when it is of
/// the pass's kind.
EFI_STATUS
AddDirectoryEntry (
  CONST EFI_FILE_INFO  *Info,
  CONST CHAR16         *DirectoryName,
  EFI_HANDLE           Device,
  EFI_FILE_HANDLE      Directory
  )
{
  MenuEntry    *Entry;
  FileContext  *Context;
  BOOLEAN      IsDir;
  UINTN        DisplaySize;

  IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  Entry = CreateMenuEntry ();
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Context             = Entry->VariableContext;
  Context->Handle     = Device;
  Context->FileHandle = Directory;
  Context->IsDir      = IsDir;
  Context->IsRoot     = FALSE;
  Context->FileName   = FileExplorerJoinPath (DirectoryName, Info->FileName);
  Context->DevicePath = (Context->FileName != nullptr) ? BuildFileDevicePath (Device, Context->FileName) : nullptr;
  DisplaySize         = StrSize (Info->FileName) + 2 * sizeof (CHAR16);
  Entry->DisplayString = (CHAR16 *)AllocateZeroPool (DisplaySize);
  if ((Context->DevicePath == nullptr) || (Entry->DisplayString == nullptr)) {
    DestroyMenuEntry (Entry);
    return EFI_OUT_OF_RESOURCES;
  }

  UnicodeBufferPrint (Entry->DisplayString, DisplaySize, IsDir ? u"<%s>" : u"%s", Info->FileName);
  Entry->DisplayStringToken = HiiSetString (gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, nullptr);
  AppendEntry (Entry);
  return EFI_SUCCESS;
}

/// The node's name as a 0-ended pool text (a node may lie at any address).
CHAR16 *
FilePathNodeName (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  UINTN   Bytes;
  CHAR16  *Name;

  Bytes = DevicePathNodeLength (Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
  Name  = (CHAR16 *)AllocateZeroPool ((Bytes & ~(UINTN)1) + sizeof (CHAR16));
  if (Name != nullptr) {
    CopyMem (Name, (CONST UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Bytes & ~(UINTN)1);
  }

  return Name;
}

BOOLEAN
IsFilePathNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  return (DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_FILEPATH_DP) &&
         (DevicePathNodeLength (Node) >= SIZE_OF_FILEPATH_DEVICE_PATH);
}

}  // namespace

extern "C" {

EFI_FILE_HANDLE  mListedDirectory = nullptr;

MenuEntry *
FileExplorerEntryAt (
  IN UINTN  Index
  )
{
  LIST_ENTRY  *Link;

  for (Link = ListFirstNode (&Menu ()->Head); !IsListEnd (&Menu ()->Head, Link); Link = ListNextNode (&Menu ()->Head, Link)) {
    if (Index-- == 0) {
      return MENU_ENTRY_FROM_LINK (Link);
    }
  }

  return nullptr;
}

VOID
FileExplorerFreeMenu (
  VOID
  )
{
  while (!IsListEmpty (&Menu ()->Head)) {
    MenuEntry  *Entry = MENU_ENTRY_FROM_LINK (ListFirstNode (&Menu ()->Head));
    ListRemoveEntry (&Entry->Link);
    DestroyMenuEntry (Entry);
  }

  Menu ()->MenuNumber = 0;
  if (mListedDirectory != nullptr) {
    mListedDirectory->Close (mListedDirectory);
    mListedDirectory = nullptr;
  }
}

EFI_STATUS
FileExplorerListVolumes (
  VOID
  )
{
  EFI_STATUS  Status;

  Status = ForEachHandleWith (&gEfiSimpleFileSystemProtocolGuid, AddVolume);
  if (!EFI_ERROR (Status)) {
    Status = ForEachHandleWith (&gEfiLoadFileProtocolGuid, AddLoadFileDevice);
  }

  return Status;
}

EFI_STATUS
FileExplorerOpenPath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_FILE_HANDLE           *Directory,
  OUT CHAR16                    **FileName,
  OUT EFI_HANDLE                *Device
  )
{
  EFI_STATUS                       Status;
  EFI_DEVICE_PATH_PROTOCOL         *Remaining;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_HANDLE                  Current;
  CHAR16                           *Name;

  Remaining = DevicePath;
  Status    = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, Device);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->HandleProtocol (*Device, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (!EFI_ERROR (Status)) {
    Status = FileSystem->OpenVolume (FileSystem, &Current);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Name = IsDevicePathEnd (Remaining) ? CopyText (u"\\") : nullptr;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    EFI_FILE_HANDLE  Next;
    CHAR16           *NodeName;
    CHAR16           *Joined;

    if (!IsFilePathNode (Node)) {
      Status = EFI_UNSUPPORTED;
      break;
    }

    NodeName = FilePathNodeName (Node);
    if (NodeName == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    Status = Current->Open (Current, &Next, NodeName, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR (Status)) {
      FreePool (NodeName);
      break;
    }

    Current->Close (Current);
    Current = Next;
    Joined  = (Name == nullptr) ? NodeName : FileExplorerJoinPath (Name, NodeName);
    if (Name != nullptr) {
      FreePool (Name);
      FreePool (NodeName);
    }

    Name = Joined;
    if (Name == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }

  if (!EFI_ERROR (Status) && (Name == nullptr)) {
    Status = EFI_OUT_OF_RESOURCES;
  }

  if (EFI_ERROR (Status)) {
    Current->Close (Current);
    if (Name != nullptr) {
      FreePool (Name);
    }

    return Status;
  }

  *Directory = Current;
  *FileName  = Name;
  return EFI_SUCCESS;
}

EFI_STATUS
FileExplorerListDirectory (
  IN EFI_FILE_HANDLE  Directory,
  IN CONST CHAR16     *FileName,
  IN EFI_HANDLE       Device
  )
{
  EFI_STATUS     Status;
  EFI_FILE_INFO  *Info;

  // The page owns the directory from here on, whatever the listing gives.
  mListedDirectory = Directory;
  Info             = (EFI_FILE_INFO *)AllocatePool (DIRECTORY_READ_SIZE);
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Directories first, then the files the filter admits.
  Status = EFI_SUCCESS;
  for (UINTN Pass = 0; Pass < 2 && !EFI_ERROR (Status); Pass++) {
    Directory->SetPosition (Directory, 0);
    for (;;) {
      UINTN  Size = DIRECTORY_READ_SIZE;
      if (EFI_ERROR (Directory->Read (Directory, &Size, Info)) || (Size == 0)) {
        break;
      }

      BOOLEAN  IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if ((Pass == 0) ? !IsDir : (IsDir || !FileExplorerTypeMatches (Info->FileName))) {
        continue;
      }

      Status = AddDirectoryEntry (Info, FileName, Device, Directory);
      if (EFI_ERROR (Status)) {
        break;
      }
    }
  }

  FreePool (Info);
  return Status;
}

/// Opens an entry read-only in the directory it was listed from, which is
/// still open here: freeing the menu closes it afterwards.
EFI_STATUS
FileExplorerOpenEntry (
  IN  FileContext      *Context,
  OUT EFI_FILE_HANDLE  *Opened
  )
{
  return Context->FileHandle->Open (Context->FileHandle, Opened, Context->FileName, EFI_FILE_MODE_READ, 0);
}

EFI_STATUS
FileExplorerEnterDirectory (
  IN MenuEntry  *Entry
  )
{
  EFI_STATUS       Status;
  FileContext      *Context;
  EFI_FILE_HANDLE  Opened;

  Context = Entry->VariableContext;
  if (!Context->IsDir) {
    return EFI_SUCCESS;
  }

  // The entry leaves the page before the page goes: its name and device
  // are needed for the next one. The directory it lives in is still open.
  ListRemoveEntry (&Entry->Link);
  Menu ()->MenuNumber--;
  Status = FileExplorerOpenEntry (Context, &Opened);
  FileExplorerFreeMenu ();

  if (!EFI_ERROR (Status)) {
    Status = FileExplorerListDirectory (Opened, Context->FileName, Context->Handle);
    if (EFI_ERROR (Status)) {
      // A directory that cannot be listed leaves an empty page.
      FileExplorerFreeMenu ();
    }
  }

  // A page the form cannot show must not stay behind it: the questions
  // still shown would name entries of the new page.
  EFI_STATUS  PageStatus = FileExplorerUpdatePage ();
  if (EFI_ERROR (PageStatus)) {
    FileExplorerFreeMenu ();
    FileExplorerUpdatePage ();
    Status = EFI_ERROR (Status) ? Status : PageStatus;
  }

  DestroyMenuEntry (Entry);
  return Status;
}

EFI_STATUS
FileExplorerUpdatePage (
  VOID
  )
{
  EFI_STATUS  Status;
  VOID        *StartOpCodeHandle;
  VOID        *EndOpCodeHandle;
  LIST_ENTRY  *Link;
  UINTN       Index;

  Status            = EFI_OUT_OF_RESOURCES;
  StartOpCodeHandle = AllocateOpCodeHandle ();
  EndOpCodeHandle   = AllocateOpCodeHandle ();
  if ((StartOpCodeHandle != nullptr) && (EndOpCodeHandle != nullptr) &&
      (CreateLabelOpCode (StartOpCodeHandle, FILE_EXPLORER_LABEL_START) != nullptr) &&
      (CreateLabelOpCode (EndOpCodeHandle, FILE_EXPLORER_LABEL_END) != nullptr))
  {
    Status = EFI_SUCCESS;
    Index  = 0;
    for (Link = ListFirstNode (&Menu ()->Head); !IsListEnd (&Menu ()->Head, Link) && Index < FILE_OPTION_MAX;
         Link = ListNextNode (&Menu ()->Head, Link), Index++)
    {
      MenuEntry  *Entry = MENU_ENTRY_FROM_LINK (Link);
      UINT8      *Made;
      if (Entry->VariableContext->IsDir) {
        Made = CreateGotoOpCode (StartOpCodeHandle, FORM_FILE_EXPLORER_ID, Entry->DisplayStringToken, STR_NULL_STRING,
                                 EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID)(FILE_OPTION_OFFSET + Index));
      } else {
        Made = CreateActionOpCode (StartOpCodeHandle, (EFI_QUESTION_ID)(FILE_OPTION_OFFSET + Index),
                                   Entry->DisplayStringToken, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, 0);
      }

      if (Made == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
    }

    if (!EFI_ERROR (Status)) {
      Status = HiiUpdateForm (gFileExplorerPrivate.FeHiiHandle, &FileExplorerFormSetGuid, FORM_FILE_EXPLORER_ID,
                              StartOpCodeHandle, EndOpCodeHandle);
    }
  }

  if (StartOpCodeHandle != nullptr) {
    FreeOpCodeHandle (StartOpCodeHandle);
  }

  if (EndOpCodeHandle != nullptr) {
    FreeOpCodeHandle (EndOpCodeHandle);
  }

  return Status;
}

}
