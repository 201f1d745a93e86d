/** @file
  The file explorer's private declarations: its one state record, the menu
  of the page shown and its entries, and the steps the chooser is made of.

  Everything runs at the caller's TPL (TPL_APPLICATION in the setup pages,
  or inside a form callback).
**/
#ifndef QUIL_FILE_EXPLORER_H_
#define QUIL_FILE_EXPLORER_H_

#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/FileExplorerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileExplorerHii.h"

extern "C" {

#define FILE_EXPLORER_PRIVATE_DATA_SIGNATURE  SIGNATURE_32 ('f', 'e', 'c', 'k')
#define MENU_OPTION_SIGNATURE                 SIGNATURE_32 ('m', 'e', 'n', 'u')
#define MENU_ENTRY_SIGNATURE                  SIGNATURE_32 ('e', 'n', 't', 'r')

/// Question id of the page's first entry; entry i has this + i.
#define FILE_OPTION_OFFSET         0x8000
/// Entries a page can show: question ids end at 0xFFFF.
#define FILE_OPTION_MAX            0x8000
/// Characters of a volume's display string.
#define VOLUME_DISPLAY_LENGTH      240
/// Bytes read per directory entry: file information with a long name.
#define DIRECTORY_READ_SIZE        1112

/// What an entry stands for.
typedef struct {
  EFI_HANDLE                  Handle;      ///< the device (volume or load-file handle)
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath; ///< the entry's full path; owned
  EFI_FILE_HANDLE             FileHandle;  ///< the open directory or volume root it lives in
  CHAR16                      *FileName;   ///< path from the volume root; owned
  BOOLEAN                     IsRoot;
  BOOLEAN                     IsDir;
} FileContext;

typedef struct {
  UINTN            Signature;
  LIST_ENTRY       Link;
  CHAR16           *DisplayString;       ///< owned
  CHAR16           *HelpString;          ///< owned or NULL
  EFI_STRING_ID    DisplayStringToken;
  EFI_STRING_ID    HelpStringToken;
  FileContext      *VariableContext;     ///< owned
} MenuEntry;

typedef struct {
  UINTN         Signature;
  LIST_ENTRY    Head;        ///< of MenuEntry
  UINTN         MenuNumber;
} MenuOption;

#define MENU_ENTRY_FROM_LINK(a)  CR (a, MenuEntry, Link, MENU_ENTRY_SIGNATURE)

typedef struct {
  UINT32                            Signature;
  EFI_HII_HANDLE                    FeHiiHandle;
  EFI_HANDLE                        FeDriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    FeConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL        *FormBrowser2;
  MenuOption                        *FsOptionMenu;
  CHAR16                            *FileType;       ///< lower-cased filter or NULL
  CHOOSE_HANDLER                    ChooseHandler;
  EFI_DEVICE_PATH_PROTOCOL          *RetDevicePath;  ///< the chosen entry's path
} FileExplorerPrivate;

extern FileExplorerPrivate       gFileExplorerPrivate;
extern EFI_DEVICE_PATH_PROTOCOL  *gHiiVendorDevicePath;
extern EFI_GUID                  FileExplorerFormSetGuid;
/// The directory the page lists (shared by its entries), or NULL.
extern EFI_FILE_HANDLE           mListedDirectory;

//
// Configuration access.
//
EFI_STATUS EFIAPI FileExplorerCallback (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest);

//
// The page: listing, entering a directory, the form update.
//
EFI_STATUS FileExplorerListVolumes (VOID);
EFI_STATUS FileExplorerOpenPath (EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FILE_HANDLE *Directory,
                                 CHAR16 **FileName, EFI_HANDLE *Device);
EFI_STATUS FileExplorerListDirectory (EFI_FILE_HANDLE Directory, CONST CHAR16 *FileName, EFI_HANDLE Device);
EFI_STATUS FileExplorerEnterDirectory (MenuEntry *Entry);
/// Makes the form show the menu; on failure the form may still show the
/// page before.
EFI_STATUS FileExplorerUpdatePage (VOID);
/// The entry of the page with that index, or NULL.
MenuEntry *FileExplorerEntryAt (UINTN Index);
/// Frees every entry (closing what they hold) and empties the menu.
VOID       FileExplorerFreeMenu (VOID);

//
// Names and paths.
//
CHAR16 *   FileExplorerJoinPath (CONST CHAR16 *Path, CONST CHAR16 *Name);
BOOLEAN    FileExplorerTypeMatches (CONST CHAR16 *FileName);
/// The extension from its "." on, or NULL (no "." but the first character).
CONST CHAR16 *FileExplorerTypeOf (CONST CHAR16 *FileName);
/// A pool copy with A-Z lowered, or NULL.
CHAR16 *   FileExplorerLowerCopy (CONST CHAR16 *Text);

}

#endif // QUIL_FILE_EXPLORER_H_
